#include "projection_lib/crs.h"

#include <charconv>

#include "projection_lib/epsg/registry.h"
#include "projection_lib/operations.h"

namespace kxprojection {

namespace {

constexpr double kPi = 3.141592653589793;

ProjectionError datum_error(std::string text) {
  return ProjectionError::datum_error(std::move(text));
}

}  // namespace

ProjResult<Crs> Crs::create(std::string_view name, Datum datum, ProjectionParams params) {
  KX_ASSIGN_OR_RETURN(Projection projection, Projection::create(std::move(params)));
  return Crs(datum, std::move(projection), std::string(name));
}

Crs Crs::web_mercator() {
  const Datum wgs84 = Datum::wgs84();
  ProjectionParams params{
      .datum = wgs84,
      .kind = ProjectionKind::plain(ProjectionTag::WebMercator),
      .ellipsoid = Ellipsoid::sphere(6371000),
      .lon0 = 0,
      .lat0 = 0,
      .false_easting = 0,
      .false_northing = 0,
      .scale = 1,
  };
  // The Web Mercator constructor takes no parameters and cannot fail.
  auto crs = create("WGS 84 / Web Mercator (EPSG:3857)", wgs84, std::move(params));
  return std::move(crs).value();
}

ProjResult<Crs> Crs::from_epsg(uint32_t code) { return epsg::build_crs(code); }

ProjResult<XY> Crs::forward(double lon, double lat) const { return projection_.forward(lon, lat); }

ProjResult<XY> Crs::inverse(double x, double y) const { return projection_.inverse(x, y); }

ProjResult<std::pair<XY, TransformTrace>> Crs::transform_to_with_trace_and_context(
    const Crs& target, TransformPolicy policy, const std::optional<TransformEpochContext>& context,
    double x, double y) const {
  KX_ASSIGN_OR_RETURN(XY geo, inverse(x, y));
  if (policy == TransformPolicy::SkipEquivalentDatums &&
      crs::datums_are_ballpark_equivalent(datum_, target.datum_)) {
    KX_ASSIGN_OR_RETURN(XY out, target.forward(geo.x, geo.y));
    return std::pair<XY, TransformTrace>{out, TransformTrace{}};
  }
  const bool ignore = policy == TransformPolicy::IgnoreGridFailures;
  const double lat = geo.y * kPi / 180.0;
  const double lon = geo.x * kPi / 180.0;
  KX_ASSIGN_OR_RETURN(GeodeticShift to,
                      datum_.to_wgs84_geodetic_with_policy_and_trace(ignore, context, lat, lon, 0.0));
  KX_ASSIGN_OR_RETURN(GeodeticShift from, target.datum_.from_wgs84_geodetic_with_policy_and_trace(
                                              ignore, context, to.lat, to.lon, to.h));
  KX_ASSIGN_OR_RETURN(XY out, target.forward(from.lon * 180.0 / kPi, from.lat * 180.0 / kPi));
  return std::pair<XY, TransformTrace>{
      out, TransformTrace{std::move(to.grid_used), std::move(from.grid_used)}};
}

ProjResult<XY> Crs::transform_to(const Crs& target, double x, double y) const {
  return transform_to_with_policy(target, TransformPolicy::Strict, x, y);
}

ProjResult<XY> Crs::transform_to_with_policy(const Crs& target, TransformPolicy policy, double x,
                                             double y) const {
  KX_ASSIGN_OR_RETURN(auto r, transform_to_with_trace_and_context(target, policy, std::nullopt, x, y));
  return r.first;
}

ProjResult<XY> Crs::transform_to_with_context(const Crs& target,
                                              const std::optional<TransformEpochContext>& context,
                                              double x, double y) const {
  KX_ASSIGN_OR_RETURN(auto r, transform_to_with_trace_and_context(target, TransformPolicy::Strict,
                                                                  context, x, y));
  return r.first;
}

ProjResult<XY> Crs::transform_to_with_operation(const Crs& target, uint32_t operation_code,
                                                const std::optional<TransformEpochContext>& context,
                                                double x, double y) const {
  KX_ASSIGN_OR_RETURN(auto op, operations::get_coordinate_operation(operation_code));
  if (!op) {
    return kxbase::Err(datum_error("coordinate operation " + std::to_string(operation_code) +
                                   " is not registered"));
  }
  if (auto code = crs::epsg_code_from_crs_name(name_); code && *code != op->source_epsg) {
    return kxbase::Err(datum_error("operation " + std::to_string(operation_code) +
                                   " source CRS mismatch: expected " +
                                   std::to_string(op->source_epsg) + ", got " +
                                   std::to_string(*code)));
  }
  if (auto code = crs::epsg_code_from_crs_name(target.name_); code && *code != op->target_epsg) {
    return kxbase::Err(datum_error("operation " + std::to_string(operation_code) +
                                   " target CRS mismatch: expected " +
                                   std::to_string(op->target_epsg) + ", got " +
                                   std::to_string(*code)));
  }
  return transform_to_with_context(target, context, x, y);
}

ProjResult<XY> Crs::transform_to_with_preferred_operation(
    const Crs& target, const std::optional<TransformEpochContext>& context, double x,
    double y) const {
  return transform_to_with_preferred_operation_and_policy(target, context,
                                                          PreferredOperationPolicy{}, x, y);
}

ProjResult<XY> Crs::transform_to_with_preferred_operation_and_policy(
    const Crs& target, const std::optional<TransformEpochContext>& context,
    const PreferredOperationPolicy& policy, double x, double y) const {
  const auto source_code = crs::epsg_code_from_crs_name(name_);
  const auto target_code = crs::epsg_code_from_crs_name(target.name_);
  if (source_code && target_code) {
    if (auto op = epsg::preferred_operation_code_for_crs_pair_with_policy(*source_code,
                                                                          *target_code, policy)) {
      KX_RETURN_IF_ERROR(operations::register_coordinate_operation(
          CoordinateOperationDef{*op, *source_code, *target_code, 2, 1}));
      // The step was chosen for exactly these two codes, so it is this
      // pair's by construction. Reading it back from the shared registry
      // would let another thread's registration under the same code (another
      // pair of realisations) land in between and fail the pair check.
      return transform_to_with_context(target, context, x, y);
    }
  }
  return transform_to_with_context(target, context, x, y);
}

std::optional<std::array<double, 4>> Crs::area_of_use() const {
  if (auto code = crs::epsg_code_from_crs_name(name_)) {
    if (auto area = epsg::epsg_area_of_use(*code)) return area;
  }
  if (kind() == ProjectionTag::Geographic) return std::array<double, 4>{-180, -90, 180, 90};
  return std::nullopt;
}

namespace crs {

std::optional<uint32_t> epsg_code_from_crs_name(std::string_view name) {
  constexpr std::string_view kMarker = "(EPSG:";
  const size_t at = name.rfind(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(at + kMarker.size());
  const size_t close = rest.find(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view digits = rest.substr(0, close);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint32_t value = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

namespace {

bool same_numbers(const Ellipsoid& a, const Ellipsoid& b) {
  // Compared as numbers: a NaN is never equal.
  return a.a == b.a && a.b == b.b && a.f == b.f && a.e2 == b.e2 && a.e == b.e && a.ep2 == b.ep2;
}

bool same_transform(const DatumTransform& a, const DatumTransform& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case DatumTransformKind::None:
      return true;
    case DatumTransformKind::ThreeParameter:
    case DatumTransformKind::Helmert: {
      const HelmertParams &p = a.helmert, &q = b.helmert;
      return p.tx == q.tx && p.ty == q.ty && p.tz == q.tz && p.rx == q.rx && p.ry == q.ry &&
             p.rz == q.rz && p.ds == q.ds && p.convention == q.convention;
    }
    case DatumTransformKind::Molodensky:
      return a.dx == b.dx && a.dy == b.dy && a.dz == b.dz;
    default:
      return a.grid == b.grid;
  }
}

bool is_nad83_family(std::string_view n) {
  return n == "NAD83(NSRS2007)" || n == "NAD83(HARN)" || n == "NAD 83";
}

}  // namespace

bool datums_are_ballpark_equivalent(const Datum& a, const Datum& b) {
  if (a.name == b.name && a.ellipsoid.name == b.ellipsoid.name &&
      same_numbers(a.ellipsoid, b.ellipsoid) && same_transform(a.transform, b.transform)) {
    return true;
  }
  return (a.name == "WGS 84" && is_nad83_family(b.name)) ||
         (b.name == "WGS 84" && is_nad83_family(a.name));
}

}  // namespace crs

}  // namespace kxprojection
