// The stored datums: shifts to WGS 84 with the rotation convention of the
// EPSG transformation each set comes from.
//
// Conventions and corrections (EPSG transformation codes in brackets):
// - OSGB36 [1314], DHDN [1777], TM65 [1641]: position vector.
// - Amersfoort [4833], Belge 1972 [15929], NAD83 (CSRS) [1946]: coordinate frame.
// - Belge 1972 uses the values of [15929]; the long-standing set
//   106.868628, -52.297783, 103.723893 (translations of the opposite sign)
//   moves Belgian points by about 300 m.
// - Amersfoort [4833] publishes its rotations in microradians and NAD83
//   (CSRS) [1946] in radians; read as arc-seconds they move points by about
//   110 m and 0.8 m. They are converted to arc-seconds here.
// - NAD 83: the registry's NAD83 to WGS 84 [1188] is a null transformation;
//   the ITRF2000 to NAD83(CORS96) set (0.9956, -1.9013, ...) that is often
//   attached to it runs in the other direction and moves points by about
//   2 m. The datum keeps its Helmert kind with all parameters zero.
#include <array>

#include "projection_lib/datum.h"

namespace kxprojection::datum {

namespace {

constexpr auto PV = HelmertConvention::PositionVector;
constexpr auto CF = HelmertConvention::CoordinateFrame;

struct Row {
  std::string_view name;
  std::string_view ellipsoid;
  DatumTransformKind kind;
  HelmertParams p;
};

// Rotations are stored in arc-seconds; these convert the EPSG units of the
// sets published in microradians [4833] and radians [1946].
constexpr double kRad = 1.0 / kArcSecToRad;
constexpr double kMicroRad = 1e-6 / kArcSecToRad;

constexpr DatumTransformKind kNone = DatumTransformKind::None;
constexpr DatumTransformKind k3 = DatumTransformKind::ThreeParameter;
constexpr DatumTransformKind k7 = DatumTransformKind::Helmert;

constexpr std::array<Row, 40> kRows = {{
    {"Amersfoort", "Bessel 1841", k7, {565.4171, 50.3319, 465.5524, 1.9342 * kMicroRad, -1.6677 * kMicroRad, 9.1019 * kMicroRad, 4.0725, CF}},
    {"Antigua 1943", "Clarke 1880 (RGS)", k3, {-255, -15, 71, 0, 0, 0, 0, PV}},
    {"Belge 1972", "International 1924", k7, {-106.8686, 52.2978, -103.7239, -0.3366, 0.457, -1.8422, -1.2747, CF}},
    {"Cape", "Clarke 1866", k3, {-136, -108, -292, 0, 0, 0, 0, PV}},
    {"CH1903", "Bessel 1841", k3, {674.374, 15.056, 405.346, 0, 0, 0, 0, PV}},
    {"CH1903+", "Bessel 1841", k3, {674.374, 15.056, 405.346, 0, 0, 0, 0, PV}},
    {"DHDN", "Bessel 1841", k7, {598.1, 73.7, 418.2, 0.202, 0.045, -2.455, 6.7, PV}},
    {"Dominica 1945", "Clarke 1880 (RGS)", k3, {725, 685, 536, 0, 0, 0, 0, PV}},
    {"ED 50", "International 1924", k3, {-87, -98, -121, 0, 0, 0, 0, PV}},
    {"Grenada 1953", "Clarke 1880 (RGS)", k3, {72, 213.7, 93, 0, 0, 0, 0, PV}},
    {"Katanga 1955", "Clarke 1866", k3, {-150, 40, -200, 0, 0, 0, 0, PV}},
    {"Montserrat 1958", "Clarke 1880 (RGS)", k3, {174, 359, 365, 0, 0, 0, 0, PV}},
    {"NAD 27", "Clarke 1866", k3, {-8, 160, 176, 0, 0, 0, 0, PV}},
    {"NAD 83", "GRS 80", k7, {0, 0, 0, 0, 0, 0, 0, CF}},
    {"NAD83 (CSRS)", "GRS 80", k7, {-0.991, 1.9072, 0.5129, -1.25033e-07 * kRad, -4.6785e-08 * kRad, -5.6529e-08 * kRad, 0, CF}},
    {"OSGB36", "Airy 1830", k7, {446.448, -125.157, 542.06, 0.1502, 0.247, 0.8421, -20.4894, PV}},
    {"Puerto Rico 1927", "Clarke 1866", k3, {-8, 160, 176, 0, 0, 0, 0, PV}},
    {"Pulkovo 1942(58)", "Krassowsky 1940", k3, {28, -130, -95, 0, 0, 0, 0, PV}},
    {"Pulkovo 1942(83)", "Krassowsky 1940", k3, {24, -123, -94, 0, 0, 0, 0, PV}},
    {"S-JTSK", "Bessel 1841", k3, {589, 76, 480, 0, 0, 0, 0, PV}},
    {"St. Croix", "Clarke 1866", k3, {-8, 160, 176, 0, 0, 0, 0, PV}},
    {"St. Kitts 1955", "Clarke 1880 (RGS)", k3, {9, 183, 236, 0, 0, 0, 0, PV}},
    {"TM65", "Airy 1830 Modified", k7, {482.53, -130.596, 564.557, -1.042, -0.214, -0.631, 8.15, PV}},
    {"CGCS2000", "GRS 80", kNone, {}},
    {"ETRS 89", "GRS 80", kNone, {}},
    {"GDA2020", "GRS 80", kNone, {}},
    {"GDA94", "GRS 80", kNone, {}},
    {"JGD2000", "GRS 80", kNone, {}},
    {"JGD2011", "GRS 80", kNone, {}},
    {"NAD83(HARN)", "GRS 80", kNone, {}},
    {"NAD83(NSRS2007)", "GRS 80", kNone, {}},
    {"New Beijing", "Krassowsky 1940", kNone, {}},
    {"NZGD2000", "GRS 80", kNone, {}},
    {"RDN2008", "GRS 80", kNone, {}},
    {"SIRGAS2000", "GRS 80", kNone, {}},
    {"South East Island 1943", "Clarke 1880 (RGS)", kNone, {}},
    {"SVY21", "WGS 84", kNone, {}},
    {"VN-2000", "WGS 84", kNone, {}},
    {"WGS 84", "WGS 84", kNone, {}},
    {"Xian 1980", "IAU 1976", kNone, {}},
}};

}  // namespace

std::optional<Datum> known_datum(std::string_view name) {
  for (const Row& r : kRows) {
    if (r.name != name) continue;
    DatumTransform t;
    t.kind = r.kind;
    t.helmert = r.p;
    return Datum{t, r.name, *Ellipsoid::from_name(r.ellipsoid)};
  }
  return std::nullopt;
}

}  // namespace kxprojection::datum
