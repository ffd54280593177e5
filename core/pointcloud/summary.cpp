#include "core/pointcloud/summary.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "base/number_format.h"
#include "base/thread_pool.h"
#include "core/crs/spatial_ref.h"
#include "core/info.h"
#include "core/json_out.h"
#include "core/pointcloud/record_layout.h"

namespace gorvex::pointcloud {

namespace {

std::vector<VlrInfo> describe(const std::vector<Vlr>& list, bool evlrs) {
  std::vector<VlrInfo> out;
  for (const Vlr& v : list) {
    // The hierarchy EVLR's payload is not loaded with the header.
    const bool hierarchy = evlrs && v.user_id == "copc" && v.record_id == 1000;
    out.push_back({v.user_id, v.record_id, v.description, hierarchy ? 0 : v.data.size()});
  }
  return out;
}

std::optional<std::array<double, 4>> wgs84_bounds(const crs::SpatialRef& ref, const LasHeader& h) {
  if (!(h.max[1] >= h.min[1] && h.min[0] <= h.max[0])) return std::nullopt;
  return gorvex::info::wgs84_extent(ref, {h.min[0], h.min[1], h.max[0], h.max[1]});
}

// Counts of the values 0 ... 255 of the first dimension with that name when
// it holds U8 values; the non-zero counts in ascending value order.
std::vector<std::pair<uint32_t, uint64_t>> byte_counts(const PointCloud& cloud, std::string_view name) {
  std::vector<std::pair<uint32_t, uint64_t>> out;
  const Dimension* d = cloud.dim(name);
  if (!d || d->values.type() != ValueType::U8) return out;
  const auto& v = std::get<Column<uint8_t>>(d->values.storage());
  std::array<uint64_t, 256> counts{};
  for (uint8_t b : v) ++counts[b];
  for (uint32_t i = 0; i < 256; ++i) {
    if (counts[i]) out.emplace_back(i, counts[i]);
  }
  return out;
}

using json_out::put_key;
using json_out::put_number;
using json_out::put_numbers;
using json_out::put_optional_numbers;
using json_out::put_optional_string;
using json_out::put_string;
using json_out::put_uint;
using json_out::put_optional_uint;
using json_out::put_uint_pairs;
using json_out::put_uints;

void put_vlrs(std::string& out, const std::vector<VlrInfo>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    out += '{';
    put_key(out, "user_id");
    put_string(out, list[i].user_id);
    out += ',';
    put_key(out, "record_id");
    put_uint(out, list[i].record_id);
    out += ',';
    put_key(out, "description");
    put_string(out, list[i].description);
    out += ',';
    put_key(out, "length");
    put_uint(out, list[i].length);
    out += '}';
  }
  out += ']';
}

}  // namespace

namespace info {

PointStatistics point_statistics(const PointCloud& cloud) {
  PointStatistics s;
  const size_t dims = cloud.dimensions.size();
  std::vector<std::optional<DimensionStatistics>> per(dims);
  // Dimensions are independent: one task each. Within a dimension the sum is
  // taken in point order, so the mean does not depend on the thread count.
  kxbase::global_pool().parallel_for(dims, [&](size_t i) {
    const Dimension& d = cloud.dimensions[i];
    const std::vector<double> values = d.to_f64();
    double lo = 0, hi = 0, sum = 0;
    uint64_t count = 0;
    for (double v : values) {
      if (std::isnan(v)) continue;
      if (count == 0) {
        lo = hi = v;
      } else {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      sum += v;
      ++count;
    }
    if (count > 0) per[i] = DimensionStatistics{d.name, lo, hi, sum / static_cast<double>(count)};
  });
  for (auto& p : per) {
    if (p) s.dimensions.push_back(std::move(*p));
  }
  s.classification_counts = byte_counts(cloud, "classification");
  s.return_counts = byte_counts(cloud, "return_number");
  return s;
}

Result<PointCloudInfo> point_cloud_info(PointCloudReader& reader, bool statistics) {
  const LasHeader& h = reader.header();
  PointCloudInfo out;
  out.driver = reader.format();
  out.version = std::to_string(h.version[0]) + "." + std::to_string(h.version[1]);
  out.point_format = h.point_format;
  out.point_record_length = h.point_record_length;
  out.point_count = h.point_count;
  out.points_by_return.assign(h.points_by_return.begin(), h.points_by_return.end());
  out.bounds = {h.min[0], h.min[1], h.min[2], h.max[0], h.max[1], h.max[2]};
  out.scale = h.scale;
  out.offset = h.offset;
  const crs::SpatialRef& ref = reader.crs().crs;
  out.epsg = ref.epsg;
  out.crs_name = ref.name();
  out.crs_wkt = ref.to_wkt();
  out.vertical_epsg = reader.crs().vertical_epsg;
  out.vertical_crs = reader.crs().vertical_crs;
  out.system_identifier = h.system_identifier;
  out.generating_software = h.generating_software;
  out.creation = {h.creation_day, h.creation_year};
  out.file_source_id = h.file_source_id;
  out.global_encoding = h.global_encoding;
  out.guid = h.guid;
  for (const auto& [name, type] : reader.dimensions()) {
    out.dimensions.push_back({name, value_type_name(type), !las::is_standard_name(name)});
  }
  out.vlrs = describe(h.vlrs, false);
  out.evlrs = describe(h.evlrs, true);
  if (reader.is_copc()) {
    KX_ASSIGN_OR_RETURN(std::vector<CopcNode> nodes, reader.copc_nodes());
    CopcSummary c;
    if (const Copc* copc = reader.copc()) {
      c.center = copc->center;
      c.halfsize = copc->halfsize;
      c.spacing = copc->spacing;
      c.gpstime = copc->gpstime;
    }
    c.node_count = nodes.size();
    int64_t deepest = -1;
    for (const CopcNode& n : nodes) deepest = std::max<int64_t>(deepest, n.key.level);
    c.depth = static_cast<uint64_t>(deepest + 1);
    c.points_per_level.assign(c.depth, 0);
    for (const CopcNode& n : nodes) {
      if (n.key.level >= 0) c.points_per_level[n.key.level] += static_cast<uint64_t>(std::max(n.point_count, 0));
    }
    out.copc = std::move(c);
  }
  if (statistics) {
    KX_ASSIGN_OR_RETURN(PointCloud cloud, reader.read(PointReadOptions{}));
    out.statistics = point_statistics(cloud);
  }
  out.wgs84_bounds = wgs84_bounds(ref, h);
  return out;
}

std::string to_json(const PointCloudInfo& i, bool tagged) {
  std::string out = "{";
  if (tagged) {
    put_key(out, "type");
    put_string(out, "pointcloud");
    out += ',';
  }
  put_key(out, "driver");
  put_string(out, i.driver);
  out += ',';
  put_key(out, "version");
  put_string(out, i.version);
  out += ',';
  put_key(out, "point_format");
  put_uint(out, i.point_format);
  out += ',';
  put_key(out, "point_record_length");
  put_uint(out, i.point_record_length);
  out += ',';
  put_key(out, "point_count");
  put_uint(out, i.point_count);
  out += ',';
  put_key(out, "points_by_return");
  put_uints(out, i.points_by_return);
  out += ',';
  put_key(out, "bounds");
  put_numbers(out, i.bounds);
  out += ',';
  put_key(out, "wgs84_bounds");
  put_optional_numbers(out, i.wgs84_bounds);
  out += ',';
  put_key(out, "scale");
  put_numbers(out, i.scale);
  out += ',';
  put_key(out, "offset");
  put_numbers(out, i.offset);
  out += ',';
  put_key(out, "crs");
  out += '{';
  put_key(out, "epsg");
  put_optional_uint(out, i.epsg);
  out += ',';
  put_key(out, "name");
  put_optional_string(out, i.crs_name);
  out += ',';
  put_key(out, "wkt");
  put_optional_string(out, i.crs_wkt);
  out += "},";
  put_key(out, "vertical_epsg");
  put_optional_uint(out, i.vertical_epsg);
  out += ',';
  put_key(out, "vertical_crs");
  put_optional_string(out, i.vertical_crs);
  out += ',';
  put_key(out, "system_identifier");
  put_string(out, i.system_identifier);
  out += ',';
  put_key(out, "generating_software");
  put_string(out, i.generating_software);
  out += ',';
  put_key(out, "creation");
  put_uints(out, i.creation);
  out += ',';
  put_key(out, "file_source_id");
  put_uint(out, i.file_source_id);
  out += ',';
  put_key(out, "global_encoding");
  put_uint(out, i.global_encoding);
  out += ',';
  put_key(out, "guid");
  put_string(out, i.guid);
  out += ',';
  put_key(out, "dimensions");
  out += '[';
  for (size_t k = 0; k < i.dimensions.size(); ++k) {
    if (k) out += ',';
    out += '{';
    put_key(out, "name");
    put_string(out, i.dimensions[k].name);
    out += ',';
    put_key(out, "type");
    put_string(out, i.dimensions[k].type);
    out += ',';
    put_key(out, "extra");
    out += i.dimensions[k].extra ? "true" : "false";
    out += '}';
  }
  out += "],";
  put_key(out, "vlrs");
  put_vlrs(out, i.vlrs);
  out += ',';
  put_key(out, "evlrs");
  put_vlrs(out, i.evlrs);
  if (const auto& c = i.copc) {
    out += ',';
    put_key(out, "copc");
    out += '{';
    put_key(out, "center");
    put_numbers(out, c->center);
    out += ',';
    put_key(out, "halfsize");
    put_number(out, c->halfsize);
    out += ',';
    put_key(out, "spacing");
    put_number(out, c->spacing);
    out += ',';
    put_key(out, "gpstime");
    put_numbers(out, c->gpstime);
    out += ',';
    put_key(out, "node_count");
    put_uint(out, c->node_count);
    out += ',';
    put_key(out, "depth");
    put_uint(out, c->depth);
    out += ',';
    put_key(out, "points_per_level");
    put_uints(out, c->points_per_level);
    out += '}';
  }
  if (const auto& s = i.statistics) {
    out += ',';
    put_key(out, "statistics");
    out += '{';
    put_key(out, "classification_counts");
    put_uint_pairs(out, s->classification_counts);
    out += ',';
    put_key(out, "return_counts");
    put_uint_pairs(out, s->return_counts);
    out += ',';
    put_key(out, "dimensions");
    out += '[';
    for (size_t k = 0; k < s->dimensions.size(); ++k) {
      if (k) out += ',';
      const DimensionStatistics& d = s->dimensions[k];
      out += '{';
      put_key(out, "name");
      put_string(out, d.name);
      out += ',';
      put_key(out, "min");
      put_number(out, d.min);
      out += ',';
      put_key(out, "max");
      put_number(out, d.max);
      out += ',';
      put_key(out, "mean");
      put_number(out, d.mean);
      out += '}';
    }
    out += "]}";
  }
  out += '}';
  return out;
}

}  // namespace info

}  // namespace gorvex::pointcloud
