#include "core/pointcloud/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/number_format.h"
#include "base/thread_pool.h"
#include "core/par.h"
#include "core/pointcloud/las_crs.h"
#include "core/pointcloud/record_codec.h"
#include "core/pointcloud/record_layout.h"
#include "core/version.h"
#include "core/vfs.h"

namespace gorvex::pointcloud {

namespace {

constexpr size_t kEncodeChunk = 65536;

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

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

// Bounds and per-return counts of a run of encoded records.
struct Tally {
  std::array<double, 3> min{}, max{};
  bool any = false;
  std::array<uint64_t, 15> returns{};
};

void tally_run(const uint8_t* records, size_t count, size_t stride, uint8_t format, const LasHeader& h,
               size_t max_return, Tally& t) {
  for (size_t j = 0; j < count; ++j) {
    const RecordCore c = las::record_core(records + j * stride, format, h.scale, h.offset);
    const double v[3] = {c.x, c.y, c.z};
    for (size_t a = 0; a < 3; ++a) {
      if (std::isnan(v[a])) continue;
      if (!t.any) {
        t.min[a] = t.max[a] = v[a];
      } else {
        t.min[a] = std::min(t.min[a], v[a]);
        t.max[a] = std::max(t.max[a], v[a]);
      }
    }
    t.any = true;
    if (c.return_number >= 1 && c.return_number <= max_return) ++t.returns[c.return_number - 1];
  }
}

// Writes the bytes at offset 0 of a new file, in parallel pieces: copying a
// large file into the page cache is then spread over the workers.
Result<void> write_all(int fd, const uint8_t* data, size_t size) {
  constexpr size_t kPiece = size_t{16} << 20;
  const size_t pieces = (size + kPiece - 1) / kPiece;
  par::Failures failures;
  kxbase::global_pool().parallel_for(pieces, [&](size_t i) {
    size_t done = i * kPiece;
    const size_t end = std::min(size, done + kPiece);
    while (done < end) {
      const ssize_t w = ::pwrite(fd, data + done, end - done, static_cast<off_t>(done));
      if (w < 0) {
        if (errno == EINTR) continue;
        failures.record(i, Error(kxbase::IoError::last_os_error()));
        return;
      }
      if (w == 0) {
        failures.record(i, Error(kxbase::IoError(kxbase::IoErrorKind::WriteZero, "failed to write whole buffer")));
        return;
      }
      done += static_cast<size_t>(w);
    }
  });
  if (auto first = failures.take_first()) return kxbase::Err(std::move(first->second));
  return {};
}

}  // namespace

std::optional<PointFormat> point_format_for_path(std::string_view path) {
  const std::string name = lower_ascii(vfs::Location::parse(path).file_name());
  if (name.size() >= 9 && name.ends_with(".copc.laz")) return PointFormat::COPC;
  if (name.size() < 4) return std::nullopt;
  if (name.ends_with(".laz")) return PointFormat::LAZ;
  if (name.ends_with(".las")) return PointFormat::LAS;
  return std::nullopt;
}

std::optional<PointFormat> point_format_from_name(std::string_view name) {
  const std::string l = lower_ascii(std::string(name));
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

Result<Column<uint8_t>> encode(const PointCloud& cloud, PointFormat container, const PointWriteOptions& o) {
  const LasHeader& src = cloud.header;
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
  const Layout layout = Layout::with_extra(p, extra);

  const std::array<double, 3> scale = o.scale.value_or(src.scale);
  if (!std::all_of(scale.begin(), scale.end(), [](double s) { return std::isfinite(s) && s > 0; })) {
    return kxbase::Err(Error::invalid_argument("invalid scale [" + number(scale[0]) + ", " + number(scale[1]) + ", " +
                                               number(scale[2]) + "]"));
  }
  const std::array<double, 3> offset = o.offset.value_or(src.offset);

  if (container == PointFormat::LAZ) return kxbase::Err(Error::unsupported("writing LAZ files is not supported yet"));
  if (container == PointFormat::COPC) return kxbase::Err(Error::unsupported("writing COPC files is not supported yet"));

  LasHeader h;
  auto [vlrs, wrote_wkt] = las_crs::crs_vlrs(cloud.crs, m >= 4);
  h.vlrs = std::move(vlrs);
  if (!extra.empty()) {
    std::vector<uint8_t> descriptors;
    for (const Dimension* d : extra) {
      ExtraBytes e;
      e.data_type = static_cast<uint8_t>(static_cast<uint8_t>(d->values.type()) + 1);
      e.options = static_cast<uint8_t>((d->nodata ? 1 : 0) | (d->scale ? 8 : 0) | (d->offset ? 16 : 0));
      e.name = d->name;
      e.description = d->description;
      e.no_data[0] = d->nodata.value_or(0);
      e.scale[0] = d->scale.value_or(0);
      e.offset[0] = d->offset.value_or(0);
      const auto bytes = e.to_bytes();
      descriptors.insert(descriptors.end(), bytes.begin(), bytes.end());
    }
    h.vlrs.push_back(Vlr::make("LASF_Spec", 4, "Extra Bytes Record", std::move(descriptors)));
  }
  for (const Vlr& v : src.vlrs) {
    if (kept_record(v)) h.vlrs.push_back(v);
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
  h.compressed = false;
  h.global_encoding = static_cast<uint16_t>((wrote_wkt ? 16 : 0) | (src.global_encoding & 1));
  h.point_count = n;
  h.scale = scale;
  h.offset = offset;
  h.points_by_return.assign(m >= 4 ? 15 : 5, 0);
  h.min = h.max = {0, 0, 0};

  const uint64_t data_offset = h.data_offset();
  if (data_offset >= (uint64_t{1} << 32)) return kxbase::Err(Error::invalid_argument("too many VLRs"));
  h.offset_to_point_data = static_cast<uint32_t>(data_offset);
  std::vector<uint8_t> evlr_bytes;
  KX_RETURN_IF_ERROR(h.write_evlrs(evlr_bytes));

  const uint64_t len = layout.record_length;
  if (n > (std::numeric_limits<uint64_t>::max() - data_offset - evlr_bytes.size()) / len) {
    return kxbase::Err(Error::invalid_argument("the point cloud is too large to encode"));
  }
  const uint64_t points_end = data_offset + n * len;
  // Every byte is written below: the header here, each chunk's records by
  // its task (zeroed first, in parallel), the EVLRs at the end.
  Column<uint8_t> file(points_end + evlr_bytes.size());
  uint8_t* records = file.data() + data_offset;

  const Encoder encoder(layout, cloud.dimensions, scale, offset);
  const size_t max_return = m >= 4 ? 15 : 5;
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
    tally_run(records + first * len, count, len, p, h, max_return, tallies[c]);
  });
  if (auto first = failures.take_first()) return kxbase::Err(std::move(first->second));
  bool any = false;
  for (const Tally& t : tallies) {
    if (!t.any) continue;
    for (size_t a = 0; a < 3; ++a) {
      h.min[a] = any ? std::min(h.min[a], t.min[a]) : t.min[a];
      h.max[a] = any ? std::max(h.max[a], t.max[a]) : t.max[a];
    }
    any = true;
    for (size_t r = 0; r < max_return; ++r) h.points_by_return[r] += t.returns[r];
  }
  if (!h.evlrs.empty()) h.start_of_first_evlr = points_end;

  std::vector<uint8_t> head;
  head.reserve(data_offset);
  KX_RETURN_IF_ERROR(h.write(head));
  std::memcpy(file.data(), head.data(), head.size());
  if (!evlr_bytes.empty()) std::memcpy(file.data() + points_end, evlr_bytes.data(), evlr_bytes.size());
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
  KX_ASSIGN_OR_RETURN(Column<uint8_t> bytes, encode(cloud, *container, options));
  const std::string target = location.local()->path;
  Result<void> written = vfs::write_via_temp(target, [&](const std::string& temp) -> Result<void> {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
    Result<void> r = write_all(fd, bytes.data(), bytes.size());
    if (::close(fd) != 0 && r.ok()) r = kxbase::Err(Error(kxbase::IoError::last_os_error()));
    return r;
  });
  if (!written.ok()) {
    Error e = std::move(written).error();
    if (const kxbase::IoError* io = e.io()) {
      return kxbase::Err(Error(kxbase::IoError(io->kind(), "'" + std::string(path) + "': " + io->text())));
    }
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
