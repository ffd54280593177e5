#include "core/pointcloud/writer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "base/huge_pages.h"
#include "base/number_format.h"
#include "base/text.h"
#include "base/thread_pool.h"
#include "core/par.h"
#include "core/pointcloud/copc_writer.h"
#include "core/pointcloud/las_crs.h"
#include "core/pointcloud/laz/chunk_codec.h"
#include "core/pointcloud/laz/chunk_table.h"
#include "core/pointcloud/laz_codec.h"
#include "core/pointcloud/record_codec.h"
#include "core/pointcloud/record_layout.h"
#include "core/version.h"
#include "core/vfs.h"

namespace gorvex::pointcloud {

namespace {

// How many of extra[i], extra[i + 1], ... are the elements of one array
// Extra Byte: "{base}_0", "{base}_1" and maybe "{base}_2", one value type
// and description, with no "{base}_{next}" after them; 1 when extra[i] is
// no such run. Scale, offset and nodata flags must agree across the run,
// since the descriptor holds one set of option bits.
size_t array_run(const std::vector<const Dimension*>& extra, size_t i) {
  const std::string& first = extra[i]->name;
  if (first.size() < 3 || !first.ends_with("_0")) return 1;
  const std::string base = first.substr(0, first.size() - 2);
  size_t count = 1;
  while (count < 4 && i + count < extra.size()) {
    const Dimension* m = extra[i + count];
    if (m->name != base + "_" + std::to_string(count) || m->values.type() != extra[i]->values.type() ||
        m->description != extra[i]->description || m->nodata.has_value() != extra[i]->nodata.has_value() ||
        m->scale.has_value() != extra[i]->scale.has_value() || m->offset.has_value() != extra[i]->offset.has_value())
      break;
    ++count;
  }
  return count == 2 || count == 3 ? count : 1;
}

constexpr size_t kEncodeChunk = 65536;
constexpr uint32_t kLazChunkSize = 50000;
// The LASzip project's web address.
constexpr const char* kLaszipDescription = "https://laszip.org";

// A record the writer makes itself, or one without data, is not copied.
bool kept_record(const Vlr& v) {
  if (v.data.empty()) return false;
  if (v.user_id == "laszip encoded" && v.record_id == 22204) return false;
  if (v.user_id == "copc") return false;
  if (v.user_id == "LASF_Spec" && v.record_id == 4) return false;
  if (v.user_id == "LASF_Projection") {
    for (uint16_t id : {34735, 34736, 34737, 2111, 2112}) {
      if (v.record_id == id) return false;
    }
  }
  return true;
}

std::string number(double v) { return kxbase::format_shortest(v); }

void store_le64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Bounds and per-return counts of a run of encoded records: the stored
// integers' extremes (x = q × scale + offset is monotonic in q, scales being
// positive) and the return numbers.
struct Tally {
  std::array<int32_t, 3> qmin{}, qmax{};
  bool any = false;
  std::array<uint64_t, 16> returns{};
};

void tally_run(const uint8_t* records, size_t count, size_t stride, uint8_t format, Tally& t) {
  const uint8_t mask = format >= 6 ? 0x0F : 0x07;
  for (size_t j = 0; j < count; ++j) {
    const uint8_t* r = records + j * stride;
    int32_t q[3];
    std::memcpy(q, r, 12);
    if (!t.any) {
      t.qmin = t.qmax = {q[0], q[1], q[2]};
      t.any = true;
    } else {
      for (size_t a = 0; a < 3; ++a) {
        t.qmin[a] = std::min(t.qmin[a], q[a]);
        t.qmax[a] = std::max(t.qmax[a], q[a]);
      }
    }
    ++t.returns[r[14] & mask];
  }
}

}  // namespace

std::optional<PointFormat> point_format_for_path(std::string_view path) {
  const std::string name = kxbase::ascii_lower(vfs::Location::parse(path).file_name());
  if (name.size() >= 9 && name.ends_with(".copc.laz")) return PointFormat::COPC;
  if (name.size() < 4) return std::nullopt;
  if (name.ends_with(".laz")) return PointFormat::LAZ;
  if (name.ends_with(".las")) return PointFormat::LAS;
  return std::nullopt;
}

std::optional<PointFormat> point_format_from_name(std::string_view name) {
  const std::string l = kxbase::ascii_lower(std::string(name));
  if (l == "las") return PointFormat::LAS;
  if (l == "laz") return PointFormat::LAZ;
  if (l == "copc") return PointFormat::COPC;
  return std::nullopt;
}

namespace write {

uint8_t format_for(const PointCloud& cloud, uint8_t requested, bool copc) {
  std::vector<std::string_view> needed;
  for (const char* n : {"gps_time", "red", "nir", "wavepacket_index"}) {
    if (cloud.dim(n)) needed.push_back(n);
  }
  const auto fits = [&](uint8_t f) {
    const auto fields = las::standard_fields(f);
    return std::all_of(needed.begin(), needed.end(), [&](std::string_view n) {
      return std::any_of(fields.begin(), fields.end(), [&](const FieldSpec& s) { return s.name == n; });
    });
  };
  std::vector<uint8_t> candidates;
  if (copc) candidates = {6, 7, 8};
  else if (requested < 6 && !cloud.dim("nir")) candidates = {0, 1, 2, 3, 4, 5};
  else candidates = {6, 7, 8, 9, 10};
  if (std::find(candidates.begin(), candidates.end(), requested) != candidates.end() && fits(requested)) {
    return requested;
  }
  for (uint8_t c : candidates) {
    if (fits(c)) return c;
  }
  return copc ? 8 : 10;
}

PointCloud from_dimensions(std::vector<Dimension> dimensions, crs::SpatialRef ref) {
  PointCloud cloud;
  cloud.dimensions = std::move(dimensions);
  cloud.crs = std::move(ref);
  LasHeader& h = cloud.header;
  h.point_format = format_for(cloud, 6, false);
  h.point_record_length = las::core_record_length(h.point_format);
  const bool geographic = cloud.crs.is_geographic();
  h.scale = {geographic ? 1e-7 : 0.001, geographic ? 1e-7 : 0.001, 0.001};
  if (const auto b = cloud.bounds()) {
    const double k = geographic ? 1.0 : 1000.0;
    const auto floor_to = [](double v, double step) { return std::isfinite(v) ? std::floor(v / step) * step : 0.0; };
    h.offset = {floor_to((*b)[0], k), floor_to((*b)[1], k), floor_to((*b)[2], 1000.0)};
  }
  return cloud;
}

namespace {

// Everything decided before a byte of the file is made: the header (bounds
// and return counts still to come), the record layout and the sizes.
struct Plan {
  const PointCloud* cloud = nullptr;
  bool compressed = false;
  std::vector<LaszipItem> items;  // LAZ only
  LasHeader header;
  Layout layout;
  std::vector<uint8_t> evlr_bytes;
  uint64_t data_offset = 0;
  uint64_t points_end = 0;
  uint64_t total = 0;
  size_t max_return = 5;
  bool copc = false;
  copc_write::Limits limits;
};

// The standard dimensions of the cloud that no COPC point format (6, 7, 8)
// holds: the wave packet fields of formats 4, 5, 9 and 10. Written to COPC
// they would vanish, so such a cloud is refused instead.
std::vector<std::string> beyond_copc(const PointCloud& cloud) {
  std::vector<std::string> out;
  const auto holds = [](uint8_t f, std::string_view name) {
    const auto fields = las::standard_fields(f);
    return std::any_of(fields.begin(), fields.end(), [&](const FieldSpec& s) { return s.name == name; });
  };
  for (const Dimension& d : cloud.dimensions) {
    if (!las::is_standard_name(d.name)) continue;
    if (!holds(6, d.name) && !holds(7, d.name) && !holds(8, d.name) && holds(10, d.name)) out.push_back(d.name);
  }
  return out;
}

Result<Plan> plan_file(const PointCloud& cloud, PointFormat container, const PointWriteOptions& o) {
  const LasHeader& src = cloud.header;
  if (container == PointFormat::COPC) {
    if (const auto lost = beyond_copc(cloud); !lost.empty()) {
      std::string names;
      for (const std::string& n : lost) names += (names.empty() ? "" : ", ") + n;
      return kxbase::Err(Error::invalid_argument(
          "COPC files hold point formats 6, 7 and 8 only, which have no place for the dimensions " + names +
          " (point format " + std::to_string(src.point_format) + "): write .las or .laz to keep them"));
    }
  }
  uint8_t p;
  if (o.point_format) {
    p = *o.point_format;
    if (container == PointFormat::COPC && (p < 6 || p > 8)) {
      return kxbase::Err(
          Error::invalid_argument("COPC files use point formats 6, 7 or 8, not " + std::to_string(p)));
    }
    if (container != PointFormat::COPC && p > 10) {
      return kxbase::Err(Error::invalid_argument("unknown point format " + std::to_string(p)));
    }
  } else {
    p = format_for(cloud, src.point_format, container == PointFormat::COPC);
  }
  unsigned m = o.minor_version ? *o.minor_version : src.version[1];
  if (p == 4 || p == 5) m = std::max(m, 3u);
  if (p >= 6) m = std::max(m, 4u);
  if (container == PointFormat::COPC) m = 4;
  if (m > 4) return kxbase::Err(Error::invalid_argument("LAS 1." + std::to_string(m) + " is not supported (1.0 to 1.4)"));

  const size_t n = cloud.len();
  std::vector<const Dimension*> extra;
  for (const Dimension& d : cloud.dimensions) {
    if (d.values.size() != n) {
      return kxbase::Err(Error::invalid_argument("dimension '" + d.name + "' has " + std::to_string(d.values.size()) +
                                                 " values, the point cloud " + std::to_string(n)));
    }
    if (!las::is_standard_name(d.name)) extra.push_back(&d);
  }
  uint64_t record_length = las::core_record_length(p);
  for (const Dimension* d : extra) record_length += value_width(d->values.type());
  if (record_length > 65535) {
    return kxbase::Err(Error::invalid_argument("the extra dimensions make records of " + std::to_string(record_length) +
                                               " bytes, more than a LAS record holds (65535)"));
  }
  Plan plan;
  plan.cloud = &cloud;
  plan.layout = Layout::with_extra(p, extra);
  const Layout& layout = plan.layout;
  // Bit fields are narrower in some point formats than in others (5-bit
  // classes and 3-bit return numbers in formats 0-5): a value the chosen
  // format has no room for is refused, not saturated into another class.
  for (const FieldSpec& f : layout.fields) {
    if (f.field.kind != Field::Kind::Bits) continue;
    const Dimension* d = cloud.dim(f.name);
    if (!d) continue;
    const auto seen = d->values.min_max();
    if (!seen) continue;
    const double top = double((1u << f.field.width) - 1);
    if (seen->first < 0 || seen->second > top) {
      return kxbase::Err(Error::invalid_argument(
          "dimension '" + d->name + "' holds " + number(seen->first < 0 ? seen->first : seen->second) +
          ", outside the range 0 to " + number(top) + " of point format " + std::to_string(p)));
    }
  }

  // A standard dimension the point format has no field for would vanish
  // from the file without a word: refused, naming it (scan_angle and
  // scan_angle_rank are written into each other's field). One that holds
  // only zeros, what a reader of the format takes for it, loses nothing:
  // the 1.4 flags of a cloud written down to format 1, say.
  const auto has_field = [&](std::string_view name) {
    return std::any_of(layout.fields.begin(), layout.fields.end(), [&](const FieldSpec& f) { return f.name == name; });
  };
  std::string homeless;
  for (const Dimension& d : cloud.dimensions) {
    if (!las::is_standard_name(d.name) || has_field(d.name)) continue;
    if ((d.name == "scan_angle" && has_field("scan_angle_rank")) ||
        (d.name == "scan_angle_rank" && has_field("scan_angle")))
      continue;
    const auto seen = d.values.min_max();
    if (!seen || (seen->first == 0 && seen->second == 0)) continue;
    homeless += (homeless.empty() ? "" : ", ") + d.name;
  }
  if (!homeless.empty())
    return kxbase::Err(Error::invalid_argument("point format " + std::to_string(p) + " has no field for the dimensions " +
                                               homeless +
                                               ", which hold values other than 0: choose a point format that holds "
                                               "them, or drop them"));
  // Values past the range of their field's type are refused, not clamped
  // into other values: a scan angle rank (-128 to 127, one unit a degree),
  // also when it is made from a scan angle (0.006 degree units).
  for (const FieldSpec& f : layout.fields) {
    if (f.field.kind != Field::Kind::Standard) continue;
    const Dimension* d = cloud.dim(f.name);
    double unit = 1;
    if (!d && f.name == "scan_angle_rank" && (d = cloud.dim("scan_angle"))) unit = 0.006;
    if (!d || (unit == 1 && d->values.type() == f.value_type)) continue;
    double lo = 0, hi = 0;
    switch (f.value_type) {
      case ValueType::U8: hi = 255; break;
      case ValueType::I8: lo = -128, hi = 127; break;
      case ValueType::U16: hi = 65535; break;
      case ValueType::I16: lo = -32768, hi = 32767; break;
      default: continue;
    }
    const auto seen = d->values.min_max();
    if (!seen) continue;
    for (const double v : {seen->first, seen->second}) {
      const double stored = std::round(v * unit);
      if (stored < lo || stored > hi)
        return kxbase::Err(Error::invalid_argument(
            "dimension '" + d->name + "' holds " + number(v) +
            (unit != 1 ? ", a scan angle rank of " + number(stored) : std::string()) + ", outside the range " +
            number(lo) + " to " + number(hi) + " of the field " + f.name + " of point format " + std::to_string(p)));
    }
  }

  const std::array<double, 3> scale = o.scale.value_or(src.scale);
  if (!std::all_of(scale.begin(), scale.end(), [](double s) { return std::isfinite(s) && s > 0; })) {
    return kxbase::Err(Error::invalid_argument("invalid scale [" + number(scale[0]) + ", " + number(scale[1]) + ", " +
                                               number(scale[2]) + "]"));
  }
  const std::array<double, 3> offset = o.offset.value_or(src.offset);


  LasHeader& h = plan.header;
  auto [vlrs, wrote_wkt] = las_crs::crs_vlrs(cloud.crs, m >= 4, las_crs::vertical_of(cloud));
  h.vlrs = std::move(vlrs);
  if (!extra.empty()) {
    std::vector<uint8_t> descriptors;
    for (size_t i = 0; i < extra.size();) {
      // An array Extra Byte (2 or 3 elements) reads as the dimensions
      // name_0, name_1[, name_2]; written back, they form one array again,
      // as other readers expect it, not as separate scalars.
      const size_t count = array_run(extra, i);
      const Dimension* d = extra[i];
      ExtraBytes e;
      e.data_type = static_cast<uint8_t>(static_cast<uint8_t>(d->values.type()) + 1 + 10 * (count - 1));
      e.name = count == 1 ? d->name : d->name.substr(0, d->name.size() - 2);
      e.description = d->description;
      for (size_t k = 0; k < count; ++k) {
        const Dimension* m = extra[i + k];
        e.options |= static_cast<uint8_t>((m->nodata ? 1 : 0) | (m->scale ? 8 : 0) | (m->offset ? 16 : 0));
        e.no_data[k] = m->nodata.value_or(0);
        e.scale[k] = m->scale.value_or(e.options & 8 ? 1 : 0);
        e.offset[k] = m->offset.value_or(0);
      }
      const auto bytes = e.to_bytes();
      descriptors.insert(descriptors.end(), bytes.begin(), bytes.end());
      i += count;
    }
    h.vlrs.push_back(Vlr::make("LASF_Spec", 4, "Extra Bytes Record", std::move(descriptors)));
  }
  for (const Vlr& v : src.vlrs) {
    if (kept_record(v)) h.vlrs.push_back(v);
  }
  if (container == PointFormat::LAZ) {
    // The codec's record goes last: point-wise chunks for formats 0-5,
    // layered ones for 6-10, 50,000 points per chunk.
    const uint64_t extra_bytes = record_length - las::core_record_length(p);
    plan.items = laz::standard_items(p, static_cast<uint16_t>(extra_bytes));
    Result<void> usable = laz::check_items(laz::layered_items(plan.items) ? 3 : 2, plan.items);
    if (!usable.ok()) return kxbase::Err(Error::invalid_argument("LAZ: " + usable.error().text()));
    h.vlrs.push_back(Vlr::make("laszip encoded", 22204, kLaszipDescription,
                               laz::laszip_payload(plan.items, kLazChunkSize)));
    plan.compressed = true;
  }
  if (container == PointFormat::COPC) {
    // The COPC info and LASzip records are put first when the octree is built.
    plan.copc = true;
    if (o.node_capacity) plan.limits.capacity = std::max<uint64_t>(*o.node_capacity, 1);
    if (o.max_depth && *o.max_depth < 16) plan.limits.max_depth = *o.max_depth;
  }
  if (m >= 4) {
    for (const Vlr& v : src.evlrs) {
      if (kept_record(v)) h.evlrs.push_back(v);
    }
  }
  h.guid = src.guid;
  h.file_source_id = src.file_source_id;
  h.creation_day = src.creation_day;
  h.creation_year = src.creation_year;
  h.system_identifier = src.system_identifier.empty() ? "gorvex" : src.system_identifier;
  h.generating_software = std::string("gorvex ") + kVersion;
  h.version = {1, static_cast<uint8_t>(m)};
  h.header_size = las::header_size_for(1, static_cast<uint8_t>(m));
  h.point_format = p;
  h.point_record_length = layout.record_length;
  h.compressed = plan.compressed;
  h.global_encoding = static_cast<uint16_t>((wrote_wkt ? 16 : 0) | (src.global_encoding & 1));
  h.point_count = n;
  h.scale = scale;
  h.offset = offset;
  h.points_by_return.assign(m >= 4 ? 15 : 5, 0);
  h.min = h.max = {0, 0, 0};

  const uint64_t data_offset = h.data_offset();
  if (data_offset >= (uint64_t{1} << 32)) return kxbase::Err(Error::invalid_argument("too many VLRs"));
  h.offset_to_point_data = static_cast<uint32_t>(data_offset);
  KX_RETURN_IF_ERROR(h.write_evlrs(plan.evlr_bytes));
  const uint64_t len = layout.record_length;
  if (n > (std::numeric_limits<uint64_t>::max() - data_offset - plan.evlr_bytes.size()) / len) {
    return kxbase::Err(Error::invalid_argument("the point cloud is too large to encode"));
  }
  plan.data_offset = data_offset;
  plan.points_end = data_offset + n * len;
  plan.total = plan.points_end + plan.evlr_bytes.size();
  plan.max_return = m >= 4 ? 15 : 5;
  if (!h.evlrs.empty()) h.start_of_first_evlr = plan.points_end;
  return plan;
}

// Folds the tallies of the encoded runs into the header: the bounds a reader
// decodes from the stored integers and the per-return counts.
void apply_tallies(Plan& plan, const std::vector<Tally>& tallies) {
  LasHeader& h = plan.header;
  bool any = false;
  std::array<int32_t, 3> qmin{}, qmax{};
  for (const Tally& t : tallies) {
    if (!t.any) continue;
    for (size_t a = 0; a < 3; ++a) {
      qmin[a] = any ? std::min(qmin[a], t.qmin[a]) : t.qmin[a];
      qmax[a] = any ? std::max(qmax[a], t.qmax[a]) : t.qmax[a];
    }
    any = true;
    for (size_t r = 1; r <= plan.max_return; ++r) h.points_by_return[r - 1] += t.returns[r];
  }
  if (any) {
    for (size_t a = 0; a < 3; ++a) {
      h.min[a] = static_cast<double>(qmin[a]) * h.scale[a] + h.offset[a];
      h.max[a] = static_cast<double>(qmax[a]) * h.scale[a] + h.offset[a];
    }
  }
}

// Writes the whole file into `file` (plan.total bytes, contents unspecified
// on entry): records encoded chunk by chunk on the worker pool, then the
// header with the bounds and return counts of the stored records.
Result<void> encode_records(Plan& plan, uint8_t* records) {
  const PointCloud& cloud = *plan.cloud;
  LasHeader& h = plan.header;
  const size_t n = cloud.len();
  const uint64_t len = plan.layout.record_length;
  const uint8_t p = h.point_format;
  const Encoder encoder(plan.layout, cloud.dimensions, h.scale, h.offset);
  const size_t chunks = (n + kEncodeChunk - 1) / kEncodeChunk;
  std::vector<Tally> tallies(chunks);
  par::Failures failures;
  kxbase::global_pool().parallel_for(chunks, [&](size_t c) {
    const size_t first = c * kEncodeChunk;
    const size_t count = std::min(kEncodeChunk, n - first);
    std::memset(records + first * len, 0, count * len);
    Result<void> r = encoder.encode_run(first, count, records + first * len);
    if (!r.ok()) {
      failures.record(c, std::move(r).error());
      return;
    }
    tally_run(records + first * len, count, len, p, tallies[c]);
  });
  if (auto first = failures.take_first()) return kxbase::Err(std::move(first->second));
  apply_tallies(plan, tallies);
  return {};
}

Result<void> encode_into(Plan& plan, uint8_t* file) {
  KX_RETURN_IF_ERROR(encode_records(plan, file + plan.data_offset));
  std::vector<uint8_t> head;
  head.reserve(plan.data_offset);
  KX_RETURN_IF_ERROR(plan.header.write(head));
  std::memcpy(file, head.data(), head.size());
  if (!plan.evlr_bytes.empty()) std::memcpy(file + plan.points_end, plan.evlr_bytes.data(), plan.evlr_bytes.size());
  return {};
}

// Each LAZ chunk is encoded into records and compressed by one task of the
// worker pool, so no buffer of all records is ever made; the chunks go to
// `sink` in file order while later ones are still being compressed. The
// sizes, and so the header and the chunk table, are known only at the end:
// the pieces around the chunks are returned then.
struct LazFrame {
  std::vector<uint8_t> head;    // the header and VLRs
  std::vector<uint8_t> offset;  // the chunk table's offset
  std::vector<uint8_t> tail;    // the chunk table and the EVLRs
};

Result<LazFrame> encode_laz_chunks(Plan& plan, const laz::ChunkBytesSink& sink) {
  const PointCloud& cloud = *plan.cloud;
  LasHeader& h = plan.header;
  const uint64_t n = cloud.len();
  const uint64_t len = plan.layout.record_length;
  const uint8_t p = h.point_format;
  if (auto made = laz::ChunkEncoder::make(plan.items, laz::layered_items(plan.items)); !made.ok()) {
    return kxbase::Err(Error::invalid_argument("LAZ: " + made.error().text()));
  }
  const Encoder encoder(plan.layout, cloud.dimensions, h.scale, h.offset);
  const size_t chunks = static_cast<size_t>((n + kLazChunkSize - 1) / kLazChunkSize);
  std::vector<Tally> tallies(chunks);
  uint64_t points_bytes = 8;
  KX_ASSIGN_OR_RETURN(
      std::vector<laz::ChunkEntry> entries,
      laz::compress_chunks(
          kxbase::global_pool(), plan.items, kLazChunkSize, n, len,
          [&](size_t c, uint64_t first, uint64_t count, std::vector<uint8_t>& records) -> Result<const uint8_t*> {
            records.assign(count * len, 0);
            KX_RETURN_IF_ERROR(encoder.encode_run(first, count, records.data()));
            tally_run(records.data(), count, len, p, tallies[c]);
            return records.data();
          },
          [&](size_t c, std::vector<uint8_t>& bytes) -> Result<void> {
            points_bytes += bytes.size();
            return sink(c, bytes);
          }));
  apply_tallies(plan, tallies);
  LazFrame frame;
  frame.offset.resize(8);
  store_le64(frame.offset.data(), plan.data_offset + points_bytes);
  frame.tail = laz::chunk_table_bytes(entries, false);
  plan.points_end = plan.data_offset + points_bytes + frame.tail.size();
  if (!h.evlrs.empty()) h.start_of_first_evlr = plan.points_end;
  KX_RETURN_IF_ERROR(h.write(frame.head));
  if (frame.head.size() != plan.data_offset) {
    return kxbase::Err(Error::invalid_argument("the LAS header came out at " + std::to_string(frame.head.size()) +
                                       " bytes, not the planned " + std::to_string(plan.data_offset)));
  }
  frame.tail.insert(frame.tail.end(), plan.evlr_bytes.begin(), plan.evlr_bytes.end());
  return frame;
}

// A LAZ file in pieces, in file order: the header and VLRs, the chunk table
// offset, the chunks, the chunk table and the EVLRs.
struct LazPieces {
  std::vector<std::vector<uint8_t>> pieces;
  uint64_t size = 0;
};

Result<LazPieces> encode_laz_pieces(Plan& plan) {
  std::vector<std::vector<uint8_t>> chunks;
  KX_ASSIGN_OR_RETURN(LazFrame frame, encode_laz_chunks(plan, [&](size_t, std::vector<uint8_t>& bytes) -> Result<void> {
                        chunks.push_back(std::move(bytes));
                        return {};
                      }));
  LazPieces out;
  out.pieces.reserve(chunks.size() + 3);
  out.pieces.push_back(std::move(frame.head));
  out.pieces.push_back(std::move(frame.offset));
  for (auto& c : chunks) out.pieces.push_back(std::move(c));
  out.pieces.push_back(std::move(frame.tail));
  for (const auto& piece : out.pieces) out.size += piece.size();
  return out;
}

// A COPC file: the records are encoded whole, then the octree is built over
// them and every node compressed on its own.
Result<LazPieces> encode_copc_pieces(Plan& plan) {
  const uint64_t n = plan.cloud->len();
  const uint64_t len = plan.layout.record_length;
  Column<uint8_t> records(n * len);
  // The octree reads the records node by node, scattered over the buffer.
  kxbase::advise_huge_pages_if_free(records.data(), records.size());
  KX_RETURN_IF_ERROR(encode_records(plan, records.data()));
  LazPieces out;
  KX_ASSIGN_OR_RETURN(out.pieces, copc_write::build(plan.header, records.data(), n, plan.limits, kLaszipDescription));
  for (const auto& piece : out.pieces) out.size += piece.size();
  return out;
}

Result<Column<uint8_t>> encode_laz(Plan& plan) {
  KX_ASSIGN_OR_RETURN(LazPieces laz, plan.copc ? encode_copc_pieces(plan) : encode_laz_pieces(plan));
  Column<uint8_t> file(laz.size);
  uint64_t at = 0;
  for (const auto& piece : laz.pieces) {
    if (!piece.empty()) std::memcpy(file.data() + at, piece.data(), piece.size());
    at += piece.size();
  }
  return file;
}

Result<void> write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t w = ::write(fd, data, std::min<size_t>(size, size_t{1} << 30));
    if (w < 0) {
      if (errno == EINTR) continue;
      return kxbase::Err(Error(kxbase::IoError::last_os_error()));
    }
    data += w;
    size -= static_cast<size_t>(w);
  }
  return {};
}

Result<void> pwrite_all(int fd, const uint8_t* data, size_t size, uint64_t at) {
  while (size > 0) {
    const ssize_t w = ::pwrite(fd, data, std::min<size_t>(size, size_t{1} << 30), static_cast<off_t>(at));
    if (w < 0) {
      if (errno == EINTR) continue;
      return kxbase::Err(Error(kxbase::IoError::last_os_error()));
    }
    data += w;
    size -= static_cast<size_t>(w);
    at += static_cast<uint64_t>(w);
  }
  return {};
}

// A LAZ file into `fd`: each chunk is written as soon as the ones before it
// are, past the room left for the header and the chunk table offset, which
// are filled in at the end.
Result<void> write_laz(Plan& plan, int fd) {
  const uint64_t chunks_at = plan.data_offset + 8;
  if (::lseek(fd, static_cast<off_t>(chunks_at), SEEK_SET) < 0) {
    return kxbase::Err(Error(kxbase::IoError::last_os_error()));
  }
  KX_ASSIGN_OR_RETURN(LazFrame frame, encode_laz_chunks(plan, [&](size_t, std::vector<uint8_t>& bytes) {
                        return write_all(fd, bytes.data(), bytes.size());
                      }));
  KX_RETURN_IF_ERROR(write_all(fd, frame.tail.data(), frame.tail.size()));
  KX_RETURN_IF_ERROR(pwrite_all(fd, frame.head.data(), frame.head.size(), 0));
  return pwrite_all(fd, frame.offset.data(), frame.offset.size(), plan.data_offset);
}

// A COPC file into `fd`: each node's chunk is written at its place as soon
// as the ones before it are, while later nodes are still being compressed;
// the header, the chunk table offset, the table and the EVLRs at the end.
Result<void> write_copc(Plan& plan, int fd) {
  const uint64_t n = plan.cloud->len();
  const uint64_t len = plan.layout.record_length;
  Column<uint8_t> records(n * len);
  kxbase::advise_huge_pages_if_free(records.data(), records.size());
  KX_RETURN_IF_ERROR(encode_records(plan, records.data()));
  KX_ASSIGN_OR_RETURN(std::vector<std::vector<uint8_t>> segments,
                      copc_write::build(plan.header, records.data(), n, plan.limits, kLaszipDescription,
                                        [&](uint64_t at, std::vector<uint8_t>& bytes) {
                                          return pwrite_all(fd, bytes.data(), bytes.size(), at);
                                        }));
  const std::vector<uint8_t>& head = segments[0];
  const std::vector<uint8_t>& offset = segments[1];
  const std::vector<uint8_t>& table = segments[segments.size() - 2];
  const std::vector<uint8_t>& evlrs = segments[segments.size() - 1];
  uint64_t table_at = 0;
  for (int i = 0; i < 8; ++i) table_at |= static_cast<uint64_t>(offset[i]) << (8 * i);
  KX_RETURN_IF_ERROR(pwrite_all(fd, table.data(), table.size(), table_at));
  KX_RETURN_IF_ERROR(pwrite_all(fd, evlrs.data(), evlrs.size(), table_at + table.size()));
  KX_RETURN_IF_ERROR(pwrite_all(fd, offset.data(), offset.size(), head.size()));
  return pwrite_all(fd, head.data(), head.size(), 0);
}

// Maps a new file of `size` bytes for writing. Its blocks are reserved
// first, so that a full disk is an error here rather than a fault while
// the records are stored through the mapping.
class MappedOutput {
 public:
  static Result<MappedOutput> create(const std::string& path, uint64_t size) {
    const int fd = ::open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
    MappedOutput out(fd, size);
    if (size == 0) return out;
    if (const int err = ::posix_fallocate(fd, 0, static_cast<off_t>(size)); err != 0) {
      return kxbase::Err(Error(kxbase::IoError::from_errno(err)));
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
    out.data_ = static_cast<uint8_t*>(p);
    return out;
  }
  MappedOutput(MappedOutput&& o) noexcept
      : fd_(std::exchange(o.fd_, -1)), size_(o.size_), data_(std::exchange(o.data_, nullptr)) {}
  MappedOutput(const MappedOutput&) = delete;
  ~MappedOutput() {
    if (data_) ::munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
  }
  uint8_t* data() { return data_; }
  // Unmaps and closes, reporting a failure of either.
  Result<void> finish() {
    const bool unmapped = !data_ || ::munmap(std::exchange(data_, nullptr), size_) == 0;
    const int err = unmapped ? 0 : errno;
    const bool closed = ::close(std::exchange(fd_, -1)) == 0;
    if (!unmapped) return kxbase::Err(Error(kxbase::IoError::from_errno(err)));
    if (!closed) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
    return {};
  }

 private:
  MappedOutput(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  uint64_t size_;
  uint8_t* data_ = nullptr;
};

}  // namespace

Result<Column<uint8_t>> encode(const PointCloud& cloud, PointFormat container, const PointWriteOptions& o) {
  KX_ASSIGN_OR_RETURN(Plan plan, plan_file(cloud, container, o));
  if (plan.compressed || plan.copc) return encode_laz(plan);
  Column<uint8_t> file(plan.total);
  KX_RETURN_IF_ERROR(encode_into(plan, file.data()));
  return file;
}

Result<void> write_points(const PointCloud& cloud, std::string_view path, const PointWriteOptions& options) {
  const vfs::Location location = vfs::Location::parse(path);
  if (!location.is_local()) {
    return kxbase::Err(
        Error::unsupported("cannot write to '" + std::string(path) + "': only local outputs are supported"));
  }
  const std::optional<PointFormat> container = options.format ? options.format : point_format_for_path(path);
  if (!container) {
    return kxbase::Err(Error::invalid_argument("cannot tell the point cloud format of '" + std::string(path) +
                                               "': use .las, .laz or .copc.laz"));
  }
  KX_ASSIGN_OR_RETURN(Plan plan, plan_file(cloud, *container, options));
  const std::string target = location.local()->path;
  // The records are encoded straight into the new file's pages; a failure
  // removes the temporary sibling and leaves any file at the path as it was.
  Result<void> written = vfs::write_via_temp(target, [&](const std::string& temp) -> Result<void> {
    if (plan.compressed || plan.copc) {
      const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd < 0) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
      Result<void> w = plan.copc ? write_copc(plan, fd) : write_laz(plan, fd);
      const bool closed = ::close(fd) == 0;
      KX_RETURN_IF_ERROR(w);
      if (!closed) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
      return {};
    }
    KX_ASSIGN_OR_RETURN(MappedOutput out, MappedOutput::create(temp, plan.total));
    KX_RETURN_IF_ERROR(encode_into(plan, out.data()));
    return out.finish();
  });
  if (!written.ok()) {
    Error e = std::move(written).error();
    // Named once: the failures to start or finish the file name it already.
    if (const kxbase::IoError* io = e.io(); io && io->text().find("'" + target + "'") == std::string::npos)
      return kxbase::Err(Error(kxbase::IoError(io->kind(), "cannot write '" + std::string(path) + "': " + io->text())));
    return kxbase::Err(std::move(e));
  }
  return {};
}

Result<Column<uint8_t>> write_points_bytes(const PointCloud& cloud, std::string_view name,
                                           const PointWriteOptions& options) {
  const std::optional<PointFormat> container = options.format ? options.format : point_format_for_path(name);
  if (!container) {
    return kxbase::Err(Error::invalid_argument("cannot tell the point cloud format of '" + std::string(name) +
                                               "': use .las, .laz or .copc.laz"));
  }
  return encode(cloud, *container, options);
}

}  // namespace write

}  // namespace gorvex::pointcloud
