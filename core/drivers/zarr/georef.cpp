#include "core/drivers/zarr/georef.h"

#include <cmath>

#include "core/crs/spatial_ref.h"
#include "core/drivers/common/crs_text.h"
#include "core/drivers/common/number_list.h"
#include "core/drivers/common/pam.h"
#include "core/drivers/vector/projjson/projjson.h"
#include "core/drivers/zarr/chunks.h"
#include "core/ops/text_number.h"
#include "projection_lib/bridges/raster_crs.h"

namespace gorvex::drivers::zarr {
namespace {

// The value of the first source holding the key with a value other than null.
const Json* first_present(const std::vector<Json>& sources, const char* key) {
  for (const auto& s : sources) {
    if (!s.is_object()) continue;
    const auto it = s.find(key);
    if (it != s.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

std::vector<double> numbers_of(const Json* v) {
  std::vector<double> out;
  if (!v || !v->is_array()) return out;
  for (const auto& e : *v)
    if (e.is_number()) out.push_back(e.get<double>());
  return out;
}

const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const std::string* text_member(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::optional<size_t> position(const std::vector<std::string>& names, const std::string& name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

std::optional<uint32_t> epsg_integer(const Json* v) {
  if (!v) return std::nullopt;
  // Codes beyond 32 bits name no CRS: they count as absent.
  if (v->is_number_unsigned() && v->get<uint64_t>() <= UINT32_MAX) return static_cast<uint32_t>(v->get<uint64_t>());
  if (v->is_number_integer() && v->get<int64_t>() >= 0 && v->get<int64_t>() <= UINT32_MAX)
    return static_cast<uint32_t>(v->get<int64_t>());
  return std::nullopt;
}

kxraster::CrsInfo info_of(const crs::SpatialRef& ref) {
  kxraster::CrsInfo info;
  info.wkt = ref.to_wkt();
  info.proj4 = ref.proj;
  info.epsg = ref.epsg;
  return info;
}

// A 1-D coordinate array of `length` values named like a dimension.
std::optional<std::vector<double>> coordinates(const std::string& group, const Array& a, size_t axis,
                                               uint64_t length) {
  if (axis >= a.dimension_names.size()) return std::nullopt;
  const std::string& name = a.dimension_names[axis];
  if (!is_store_relative(name)) return std::nullopt;
  auto coord = read_array(join(group, name));
  if (!coord.ok() || coord->shape.size() != 1 || coord->shape[0] != length) return std::nullopt;
  auto values = read_values(*coord);
  if (!values.ok()) return std::nullopt;
  return values->to_f64_vec();
}

}  // namespace

std::optional<kxraster::CrsInfo> proj_crs(const Json& v) {
  if (const std::string* code = text_member(v, "proj:code")) {
    auto ref = crs::SpatialRef::parse(*code);
    if (!ref.ok()) return std::nullopt;
    return info_of(*ref);
  }
  if (const Json* e = member(v, "proj:epsg"); e && (e->is_number_unsigned() || e->is_number_integer()) &&
                                              !(e->is_number_integer() && !e->is_number_unsigned() && e->get<int64_t>() < 0)) {
    const auto code = epsg_integer(e);
    if (!code) return std::nullopt;
    auto ref = crs::SpatialRef::from_epsg(*code);
    if (!ref.ok()) return std::nullopt;
    return info_of(*ref);
  }
  if (const std::string* wkt = text_member(v, "proj:wkt2")) return info_of(crs::SpatialRef::from_wkt(*wkt));
  if (const Json* pj = member(v, "proj:projjson")) {
    if (!pj->is_object()) return std::nullopt;
    if (const auto code = projjson::epsg(*pj)) {
      auto ref = crs::SpatialRef::from_epsg(*code);
      if (!ref.ok()) return std::nullopt;
      return info_of(*ref);
    }
    if (const auto wkt = projjson::to_wkt1(*pj)) return info_of(crs::SpatialRef::from_wkt(*wkt));
    // Outside the WKT1 subset the object's WKT2 form keeps the CRS.
    if (auto ref = crs::SpatialRef::parse(pj->dump()); ref.ok() && !ref->is_empty()) return info_of(*ref);
    return std::nullopt;
  }
  return std::nullopt;
}

GeoZarr GeoZarr::from_sources(const std::vector<Json>& sources, const Array& array) {
  GeoZarr g;
  if (const Json* d = first_present(sources, "spatial:dimensions"); d && d->is_array() && d->size() >= 2) {
    const Json& y = (*d)[d->size() - 2];
    const Json& x = (*d)[d->size() - 1];
    if (y.is_string() && x.is_string()) g.dims = std::make_pair(y.get<std::string>(), x.get<std::string>());
  }
  const Json* reg = first_present(sources, "spatial:registration");
  const bool node = reg && reg->is_string() && reg->get_ref<const std::string&>() == "node";
  const Json* kind = first_present(sources, "spatial:transform_type");
  const bool affine = !kind || !kind->is_string() || kind->get_ref<const std::string&>() == "affine";

  const std::vector<double> t = numbers_of(first_present(sources, "spatial:transform"));
  if (t.size() == 6 && affine && t[1] == 0 && t[3] == 0) {
    double c = t[2], f = t[5];
    if (node) {
      c -= t[0] * 0.5;
      f -= t[4] * 0.5;
    }
    g.transform = Transform{c, t[0], 0, f, 0, t[4]};
  } else if (const std::vector<double> bbox = numbers_of(first_present(sources, "spatial:bbox"));
             bbox.size() == 4 && g.dims && !array.dimension_names.empty()) {
    const auto yp = position(array.dimension_names, g.dims->first);
    const auto xp = yp ? position(array.dimension_names, g.dims->second) : std::nullopt;
    // A name listed beyond the array's rank has no length: the bbox is ignored.
    if (yp && xp && *yp < array.shape.size() && *xp < array.shape.size()) {
      double ny = static_cast<double>(array.shape[*yp]), nx = static_cast<double>(array.shape[*xp]);
      if (node) {
        ny = std::max(ny - 1, 1.0);
        nx = std::max(nx - 1, 1.0);
      }
      const double w = (bbox[2] - bbox[0]) / nx, h = (bbox[3] - bbox[1]) / ny;
      g.transform = node ? Transform{bbox[0] - w * 0.5, w, 0, bbox[3] + h * 0.5, 0, -h}
                         : Transform{bbox[0], w, 0, bbox[3], 0, -h};
    }
  }
  for (const auto& s : sources)
    if (auto c = proj_crs(s)) {
      g.crs = std::move(c);
      break;
    }
  return g;
}

Georeferencing complete(const LocatedArray& located, const Axes& axes, uint64_t columns, uint64_t rows,
                        const GeoZarr& geo) {
  Georeferencing out{geo.transform, geo.crs};
  const Array& a = located.array;
  const std::optional<std::string>& group = located.group;

  // CF grid mapping: a sibling array whose attributes describe the CRS. Its
  // name, like a coordinate array's, comes from the store's metadata: one
  // that is absolute or climbs out with ".." is not followed.
  if (const std::string* gm = text_member(a.attributes, "grid_mapping"); gm && group && is_store_relative(*gm)) {
    if (auto var = read_array(join(*group, *gm)); var.ok()) {
      if (!out.crs) {
        const std::string* wkt = text_member(var->attributes, "crs_wkt");
        if (!wkt) wkt = text_member(var->attributes, "spatial_ref");
        if (wkt) out.crs = common::crs_from_text(*wkt);
      }
      if (!out.transform)
        if (const std::string* text = text_member(var->attributes, "GeoTransform")) {
          const std::vector<double> n = common::parse_numbers(*text);
          if (n.size() == 6) out.transform = Transform{n[0], n[1], n[2], n[3], n[4], n[5]};
        }
    }
  }
  // Coordinate arrays: cell centres, first and last value of each axis.
  if (!out.transform && group && columns >= 2 && rows >= 2) {
    const auto x = coordinates(*group, a, axes.x, columns);
    const auto y = x ? coordinates(*group, a, axes.y, rows) : std::nullopt;
    if (x && y) {
      const double w = ((*x)[columns - 1] - (*x)[0]) / static_cast<double>(columns - 1);
      const double h = ((*y)[rows - 1] - (*y)[0]) / static_cast<double>(rows - 1);
      out.transform = Transform{(*x)[0] - w * 0.5, w, 0, (*y)[0] - h * 0.5, 0, h};
    }
  }
  if (!out.crs)
    if (const Json* c = member(a.attributes, "_CRS"); c && c->is_object()) {
      std::optional<uint32_t> code;
      if (const std::string* url = text_member(*c, "url")) {
        const size_t slash = url->rfind('/');
        const std::string last = slash == std::string::npos ? *url : url->substr(slash + 1);
        if (const auto n = ops::parse_unsigned(last); n && *n <= UINT32_MAX) code = static_cast<uint32_t>(*n);
      }
      if (!code)
        if (const Json* pj = member(*c, "projjson")) {
          const Json* id = member(*pj, "id");
          const std::string* auth = id ? text_member(*id, "authority") : nullptr;
          if (auth && *auth == "EPSG") code = epsg_integer(member(*id, "code"));
        }
      if (code) out.crs = kxraster::crs_info_from_epsg(*code);
      else if (const std::string* wkt = text_member(*c, "wkt")) out.crs = common::crs_from_text(*wkt);
    }
  if (!out.crs && group)
    if (auto pam = common::read_pam(join(*group, "pam")); pam && pam->crs) out.crs = pam->crs;
  return out;
}

}  // namespace gorvex::drivers::zarr
