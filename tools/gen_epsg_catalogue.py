#!/usr/bin/env python3
"""Writes the EPSG catalogue: name, area of use and unit of the described codes.

Two tables, both read from the EPSG dataset that pyproj ships in proj.db
(stdlib sqlite3 over pyproj.datadir.get_data_dir()):

- the common table (COMMON_CODES): the EPSG CRS name (with the registry's own
  names where its definitions name a code otherwise, NAME_OVERRIDES and the
  rules of common_name), a short region label (common_area) and the unit of
  the CRS's first axis, with the vertical units of UNIT_US_FOOT_CODES;
- the dataset table (DATASET_CODES): the EPSG CRS name (a few in an older form
  of the dataset, OLDER_NAMES), the EPSG area-of-use description (empty for
  EMPTY_AREA_CODES) and the unit of the CRS's first axis.

- the axis units (AXIS_UNIT_CODES): the EPSG unit of the CRS's first axis
  for the codes whose catalogue record names a family's mixture of units
  ("metre/foot", "mixed"), for writers that must name the unit.

Output, little-endian, in projection_lib/epsg/data/:
  epsg_catalogue.bin          "KXCAT002", u32 common count, u32 dataset count,
                              u32 axis-unit count, u32 text-area size, then 24
                              bytes per row (common rows, dataset rows, then
                              axis-unit rows with empty name and area, each
                              table sorted by code):
                              u32 code, u32 name offset, u32 area offset,
                              u32 unit offset, u16 name length, u16 area
                              length, u16 unit length, u16 zero; then the
                              text area (UTF-8, each distinct text once).
  epsg_catalogue_checksum.h   size and FNV-1a 64 of the data file.

Usage: gen_epsg_catalogue.py [--check | --source]
  --check   compare instead of writing; exit 1 when the committed files
            differ from what would be written
  --source  print the EPSG release and PROJ version the data comes from
            (recorded in the checksum header)
"""
import hashlib
import os
import sqlite3
import struct
import sys

from gen_common import fnv1a64, parse_ranges, proj_db_path, write_or_check

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT_DIR = os.path.join(ROOT, "projection_lib", "epsg", "data")

COMMON_CODES = """
    2039-2043, 2046-2061, 2063-2065, 2067-2080, 2085-2098, 2100, 2105-2138, 2148-2154, 2157-2170,
    2172-2180, 2188-2193, 2195-2198, 2200-2217, 2219-2220, 2222-2234, 2236-2238, 2248, 2252-2292,
    2294-2295, 2308-2333, 2397-2399, 2443-2461, 2759-2866, 2955-2960, 3005-3015, 3031-3032,
    3034-3035, 3067, 3111-3112, 3174, 3301, 3308, 3338, 3347, 3395, 3400-3403, 3405-3406, 3408-3410,
    3413-3414, 3465-3552, 3571-3579, 3763, 3765-3767, 3812, 3825-3826, 3832-3841, 3845-3850, 3855,
    3857, 3976, 3978, 3986-3989, 3991-3992, 3994-3997, 4001-4016, 4018-4029, 4031-4038, 4044-4063,
    4087, 4148, 4152, 4167, 4189, 4230, 4258, 4267, 4269, 4283-4284, 4322, 4326, 4483, 4490-4554,
    4568-4589, 4601-4605, 4610, 4612, 4615, 4617, 4619, 4624, 4652-4656, 4674, 4681, 4766-4800,
    4812, 4822, 4855-4867, 4954-4955, 5070, 5105-5129, 5179, 5181-5182, 5186-5187, 5243, 5513-5514,
    5701-5703, 5711, 5714-5715, 5773, 6318, 6328-6348, 6350, 6355-6356, 6393-6621, 6625-6627,
    6647, 6669-6692, 6707-6709, 6732-6738, 6784, 6786, 6788, 6790, 6800, 6802, 6812, 6814, 6816,
    6818, 6820, 6822, 6824, 6826, 6828, 6830, 6832, 6834, 6836, 6838, 6844, 6846, 6848, 6850, 6856,
    6858, 6860, 6862, 6870, 6875-6876, 6915, 6927, 6931-6933, 6956-6957, 7057-7070, 7109-7118,
    7131, 7257-7307, 7309, 7311, 7313, 7315, 7317, 7319, 7321, 7323, 7325, 7327, 7329, 7331, 7333,
    7335, 7337, 7339, 7341, 7343, 7345, 7347, 7349, 7351, 7353, 7355, 7839, 7841-7856, 8228,
    8230-8233, 8235, 8237-8240, 8242, 8244, 8246-8255, 8857, 10413-10414, 21781, 22275, 22277,
    22279, 22281, 22283, 22285, 22287, 22289, 22291, 22293, 23700, 26929-26946, 26948-26998,
    27700, 28349-28356, 28992, 29900, 29903, 31254-31258, 31265-31267, 31275-31276, 31287, 31370,
    31466-31469, 31700, 32661-32662, 32761, 54008-54009, 54030
"""
DATASET_CODES = """
    2000-2007, 2009-2035, 2044-2045, 2062, 2066, 2081-2084, 2099, 2101-2104, 2218, 2221, 2235,
    2239-2243, 2246-2247, 2249-2251, 2296, 2299, 2301, 2303-2307, 2462, 2963-2973, 2975-2978,
    2980-2981, 2985-2988, 2991-3004, 3016-3030, 3033, 3036-3037, 3040-3049, 3052-3066, 3068-3072,
    3074-3075, 3077-3102, 3106-3110, 3113-3138, 3140-3142, 3144-3145, 3148-3149, 3152-3153,
    3161-3173, 3175-3300, 3302-3307, 3309-3313, 3316-3328, 3336-3337, 3339-3346, 3348, 3350-3355,
    3358, 3360-3365, 3367-3394, 3396-3399, 3404, 3407, 3411-3412, 3415-3453, 3455-3464, 3553-3570,
    3753-3760, 3762, 3764, 3768-3773, 3775-3777, 3779-3781, 3783-3784, 3788-3791, 3793-3802,
    3814-3816, 3827-3829, 3844, 3851-3852, 3854, 3873-3885, 3890-3893, 3912, 3920, 3942-3950,
    3968-3970, 3979, 4071, 4082-4083, 4093-4096, 4217, 4390-4415, 4418-4433, 4437-4439, 4455-4457,
    4462, 4467, 4471, 4484-4489, 4559, 4647, 4826, 4839, 5014-5018, 5041-5042, 5048, 5069,
    5071-5072, 5130, 5167-5178, 5180, 5183-5185, 5188, 5221, 5223, 5234-5235, 5247, 5253-5259, 5266,
    5269-5275, 5292-5311, 5316, 5320-5321, 5325, 5329-5331, 5337, 5343-5349, 5355-5357, 5361-5362,
    5367, 5382-5383, 5387, 5389, 5456-5457, 5459-5462, 5469, 5472, 5479-5482, 5490, 5518-5520, 5523,
    5530-5531, 5533-5539, 5550-5552, 5559, 5562-5569, 5588-5589, 5596, 5623-5625, 5627, 5629,
    5632-5639, 5641, 5643-5644, 5646, 5649-5655, 5659, 5666-5669, 5676-5680, 5682-5685, 5700, 5825,
    5836-5837, 5839, 5842, 5844, 5858, 5875-5877, 5879-5880, 5887, 5896-5899, 5921-5940, 6050-6125,
    6128-6129, 6201-6202, 6204, 6244-6275, 6307, 6312, 6316, 6351-6354, 6362, 6366-6372, 6381-6387,
    6391, 6622-6624, 6628-6637, 6646, 6703, 6720-6723, 6785, 6787, 6789, 6791-6799, 6801, 6803-6811,
    6813, 6815, 6817, 6819, 6821, 6823, 6825, 6827, 6829, 6831, 6833, 6835, 6837, 6839-6843, 6845,
    6847, 6849, 6851-6855, 6857, 6859, 6861, 6863, 6867-6868, 6879-6880, 6884-6887, 6922-6925, 6962,
    6966, 6984, 6991, 7005-7007, 7074-7081, 7119-7128, 7132, 7142, 7308, 7310, 7312, 7314, 7316,
    7318, 7320, 7322, 7324, 7326, 7328, 7330, 7332, 7334, 7336, 7338, 7340, 7342, 7344, 7346, 7348,
    7350, 7352, 7354, 7356-7370, 7374-7376, 7528-7645, 7692-7696, 7755-7787, 7791-7795, 7799-7801,
    7803, 7805, 7825-7831, 7857-7859, 7877-7878, 7882-7883, 7887, 7899, 7991-7992, 8013-8032,
    8035-8036, 8044-8045, 8058-8059, 8065-8068, 8082-8083, 8088, 8090-8093, 8095-8173, 8177,
    8179-8182, 8184-8185, 8187, 8189, 8191, 8193, 8196-8198, 8200-8210, 8212-8214, 8216, 8218, 8220,
    8222, 8224-8226, 8311-8348, 8352-8353, 8379-8385, 8387, 8391, 8395, 8433, 8441, 8455-8456,
    8518-8529, 8531, 8533-8536, 8538-8540, 8677-8679, 8682, 8686-8687, 8692-8693, 8826, 8836-8840,
    8858-8859, 8903, 8908-8910, 8950-8951, 9039-9040, 9141, 9149-9150, 9154-9159, 9191, 9205-9218,
    9221-9222, 9249-9250, 9252, 9254, 9265, 9271-9273, 9284-9285, 9295-9297, 9300, 9311, 9354,
    9356-9360, 9367, 9373, 9377, 9387, 9391, 9404-9407, 9456, 9473, 9476-9482, 9487-9494, 9498,
    9674, 9678, 9680, 9697-9699, 9712, 9716, 9741, 9748-9749, 9761, 9766, 9793-9794, 9821-9865,
    9869, 9874-9875, 9880, 9895, 9943, 9945, 9947, 9967, 9972, 9977, 10160, 10183, 10188, 10194,
    10199, 10207, 10212, 10217, 10222, 10227, 10235, 10240, 10250, 10254, 10270, 10275, 10280,
    10285-10291, 10306, 10314-10317, 10329, 10448-10465, 10471, 10477, 10481, 10516, 10592, 10594,
    10596, 10598, 10601, 10603, 10626, 10632, 10665, 10674, 10731-10733, 11114-11118, 20002, 20042,
    20047-20050, 20135-20138, 20249-20258, 20349-20356, 20436-20440, 20499, 20538-20539,
    20790-20791, 20822-20824, 20904-20932, 20934-20936, 21004-21032, 21035-21037, 21095-21097,
    21148-21150, 21207-21264, 21291-21292, 21307-21364, 21413-21423, 21453-21463, 21500, 21780,
    21782, 21818, 21896-21899, 22032-22033, 22091-22092, 22171-22177, 22181-22187, 22191-22197,
    22229-22232, 22234-22235, 22239-22240, 22243-22250, 22262-22265, 22300, 22332, 22337-22338,
    22348-22357, 22391-22392, 22462-22465, 22521-22525, 22639, 22641-22646, 22648-22657, 22700,
    22739, 22762-22765, 22770, 22780, 22991-22994, 23028-23032, 23090, 23095, 23239-23240,
    23301-23333, 23830-23852, 23866-23872, 23877-23884, 23887-23894, 23946-23948, 24047-24048,
    24100, 24200, 24305-24306, 24311-24313, 24342-24347, 24370-24383, 24500, 24547-24548, 24600,
    24718-24720, 24891-24893, 25000, 25231, 25391-25395, 25884, 25932, 26191-26192, 26194-26195,
    26237, 26331-26332, 26391-26393, 26632, 26692, 26729-26746, 26748-26760, 26766-26787,
    26791-26799, 26847-26870, 26891-26899, 27039-27040, 27120, 27200, 27205-27232, 27258-27260,
    27291-27292, 27391-27398, 27429, 27493, 27500, 27561-27564, 27571-27574, 27701-27707,
    28191-28193, 28232, 28348, 28357-28358, 28600, 28991, 29101, 29220-29221, 29333, 29371, 29373,
    29375, 29377, 29379, 29381, 29383, 29385, 29701-29702, 29738-29739, 29849-29850, 29871-29874,
    29901-29902, 30161-30179, 30200, 30339-30340, 30491-30494, 30729-30732, 30791-30792, 31028,
    31121, 31154, 31170-31171, 31251-31253, 31259, 31281-31286, 31288-31290, 31300, 31528-31529,
    31600, 31838-31839, 31901, 31986-32003, 32005-32017, 32019-32028, 32030-32031, 32033-32035,
    32037-32058, 32064-32067, 32081-32086, 32098-32100, 32104, 32107-32130, 32133-32159, 32161,
    32164-32167, 32181-32199, 32600, 32664-32667, 32700, 32766
"""

EMPTY_AREA_CODES = """
    2963, 2985-2986, 3078-3079, 3167-3168, 3275-3293, 3375-3376, 3411-3412, 5017, 5041-5042, 5247,
    6244-6275, 6808-6811, 6840-6843, 8441, 9354, 9895, 10632, 11114-11118, 20002, 20047, 20050,
    20249-20258, 20349-20356, 20499, 20790-20791, 21207-21264, 21291-21292, 21307-21364, 21780,
    21782, 21896-21899, 22171-22177, 22181-22187, 22191-22197, 22239-22240, 22243-22250, 22300,
    22391-22392, 22639, 22700, 22739, 22780, 22991-22994, 23301-23333, 24100, 24200, 24370-24383,
    24500, 24891-24893, 25000, 25391-25395, 26191-26192, 26194-26195, 26391-26393, 26729-26746,
    26748-26760, 26766-26787, 26791-26799, 26847-26870, 27200, 27205-27232, 27291-27292,
    27391-27398, 27493, 27500, 27574, 27701-27707, 28191-28193, 28232, 28348, 28357-28358, 28600,
    28991, 29101, 29220-29221, 29333, 29371, 29373, 29375, 29377, 29379, 29381, 29383, 29385,
    29701-29702, 29738-29739, 29849-29850, 29871-29874, 29901-29902, 30161-30179, 30200,
    30339-30340, 30491-30494, 30729-30732, 30791-30792, 31028, 31121, 31154, 31170-31171,
    31251-31253, 31259, 31281-31286, 31288-31290, 31300, 31528-31529, 31600, 31838-31839, 31901,
    31986-32003, 32005-32017, 32019-32028, 32030-32031, 32033-32035, 32037-32058, 32064-32067,
    32081-32086, 32098-32100, 32104, 32107-32130, 32133-32159, 32161, 32164-32167, 32181-32199,
    32600, 32664-32667, 32700, 32766
"""

# Rows of the dataset table named in an older form of the dataset.
OLDER_NAMES = {
    5048: "ETRS89 / TM35FIN(N,E)",
    5130: "ETRS89 / NTM zone 30",
    8908: "CR-SIRGAS / CRTM05",
    8909: "CR-SIRGAS / UTM zone 16N",
    8910: "CR-SIRGAS / UTM zone 17N",
}
OLDER_NAMES.update({3126 + i: f"ETRS89 / ETRS-GK{19 + i}FIN" for i in range(13)})
OLDER_NAMES.update({3873 + i: f"ETRS89 / GK{19 + i}FIN" for i in range(13)})

# Common rows whose name is the registry definition's own. The dataset's
# names (and units) stay where older names seen for a code belong to other
# EPSG codes or to other units: 4189 (REGVEN), 4615 (Porto Santo), 4619
# (SWEREF99), 4681 (Mauritania 1999), 29903 (TM75 / Irish Grid), 3338 (NAD83
# / Alaska Albers) and the state planes in feet 2229-2234, 2236-2238, 2248,
# 2263, 2272, 2273, 2283-2286 and 7057-7070, which the registry defines in
# feet as EPSG does.
NAME_OVERRIDES = {
    2057: "Rassadiran / Nakhl-e Taqi",
    2136: "Accra / Ghana Grid",
    2169: "Luxembourg 1930 / Gauss",
    2180: "ETRS89 / Poland CS92",
    2200: "ATS77 / New Brunswick Stereographic",
    2214: "Douala 1948 / AEF West",
    2216: "Qornoq 1927 / UTM zone 22N",
    2217: "Qornoq 1927 / UTM zone 23N",
    2290: "ATS77 / Prince Edward Island Stereographic",
    2314: "Trinidad 1903 / Trinidad Grid",
    2318: "Ain el Abd 1970 / Aramco Lambert",
    2326: "Hong Kong 1980 Grid",
    3034: "ETRS89 / LCC Europe",
    3035: "ETRS89 / LAEA Europe",
    3067: "ETRS89 / TM35FIN(E,N)",
    3111: "GDA94 / VicGrid",
    3174: "NAD83 / Great Lakes and St Lawrence Albers",
    3301: "ETRS89 / Estonian CRS L-EST97",
    3855: "EGM2008 height",
    4047: "Sphere GRS 1980 Authalic",
    4052: "Sphere Clarke 1866 Authalic",
    4053: "Sphere International 1924 Authalic",
    4054: "Hughes 1980",
    4055: "WGS 84 Major Auxiliary Sphere",
    5243: "ETRS89 / LCC Germany (N)",
    5701: "ODN height",
    5702: "NGVD 29 height",
    5703: "NAVD88 height",
    5711: "AHD height",
    5714: "MSL height",
    5715: "MSL depth",
    5773: "EGM96 height",
    6350: "NAD83(2011) / CONUS Albers",
    6647: "CGVD2013 height",
    6927: "SVY21 / Singapore TM",
    7839: "NZVD2016 height",
    7841: "GDA2020 height",
    7842: "GDA2020",
    8228: "NAVD88 height",
    27700: "OSGB 1936 / British National Grid",
    31370: "Belge 1972 / Belgian Lambert 72",
    31700: "Dealul Piscului 1970 / Stereo 70",
    54008: "World Sinusoidal",
    54009: "World Mollweide",
    54030: "World Robinson",
}
NAME_OVERRIDES.update({2172 + i: f"Pulkovo 1942 Adj 1958 / Poland zone {z}"
                       for i, z in enumerate(("II", "III", "IV", "V"))})
NAME_OVERRIDES.update({2176 + i: f"ETRS89 / Poland CS2000 zone {5 + i}" for i in range(4)})
NAME_OVERRIDES.update({c: f"ETRS89-NOR [EUREF89] / NTM zone {c - 4850}" for c in range(4855, 4868)})
NAME_OVERRIDES.update({c: f"ETRS89-NOR [EUREF89] / NTM zone {c - 5100}" for c in range(5105, 5130)})

# The ellipsoid-only geographic CRSs, named by their ellipsoid alone as the
# registry's definitions are.
ELLIPSOID_NAMES = {
    4001: "Airy 1830", 4002: "Airy Modified", 4003: "Australian", 4004: "Bessel 1841",
    4005: "Bessel Modified", 4006: "Bessel Namibia", 4007: "Clarke 1858", 4008: "Clarke 1866",
    4009: "Clarke 1866 Michigan", 4010: "Clarke 1880 Benoit", 4011: "Clarke 1880 IGN",
    4012: "Clarke 1880 RGS", 4013: "Clarke 1880 Arc", 4014: "Clarke 1880 SGA",
    4015: "Everest Adj 1937", 4016: "Everest def 1967", 4018: "Everest Modified",
    4019: "GRS 1980", 4020: "Helmert 1906", 4021: "Indonesian", 4022: "International 1924",
    4024: "Krasovsky 1940", 4025: "NWL 9D", 4027: "Plessis 1817", 4028: "Struve 1860",
    4029: "War Office", 4031: "GEM 10C", 4032: "OSU 86F", 4033: "OSU 91A", 4034: "Clarke 1880",
    4035: "Sphere", 4036: "GRS 1967", 4044: "Everest def 1962", 4045: "Everest def 1975",
}

# State planes named with their FIPS zone code and, in feet, a unit suffix.
FIPS_ZONES = {
    2204: "4100", 2205: "1601", 2222: "0201", 2223: "0202", 2224: "0203", 2252: "2112",
    2253: "2113", 2254: "2301", 2255: "2302", 2256: "2500", 2257: "3001", 2258: "3002",
    2259: "3003", 2260: "3101", 2261: "3102", 2262: "3103", 2264: "3200", 2265: "3301",
    2266: "3302", 2267: "3501", 2268: "3502", 2269: "3601", 2270: "3602", 2271: "3701",
    2274: "4100", 2275: "4201", 2276: "4202", 2277: "4203", 2278: "4204", 2279: "4205",
    2280: "4301", 2281: "4302", 2282: "4303", 2287: "4801", 2288: "4802", 2289: "4803",
}

# Gauss-Kruger abbreviated "GK" in the registry's names.
GK_SHORT = """
    2091-2092, 2166-2168, 2206-2212, 2327-2333, 2397-2399
"""

# Codes of the NAD83(NSRS2007) state-plane rule and the registry's legacy
# projected texts.
AXIS_UNIT_CODES = """
    3580-3751, 2391-2396, 2400-2442, 2867-2888, 2891-2954
"""

# Vertical CRSs whose heights the registry gives in US survey feet (8228,
# NAVD88 height (ft), is in international feet, as the dataset says).
UNIT_US_FOOT_CODES = "5702"

# The NAD83(CSRS) family: geographic, geographic 3D and geocentric CRSs all
# described in degrees.
CSRS_FAMILY = "4617, 4954-4955, 8230-8255, 10413-10414"

VERTICAL_AREAS = {
    3855: "World", 5701: "United Kingdom", 5702: "United States (CONUS)",
    5703: "United States (CONUS)", 5711: "Australia", 5714: "World", 5715: "World",
    5773: "World", 6647: "Canada", 7839: "New Zealand", 7841: "Australia", 7842: "Australia",
    8228: "United States (CONUS)",
}

ROMAN = ("I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII", "XIII",
         "XIV", "XV", "XVI", "XVII", "XVIII", "XIX")

# Rows absent from the EPSG tables of proj.db: (area, unit).
NOT_IN_DATASET = {
    6927: ("Singapore", "metre"),
    54008: ("World", "metre"),
    54009: ("World", "metre"),
    54030: ("World", "metre"),
}


def open_dataset():
    return sqlite3.connect(proj_db_path())


class Dataset:
    """The EPSG CRS rows of proj.db: name, first area of use, first axis unit."""

    TABLES = ("projected_crs", "geodetic_crs", "vertical_crs")

    def __init__(self, db):
        self.db = db

    def crs(self, code, auth="EPSG"):
        for table in self.TABLES:
            row = self.db.execute(
                f"SELECT name, coordinate_system_auth_name, coordinate_system_code FROM {table} "
                "WHERE auth_name = ? AND code = ?", (auth, str(code))).fetchone()
            if row is None:
                continue
            name, cs_auth, cs_code = row
            unit = self.db.execute(
                "SELECT u.name FROM axis a JOIN unit_of_measure u "
                "ON u.auth_name = a.uom_auth_name AND u.code = a.uom_code "
                "WHERE a.coordinate_system_auth_name = ? AND a.coordinate_system_code = ? "
                "ORDER BY a.coordinate_system_order", (cs_auth, cs_code)).fetchone()
            extent = self.db.execute(
                "SELECT e.name, e.description FROM usage g JOIN extent e "
                "ON e.auth_name = g.extent_auth_name AND e.code = g.extent_code "
                "WHERE g.object_table_name = ? AND g.object_auth_name = ? AND g.object_code = ? "
                "ORDER BY g.auth_name, CAST(g.code AS INTEGER)",
                (table, auth, str(code))).fetchone()
            unit_name = unit[0] if unit else ""
            if unit_name.startswith("degree"):
                unit_name = "degree"
            return {"table": table, "name": name, "unit": unit_name,
                    "extent_name": extent[0] if extent else "",
                    "extent_description": extent[1] if extent else ""}
        return None


def common_name(code, row):
    if code in NAME_OVERRIDES:
        return NAME_OVERRIDES[code]
    name = row["name"]
    if code in ELLIPSOID_NAMES:
        return ELLIPSOID_NAMES[code]
    if 2105 <= code <= 2132 and name.endswith(" 2000"):
        return name[: -len(" 2000")] + " Circuit"
    if code in (2148, 2149, 2150, 2151, 2152, 2153, 2291, 2292):
        return name.replace("NAD83(CSRS98)", "NAD83(CSRS)")
    if code in FIPS_ZONES:
        base = name.removesuffix(" (ftUS)").removesuffix(" (ft)")
        suffix = {"foot": " ft", "US survey foot": " ftUS"}.get(row["unit"], "")
        return f"{base} (FIPS {FIPS_ZONES[code]}){suffix}"
    if code in set(parse_ranges(GK_SHORT)):
        return name.replace("Gauss-Kruger", "GK").replace("Gauss Kruger", "GK")
    return name


def common_unit(code, row):
    if code in set(parse_ranges(CSRS_FAMILY)):
        return "degree"
    if code in set(parse_ranges(UNIT_US_FOOT_CODES)):
        return "US survey foot"
    return row["unit"]


def common_area(code, name, row):
    """A short English region label."""
    if code in VERTICAL_AREAS:
        return VERTICAL_AREAS[code]
    if code in NOT_IN_DATASET:
        return NOT_IN_DATASET[code][0]
    if code == 3857:
        return "World (web maps)"
    if code in (4269, 4267):
        return "North America"
    if code in (4258, 4230):
        return "Europe"
    if code in set(parse_ranges(CSRS_FAMILY)):
        return "Canada"
    if code in ELLIPSOID_NAMES or code in (4047, 4052, 4053, 4054, 4055):
        return "World"
    if code == 27700:
        return "UK"
    if 31466 <= code <= 31469:
        return f"Germany ({6 + 3 * (code - 31466)}°E band)"
    if 22275 <= code <= 22293:
        return f"South Africa ({15 + (code - 22275)}°E)"
    if 2443 <= code <= 2461:
        return f"Japan zone {ROMAN[code - 2443]}"
    if 6669 <= code <= 6687:
        return f"Japan zone {ROMAN[code - 6669]}"
    if 4855 <= code <= 4867 or 5105 <= code <= 5129:
        return "Norway"
    if 2105 <= code <= 2135:
        return "New Zealand"
    if 28349 <= code <= 28356 or 7846 <= code <= 7856:
        return "Australia"
    if (4491 <= code <= 4554 or 4568 <= code <= 4589 or 4652 <= code <= 4656
            or 4766 <= code <= 4800 or code in (4812, 4822) or 2327 <= code <= 2333):
        return "China"
    if 26929 <= code <= 26998 or 2759 <= code <= 2865:
        zone = name.split(" / ", 1)[1]
        if zone.startswith("California"):
            return "California, USA"
        if zone == "New York Long Island":
            return "New York LI, USA"
        return f"{zone}, USA"
    if code == 2866:
        return "Puerto Rico and US Virgin Islands"
    if code == 3502:
        return "Colorado Central, USA"
    if 6328 <= code <= 6348:
        return "USA and territories"
    if code in FIPS_ZONES or 3465 <= code <= 3552 or 6355 <= code <= 6627:
        return "USA"
    if 7257 <= code <= 7355:
        return "Indiana, USA"
    if 6784 <= code <= 6862:
        return "Oregon, USA"
    if 7057 <= code <= 7070:
        return "Iowa, USA"
    if 7109 <= code <= 7118:
        return "Wyoming, USA" if "Wyoming" in row["extent_name"] else "Montana, USA"
    label = row["extent_name"].split(" - ")[0].strip()
    if label.startswith("World"):
        return "World"
    return label


def build_rows():
    ds = Dataset(open_dataset())
    common = []
    for code in parse_ranges(COMMON_CODES):
        row = ds.crs(code)
        if row is None:
            area, unit = NOT_IN_DATASET[code]
            common.append((code, NAME_OVERRIDES[code], area, unit))
            continue
        name = common_name(code, row)
        common.append((code, name, common_area(code, name, row), common_unit(code, row)))
    empty = set(parse_ranges(EMPTY_AREA_CODES))
    dataset = []
    for code in parse_ranges(DATASET_CODES):
        row = ds.crs(code)
        if row is None:
            sys.exit(f"EPSG:{code} is not in proj.db")
        name = OLDER_NAMES.get(code, row["name"])
        area = "" if code in empty else row["extent_description"]
        dataset.append((code, name, area, row["unit"]))
    axis_units = []
    for code in sorted(parse_ranges(AXIS_UNIT_CODES)):
        row = ds.crs(code)
        if row is not None:
            axis_units.append((code, "", "", row["unit"]))
    return common, dataset, axis_units


def dataset_version():
    db = open_dataset()
    meta = dict(db.execute("SELECT key, value FROM metadata").fetchall())
    return f"EPSG {meta.get('EPSG.VERSION', '?')}, PROJ {meta.get('PROJ.VERSION', '?')}"


def build():
    common, dataset, axis_units = build_rows()
    for rows in (common, dataset, axis_units):
        codes = [r[0] for r in rows]
        assert codes == sorted(set(codes)), "codes must be unique and ascending"
    area = bytearray()
    where = {}

    def text(s):
        b = s.encode("utf-8")
        if len(b) > 0xFFFF:
            sys.exit(f"text too long: {s[:40]}")
        if b not in where:
            where[b] = len(area)
            area.extend(b)
        return where[b], len(b)

    entries = bytearray()
    for code, name, area_text, unit in common + dataset + axis_units:
        n, a, u = text(name), text(area_text), text(unit)
        entries += struct.pack("<IIIIHHHH", code, n[0], a[0], u[0], n[1], a[1], u[1], 0)
    blob = (b"KXCAT002" + struct.pack("<IIII", len(common), len(dataset), len(axis_units), len(area))
            + bytes(entries) + bytes(area))
    header = (
        "// Checksum of epsg_catalogue.bin; written by tools/gen_epsg_catalogue.py together\n"
        "// with the data. Do not edit.\n"
        f"// sha256 {hashlib.sha256(blob).hexdigest()}\n"
        f"// source {dataset_version()}\n"
        "#pragma once\n"
        "#ifndef __ASSEMBLER__\n"
        "#include <cstdint>\n"
        "namespace kxprojection::epsg::catalogue_data {\n"
        f"inline constexpr uint64_t kSize = {len(blob)}u;\n"
        f"inline constexpr uint64_t kFnv1a64 = 0x{fnv1a64(blob):016x}u;\n"
        f"inline constexpr uint32_t kCommonRows = {len(common)}u;\n"
        f"inline constexpr uint32_t kDatasetRows = {len(dataset)}u;\n"
        f"inline constexpr uint32_t kAxisUnitRows = {len(axis_units)}u;\n"
        f"inline constexpr const char* kSource = \"{dataset_version()}\";\n"
        "}  // namespace kxprojection::epsg::catalogue_data\n"
        "#endif\n"
    )
    return {"epsg_catalogue.bin": blob, "epsg_catalogue_checksum.h": header.encode()}


def main():
    if "--source" in sys.argv[1:]:
        print(dataset_version())
        return 0
    check = "--check" in sys.argv[1:]
    files = build()
    stale = write_or_check(OUT_DIR, files, check)
    if stale:
        print("out of date: " + ", ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
