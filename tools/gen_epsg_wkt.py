#!/usr/bin/env python3
"""Writes the stored WKT texts of the EPSG registry.

Two stores, both ESRI-flavoured WKT1 made from the EPSG dataset that pyproj
ships in proj.db (pyproj's ESRI WKT1 export reads the CRS, datum, ellipsoid,
prime meridian, method, parameters and unit from it):

- the legacy store (LEGACY_CODES): the older ESRI unit names, every double
  quote preceded by a backslash and an AUTHORITY["EPSG",code] element
  closing the top node;
- the generated store (GENERATED_CODES): the export as it is.

Output, little-endian, in projection_lib/epsg/data/:
  epsg_wkt.bin           "KXWKT001", u32 legacy count, u32 generated count,
                         then per text (legacy first, each store sorted by
                         code) u32 code, u32 offset, u16 length, u16 zero,
                         then the texts (offsets count from the text area).
  epsg_wkt_checksum.h    size and FNV-1a 64 of epsg_wkt.bin (read by the
                         build and the tests), SHA-256 in a comment.

Usage: gen_epsg_wkt.py [--check | --source]
  --check   compare instead of writing; exit 1 when the committed files
            differ from what would be written
  --source  print the EPSG release and PROJ version the export comes from
            (recorded in the checksum header)
"""
import hashlib
import os
import struct
import sys

from gen_common import fnv1a64, parse_ranges, proj_db_path, write_or_check

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT_DIR = os.path.join(ROOT, "projection_lib", "epsg", "data")

LEGACY_CODES = """
    2391-2396, 2400-2442, 2867-2888, 2891-2954, 4120-4147, 4149-4151, 4153-4166, 4168-4176,
    4178-4185
"""

# The authority element of three legacy texts names the code that replaced
# the text's own code.
LEGACY_AUTHORITY = {2934: 5329, 4126: 4669, 4140: 4617}

# The legacy texts name their units the older ESRI way.
LEGACY_UNITS = (
    ('UNIT["US survey foot",0.304800609601219]', 'UNIT["Foot_US",0.3048006096012192]'),
    ('UNIT["foot",0.3048]', 'UNIT["Foot",0.3048]'),
    ('UNIT["degree minute second hemisphere",', 'UNIT["Degree",'),
)

# The Finnish KKJ zones name their method the older ESRI way.
LEGACY_GAUSS_KRUGER = range(2391, 2395)

GENERATED_CODES = """
    2000-2007, 2009-2035, 2044-2045, 2062, 2066, 2081-2084, 2099, 2101-2104, 2218, 2221, 2235,
    2239-2243, 2246-2247, 2249-2251, 2296, 2299, 2301, 2303-2307, 2462, 2963-2973, 2975-2978,
    2980-2981, 2985-2988, 2991-3004, 3016-3030, 3033, 3036-3037, 3040-3049, 3052-3066,
    3068-3072, 3074-3075, 3077-3102, 3106-3110, 3113-3138, 3140-3142, 3144-3145, 3148-3149,
    3152-3153, 3161-3173, 3175-3300, 3302-3307, 3309-3313, 3316-3328, 3336-3337, 3339-3346,
    3348, 3350-3355, 3358, 3360-3365, 3367-3394, 3396-3399, 3404, 3407, 3411-3412, 3415-3453,
    3455-3464, 3553-3570, 3753-3760, 3762, 3764, 3768-3773, 3775-3777, 3779-3781, 3783-3784,
    3788-3791, 3793-3802, 3814-3816, 3827-3829, 3844, 3851-3852, 3854, 3873-3885, 3890-3893,
    3912, 3920, 3942-3950, 3968-3970, 3979, 4071, 4082-4083, 4093-4096, 4217, 4390-4415,
    4418-4433, 4437-4439, 4455-4457, 4462, 4467, 4471, 4484-4489, 4559, 4647, 4826, 4839,
    5014-5018, 5041-5042, 5048, 5069, 5071-5072, 5130, 5167-5178, 5180, 5183-5185, 5188, 5221,
    5223, 5234-5235, 5247, 5253-5259, 5266, 5269-5275, 5292-5311, 5316, 5320-5321, 5325,
    5329-5331, 5337, 5343-5349, 5355-5357, 5361-5362, 5367, 5382-5383, 5387, 5389, 5456-5457,
    5459-5462, 5469, 5472, 5479-5482, 5490, 5518-5520, 5523, 5530-5531, 5533-5539, 5550-5552,
    5559, 5562-5569, 5588-5589, 5596, 5623-5625, 5627, 5629, 5632-5639, 5641, 5643-5644, 5646,
    5649-5655, 5659, 5666-5669, 5676-5680, 5682-5685, 5700, 5825, 5836-5837, 5839, 5842, 5844,
    5858, 5875-5877, 5879-5880, 5887, 5896-5899, 5921-5940, 6050-6125, 6128-6129, 6201-6202,
    6204, 6244-6275, 6307, 6312, 6316, 6351-6354, 6362, 6366-6372, 6381-6387, 6391, 6622-6624,
    6628-6637, 6646, 6703, 6720-6723, 6785, 6787, 6789, 6791-6799, 6801, 6803-6811, 6813, 6815,
    6817, 6819, 6821, 6823, 6825, 6827, 6829, 6831, 6833, 6835, 6837, 6839-6843, 6845, 6847,
    6849, 6851-6855, 6857, 6859, 6861, 6863, 6867-6868, 6879-6880, 6884-6887, 6922-6925, 6962,
    6966, 6984, 6991, 7005-7007, 7074-7081, 7119-7128, 7132, 7142, 7308, 7310, 7312, 7314,
    7316, 7318, 7320, 7322, 7324, 7326, 7328, 7330, 7332, 7334, 7336, 7338, 7340, 7342, 7344,
    7346, 7348, 7350, 7352, 7354, 7356-7370, 7374-7376, 7528-7645, 7692-7696, 7755-7787,
    7791-7795, 7799-7801, 7803, 7805, 7825-7831, 7857-7859, 7877-7878, 7882-7883, 7887, 7899,
    7991-7992, 8013-8032, 8035-8036, 8044-8045, 8058-8059, 8065-8068, 8082-8083, 8088,
    8090-8093, 8095-8173, 8177, 8179-8182, 8184-8185, 8187, 8189, 8191, 8193, 8196-8198,
    8200-8210, 8212-8214, 8216, 8218, 8220, 8222, 8224-8226, 8311-8348, 8352-8353, 8379-8385,
    8387, 8391, 8395, 8433, 8441, 8455-8456, 8518-8529, 8531, 8533-8536, 8538-8540, 8677-8679,
    8682, 8686-8687, 8692-8693, 8826, 8836-8840, 8858-8859, 8903, 8908-8910, 8950-8951,
    9039-9040, 9141, 9149-9150, 9154-9159, 9191, 9205-9218, 9221-9222, 9249-9250, 9252, 9254,
    9265, 9271-9273, 9284-9285, 9295-9297, 9300, 9311, 9354, 9356-9360, 9367, 9373, 9377, 9387,
    9391, 9404-9407, 9456, 9473, 9476-9482, 9487-9494, 9498, 9674, 9678, 9680, 9697-9699, 9712,
    9716, 9741, 9748-9749, 9761, 9766, 9793-9794, 9821-9865, 9869, 9874-9875, 9880, 9895, 9943,
    9945, 9947, 9967, 9972, 9977, 10160, 10183, 10188, 10194, 10199, 10207, 10212, 10217,
    10222, 10227, 10235, 10240, 10250, 10254, 10270, 10275, 10280, 10285-10291, 10306,
    10314-10317, 10329, 10448-10465, 10471, 10477, 10481, 10516, 10592, 10594, 10596, 10598,
    10601, 10603, 10626, 10632, 10665, 10674, 10731-10733, 11114-11118, 20002, 20042,
    20047-20050, 20135-20138, 20249-20258, 20349-20356, 20436-20440, 20499, 20538-20539,
    20790-20791, 20822-20824, 20904-20932, 20934-20936, 21004-21032, 21035-21037, 21095-21097,
    21148-21150, 21207-21264, 21291-21292, 21307-21364, 21413-21423, 21453-21463, 21500, 21780,
    21782, 21818, 21896-21899, 22032-22033, 22091-22092, 22171-22177, 22181-22187, 22191-22197,
    22229-22232, 22234-22235, 22239-22240, 22243-22250, 22262-22265, 22300, 22332, 22337-22338,
    22348-22357, 22391-22392, 22462-22465, 22521-22525, 22639, 22641-22646, 22648-22657, 22700,
    22739, 22762-22765, 22770, 22780, 22991-22994, 23028-23032, 23090, 23095, 23239-23240,
    23301-23333, 23830-23852, 23866-23872, 23877-23884, 23887-23894, 23946-23948, 24047-24048,
    24100, 24200, 24305-24306, 24311-24313, 24342-24347, 24370-24383, 24500, 24547-24548,
    24600, 24718-24720, 24891-24893, 25000, 25231, 25391-25395, 25884, 25932, 26191-26192,
    26194-26195, 26237, 26331-26332, 26391-26393, 26632, 26692, 26729-26746, 26748-26760,
    26766-26787, 26791-26799, 26847-26870, 26891-26899, 27039-27040, 27120, 27200, 27205-27232,
    27258-27260, 27291-27292, 27391-27398, 27429, 27493, 27500, 27561-27564, 27571-27574,
    27701-27707, 28191-28193, 28232, 28348, 28357-28358, 28600, 28991, 29101, 29220-29221,
    29333, 29371, 29373, 29375, 29377, 29379, 29381, 29383, 29385, 29701-29702, 29738-29739,
    29849-29850, 29871-29874, 29901-29902, 30161-30179, 30200, 30339-30340, 30491-30494,
    30729-30732, 30791-30792, 31028, 31121, 31154, 31170-31171, 31251-31253, 31259,
    31281-31286, 31288-31290, 31300, 31528-31529, 31600, 31838-31839, 31901, 31986-32003,
    32005-32017, 32019-32028, 32030-32031, 32033-32035, 32037-32058, 32064-32067, 32081-32086,
    32098-32100, 32104, 32107-32130, 32133-32159, 32161, 32164-32167, 32181-32199, 32600,
    32664-32667, 32700, 32766
"""


def esri_wkt(code):
    import pyproj

    text = pyproj.CRS.from_epsg(code).to_wkt("WKT1_ESRI")
    if not text or not text.isascii():
        raise SystemExit(f"EPSG:{code}: no ASCII ESRI WKT1 export")
    return text


def legacy_text(code):
    text = esri_wkt(code)
    for old, new in LEGACY_UNITS:
        text = text.replace(old, new)
    if code in LEGACY_GAUSS_KRUGER:
        text = text.replace('PROJECTION["Transverse_Mercator"]', 'PROJECTION["Gauss_Kruger"]')
    # The top node is the first bracketed node; its closing bracket is where
    # the bracket depth first returns to zero.
    depth = 0
    for i, ch in enumerate(text):
        if ch == "[":
            depth += 1
        elif ch == "]":
            depth -= 1
            if depth == 0:
                break
    else:
        raise SystemExit(f"EPSG:{code}: unbalanced WKT")
    authority = LEGACY_AUTHORITY.get(code, code)
    text = text[:i] + f',AUTHORITY["EPSG",{authority}]' + text[i:]
    return text.replace('"', '\\"')


def dataset_version():
    """The EPSG release in pyproj's proj.db and the PROJ that exports it."""
    import sqlite3

    import pyproj

    db = sqlite3.connect(f"file:{proj_db_path()}?mode=ro", uri=True)
    try:
        (epsg,) = db.execute("SELECT value FROM metadata WHERE key = 'EPSG.VERSION'").fetchone()
    finally:
        db.close()
    return f"EPSG {epsg}, PROJ {pyproj.proj_version_str}"


def build():
    legacy = [(c, legacy_text(c).encode("ascii")) for c in sorted(set(parse_ranges(LEGACY_CODES)))]
    generated = [(c, esri_wkt(c).encode("ascii")) for c in sorted(set(parse_ranges(GENERATED_CODES)))]
    header = b"KXWKT001" + struct.pack("<II", len(legacy), len(generated))
    index, texts = [], bytearray()
    for code, text in legacy + generated:
        if len(text) > 0xFFFF:
            raise SystemExit(f"EPSG:{code}: text too long")
        index.append(struct.pack("<IIHH", code, len(texts), len(text), 0))
        texts += text
    blob = header + b"".join(index) + bytes(texts)
    checksum = (
        "// Checksum of epsg_wkt.bin; written by tools/gen_epsg_wkt.py together with\n"
        "// the data. Do not edit.\n"
        f"// sha256 {hashlib.sha256(blob).hexdigest()}\n"
        f"// source {dataset_version()}\n"
        "#pragma once\n"
        "#ifndef __ASSEMBLER__\n"
        "#include <cstdint>\n"
        "namespace kxprojection::epsg::stored_wkt_data {\n"
        f"inline constexpr uint64_t kSize = {len(blob)}u;\n"
        f"inline constexpr uint64_t kFnv1a64 = 0x{fnv1a64(blob):016x}u;\n"
        f'inline constexpr const char* kSource = "{dataset_version()}";\n'
        "}  // namespace kxprojection::epsg::stored_wkt_data\n"
        "#endif\n"
    )
    return {"epsg_wkt.bin": blob, "epsg_wkt_checksum.h": checksum.encode("ascii")}


def main():
    if "--source" in sys.argv[1:]:
        print(dataset_version())
        return 0
    check = "--check" in sys.argv[1:]
    outputs = build()
    stale = write_or_check(OUT_DIR, outputs, check)
    if stale:
        print("stale: " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
