#include "core/drivers/vector/projjson/tables.h"

#include <array>

namespace gorvex::drivers::projjson::tables {

namespace {

constexpr std::string_view kWgs84[] = {"WGS_1984", "D_WGS_1984", "WGS84", "WGS 84", "World Geodetic System 1984"};
constexpr std::string_view kNad83[] = {"North_American_Datum_1983", "D_North_American_1983", "NAD83"};
constexpr std::string_view kNad27[] = {"North_American_Datum_1927", "D_North_American_1927", "NAD27"};
constexpr std::string_view kEtrs89[] = {"European_Terrestrial_Reference_System_1989", "D_ETRS_1989", "ETRS89"};
constexpr std::string_view kEd50[] = {"European_Datum_1950", "D_European_1950", "ED50"};
constexpr std::string_view kGda94[] = {"Geocentric_Datum_of_Australia_1994", "D_GDA_1994", "GDA94"};
constexpr std::string_view kOsgb36[] = {"OSGB_1936", "Ordnance_Survey_of_Great_Britain_1936", "D_OSGB_1936", "OSGB36"};

const std::array<Datum, 7> kDatums = {{
    {"World Geodetic System 1984", kWgs84, 6326},
    {"North American Datum 1983", kNad83, 6269},
    {"North American Datum 1927", kNad27, 6267},
    {"European Terrestrial Reference System 1989", kEtrs89, 6258},
    {"European Datum 1950", kEd50, 6230},
    {"Geocentric Datum of Australia 1994", kGda94, 6283},
    {"Ordnance Survey of Great Britain 1936", kOsgb36, 6277},
}};

}  // namespace

std::span<const Datum> datums() { return kDatums; }

}  // namespace gorvex::drivers::projjson::tables
