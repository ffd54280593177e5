#include "core/pointcloud/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/huge_pages.h"
#include "base/mapped_file.h"
#include "base/text.h"
#include "base/thread_pool.h"
#include "core/drivers/common/memory_limit.h"
#include "core/http/client.h"
#include "core/http/options.h"
#include "core/par.h"
#include "core/pointcloud/laz_codec.h"
#include "core/pointcloud/record_codec.h"
#include "core/range_reader.h"

namespace gorvex::pointcloud {

namespace {

constexpr uint64_t kBatch = 65536;
// Records decoded per task: a batch, or fewer for long records so that no
// task's buffer passes 8 MiB.
uint64_t chunk_records(uint64_t record_length) {
  return std::clamp<uint64_t>((uint64_t{8} << 20) / std::max<uint64_t>(record_length, 1), 1, kBatch);
}
constexpr uint64_t kMaxCapacity = 268435456;
// Batches decoded per round when a filter decides the output positions: the
// round's columns are then appended in order, so memory stays bounded.
constexpr size_t kBatchesPerRound = 32;

bool first_vlr_is_copc(const LasHeader& h) {
  return !h.vlrs.empty() && h.vlrs[0].user_id == "copc" && h.vlrs[0].record_id == 1;
}

// The kept global indices of [s, s + n): every one, or the multiples of k.
void kept_in_batch(uint64_t s, uint64_t n, uint64_t k, std::vector<uint32_t>& out) {
  out.clear();
  uint64_t g = k <= 1 ? s : (s + k - 1) / k * k;
  const uint64_t step = k <= 1 ? 1 : k;
  for (; g < s + n; g += step) out.push_back(static_cast<uint32_t>(g - s));
}

Result<PointCloudReader> open_local(const std::string& shown, const std::string& path, std::string name,
                                    std::optional<vfs::LocalPath> local, bool annotate) {
  // Opened here so that the file's identity is that of the descriptor read:
  // a read may later map the file by its name, and must find the same one.
  std::optional<std::pair<uint64_t, uint64_t>> id;
  Result<std::shared_ptr<ByteSource>> bytes = kxbase::Err(Error::invalid_argument(""));
  if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) id.emplace(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
    bytes = fd_source(fd);
  } else {
    bytes = file_source(path);  // says why it cannot be opened
  }
  if (!bytes.ok()) {
    Error e = std::move(bytes).error();
    if (annotate && e.io()) {
      const kxbase::IoError* io = e.io();
      return kxbase::Err(Error(kxbase::IoError(io->kind(), "'" + shown + "': " + io->text())));
    }
    return kxbase::Err(std::move(e));
  }
  Source source(Source::Kind::File, std::move(bytes).value());
  if (id) source.set_file_id(id->first, id->second);
  KX_ASSIGN_OR_RETURN(LasHeader header, LasHeader::read(source));
  return PointCloudReader::make(std::move(source), std::move(header), std::move(name), std::move(local));
}

}  // namespace

Result<PointCloudReader> PointCloudReader::make(Source source, LasHeader header, std::string name,
                                                std::optional<vfs::LocalPath> local) {
  std::optional<Copc> copc;
  if (first_vlr_is_copc(header)) {
    KX_ASSIGN_OR_RETURN(Copc opened, Copc::open(source, header));
    copc = std::move(opened);
  }
  Layout layout = Layout::from_header(header);
  LasCrs crs = las_crs::header_crs(header);
  return PointCloudReader(std::move(source), std::move(header), std::move(layout), std::move(copc), std::move(crs),
                          std::move(name), std::move(local));
}

bool PointCloudReader::is_copc() const { return first_vlr_is_copc(header_); }

std::string PointCloudReader::format() const {
  if (is_copc()) return "COPC";
  return header_.compressed ? "LAZ" : "LAS";
}

std::vector<std::pair<std::string, ValueType>> PointCloudReader::dimensions() const {
  std::vector<std::pair<std::string, ValueType>> out;
  for (const FieldSpec& f : layout_.fields) out.emplace_back(f.name, f.value_type);
  return out;
}

Result<std::vector<CopcNode>> PointCloudReader::copc_nodes() {
  if (!copc_) return std::vector<CopcNode>{};
  return copc_->all_nodes(source_);
}

Error PointCloudReader::records_end_early(uint64_t batch_start, const std::string& inner) const {
  return Error::invalid_data(name_ + ": point " + std::to_string(batch_start) + " of " +
                             std::to_string(header_.point_count) + ": " + inner);
}

Result<PointCloud> PointCloudReader::read(const PointReadOptions& options) {
  const uint64_t n = header_.point_count;
  uint64_t k = 1;
  if (options.max_points && *options.max_points > 0 && n > *options.max_points) {
    k = (n + *options.max_points - 1) / *options.max_points;
  }
  Result<std::vector<Dimension>> dims =
      copc_ ? copc_->read(source_, header_, layout_, options)
            : (header_.compressed ? read_compressed(options, k) : read_uncompressed(options, k));
  if (!dims.ok()) return kxbase::Err(std::move(dims).error());
  PointCloud cloud;
  cloud.header = header_;
  cloud.dimensions = std::move(dims).value();
  cloud.crs = crs_.crs;
  cloud.vertical_epsg = crs_.vertical_epsg;
  cloud.vertical_crs = crs_.vertical_crs;
  cloud.vertical_wkt = crs_.vertical_wkt;
  return cloud;
}

Result<std::vector<Dimension>> PointCloudReader::read_uncompressed(const PointReadOptions& options, uint64_t k) {
  const uint64_t n = header_.point_count;
  const uint64_t len = header_.point_record_length;
  const uint64_t start = header_.offset_to_point_data;
  KX_RETURN_IF_ERROR(source_.seek_to(start));
  // The point count comes from the header: check it against the file before
  // sizing anything by it. A short file fails where a batch-by-batch read
  // would first meet its end.
  const uint64_t size = source_.size();
  const uint64_t available = size > start ? (size - start) / len : 0;
  if (n > available) {
    return kxbase::Err(records_end_early(available / kBatch * kBatch,
                                         "the point records end early: failed to fill whole buffer"));
  }
  const PointFilter filter = options.filter();
  const bool filtering = filter.has_criterion();
  const uint64_t kept = k <= 1 ? n : (n + k - 1) / k;
  Columns columns(layout_.fields, filtering ? std::min<uint64_t>(kBatch, kept) : std::min(kept, kMaxCapacity));
  const uint64_t chunk = chunk_records(len);
  const uint64_t batches = (n + chunk - 1) / chunk;
  const ByteSource& bytes = *source_.bytes();
  const auto& scale = header_.scale;
  const auto& offset = header_.offset;
  const uint8_t format = header_.point_format;
  par::Failures failures;

  if (!filtering) {
    columns.resize(kept);
    // A local file's records are decoded where they lie in a mapping of it:
    // reading them into a buffer first copied the whole file once more,
    // which took twice as long as decoding. Each batch's pages leave the
    // resident set once decoded. The path must still name the file that was
    // opened (the same device, inode and size), else the open file is read;
    // a file truncated meanwhile reads as zeros, which the watch turns into
    // an error.
    std::optional<std::shared_ptr<const kxbase::MappedFile>> mapping;
    std::optional<kxbase::MappingWatch> watch;
    if (local_ && source_.kind() == Source::Kind::File && source_.file_id()) {
      watch.emplace(local_->path);
      mapping = kxbase::MappedFile::open(local_->path);
      if (mapping && (std::pair((*mapping)->device(), (*mapping)->inode()) != *source_.file_id() ||
                      (*mapping)->bytes().size() != size))
        mapping.reset();
    }
    kxbase::global_pool().parallel_for(batches, [&](size_t b) {
      const uint64_t s = b * chunk;
      const uint64_t count = std::min(chunk, n - s);
      thread_local std::vector<uint8_t> buffer;
      thread_local std::vector<uint32_t> indices;
      const uint8_t* records;
      if (mapping) {
        records = (*mapping)->bytes().data() + start + s * len;
        // The batch's pages in one call, not one fault per few pages.
        kxbase::prefault_for_read(records, static_cast<size_t>(count * len));
      } else {
        buffer.resize(count * len);
        Result<void> r = bytes.read_exact_at(start + s * len, buffer);
        if (!r.ok()) {
          failures.record(b, records_end_early(s, "the point records end early: " + r.error().text()));
          return;
        }
        records = buffer.data();
      }
      if (k <= 1) {
        columns.decode_at(s, records, len, count, {}, scale, offset);
      } else {
        kept_in_batch(s, count, k, indices);
        if (!indices.empty()) {
          columns.decode_at((s + indices[0]) / k, records, len, indices.size(), indices, scale, offset);
        }
      }
      if (mapping) (*mapping)->release({records, static_cast<size_t>(count * len)});
    });
    if (auto first = failures.take_first()) return kxbase::Err(std::move(first->second));
    if (watch && watch->faulted())
      return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::UnexpectedEof,
                                               "'" + name_ + "' was truncated while it was read")));
  } else {
    std::vector<Columns> parts;
    for (uint64_t round = 0; round < batches; round += kBatchesPerRound) {
      const size_t in_round = static_cast<size_t>(std::min<uint64_t>(kBatchesPerRound, batches - round));
      parts.clear();
      for (size_t i = 0; i < in_round; ++i) parts.emplace_back(layout_.fields, 0);
      kxbase::global_pool().parallel_for(in_round, [&](size_t i) {
        const uint64_t b = round + i;
        const uint64_t s = b * chunk;
        const uint64_t count = std::min(chunk, n - s);
        thread_local std::vector<uint8_t> buffer;
        thread_local std::vector<uint32_t> indices;
        buffer.resize(count * len);
        Result<void> r = bytes.read_exact_at(start + s * len, buffer);
        if (!r.ok()) {
          failures.record(b, records_end_early(s, "the point records end early: " + r.error().text()));
          return;
        }
        kept_in_batch(s, count, k, indices);
        size_t w = 0;
        for (uint32_t j : indices) {
          if (filter.keeps(las::record_core(buffer.data() + j * len, format, scale, offset))) indices[w++] = j;
        }
        indices.resize(w);
        parts[i].append(buffer.data(), len, indices, scale, offset);
      });
      if (auto first = failures.take_first()) return kxbase::Err(std::move(first->second));
      for (Columns& p : parts) columns.append_columns(std::move(p));
    }
  }
  KX_RETURN_IF_ERROR(source_.seek_to(start + n * len));
  return std::move(columns).into_dimensions();
}

Result<std::vector<Dimension>> PointCloudReader::read_compressed(const PointReadOptions& options, uint64_t k) {
  const LasHeader& h = header_;
  const Vlr* laszip = nullptr;
  for (const auto* list : {&h.vlrs, &h.evlrs}) {
    for (const Vlr& v : *list) {
      if (!laszip && v.user_id == "laszip encoded" && v.record_id == 22204) laszip = &v;
    }
  }
  if (!laszip) return kxbase::Err(Error::invalid_data("the points are compressed but there is no LASzip record"));
  KX_ASSIGN_OR_RETURN(LaszipRecord record, read::laz_vlr(laszip->data));
  KX_RETURN_IF_ERROR(source_.seek_to(h.offset_to_point_data));
  auto opened = laz::open_decompressor(source_, record, h.point_count);
  if (!opened.ok()) return kxbase::Err(Error::invalid_data("LAZ: " + opened.error().text()));
  std::unique_ptr<laz::RecordDecompressor> dec = std::move(opened).value();
  const uint64_t n = h.point_count;
  const uint64_t len = h.point_record_length;
  const uint64_t r = dec->record_size();
  if (r == 0) return kxbase::Err(Error::invalid_data("LAZ: the LASzip record describes records of 0 bytes"));
  const PointFilter filter = options.filter();
  const uint64_t kept = k <= 1 ? n : (n + k - 1) / k;
  const bool filtering = filter.has_criterion();
  // Compressed sizes say little about the point count, so the header's word
  // alone never makes rows: they are added as records are decompressed. An
  // unfiltered read reserves room for all of them at once where it would fit
  // in half the machine's memory: only address space until rows are written,
  // and the columns then never grow by copying (one copy of every column,
  // and twice its pages faulted in). A larger count, or a filter that keeps
  // an unknown share, grows from one batch.
  const uint64_t chunk = chunk_records(len);
  uint64_t row_bytes = 0;
  for (const FieldSpec& f : layout_.fields) row_bytes += value_width(f.value_type);
  const bool room_for_all = !filtering && drivers::common::fits_in_memory(kept, 2 * row_bytes);
  Columns columns(layout_.fields, room_for_all ? kept : std::min(kept, chunk));
  // Without a filter the records of a round are decoded into their rows on
  // the worker pool while the decompressor works ahead on the next chunks.
  // Rows are added only for records actually decompressed, never on the
  // header's word alone.
  if (!filtering && len == r) {
    // Each worker decodes a chunk and turns its records into their rows at
    // once; rows are added a group of chunks at a time, for records about to
    // be decoded.
    uint64_t rows = 0;
    auto grow = [&](uint64_t end) {
      const uint64_t want = k <= 1 ? end : (end + k - 1) / k;
      if (want > rows) {
        columns.resize(want);
        rows = want;
      }
    };
    auto sink = [&](uint64_t s, const uint8_t* records, uint64_t count) {
      for (uint64_t b = 0; b < count; b += chunk) {
        const uint64_t m = std::min(chunk, count - b);
        if (k <= 1) {
          columns.decode_at(s + b, records + b * len, len, m, {}, h.scale, h.offset);
          continue;
        }
        thread_local std::vector<uint32_t> kept_rows;
        kept_in_batch(s + b, m, k, kept_rows);
        if (!kept_rows.empty()) {
          columns.decode_at((s + b + kept_rows[0]) / k, records + b * len, len, kept_rows.size(), kept_rows,
                            h.scale, h.offset);
        }
      }
    };
    uint64_t failed_at = 0;
    Result<uint64_t> got = dec->decode_runs(n, grow, sink, failed_at);
    if (!got.ok()) return kxbase::Err(records_end_early(failed_at / chunk * chunk, "LAZ: " + got.error().text()));
    return std::move(columns).into_dimensions();
  }
  const uint64_t per_round = filtering ? 1 : 8;
  std::vector<uint8_t> buffer(len * chunk * per_round, 0);
  std::vector<uint32_t> indices;
  for (uint64_t s0 = 0; s0 < n; s0 += chunk * per_round) {
    const uint64_t round_end = std::min(n, s0 + chunk * per_round);
    for (uint64_t s = s0; s < round_end; s += chunk) {
      const uint64_t count = std::min(chunk, round_end - s);
      const uint64_t records = count * len / r;
      Result<void> got = dec->next_many(buffer.data() + (s - s0) * len, records);
      if (!got.ok()) return kxbase::Err(records_end_early(s, "LAZ: " + got.error().text()));
    }
    if (!filtering) {
      columns.resize(k <= 1 ? round_end : (round_end + k - 1) / k);
      const size_t batches = static_cast<size_t>((round_end - s0 + chunk - 1) / chunk);
      kxbase::global_pool().parallel_for(batches, [&](size_t b) {
        const uint64_t s = s0 + b * chunk;
        const uint64_t count = std::min(chunk, round_end - s);
        const uint8_t* records = buffer.data() + (s - s0) * len;
        if (k <= 1) {
          columns.decode_at(s, records, len, count, {}, h.scale, h.offset);
          return;
        }
        thread_local std::vector<uint32_t> kept_rows;
        kept_in_batch(s, count, k, kept_rows);
        if (!kept_rows.empty()) {
          columns.decode_at((s + kept_rows[0]) / k, records, len, kept_rows.size(), kept_rows, h.scale, h.offset);
        }
      });
      continue;
    }
    const uint64_t count = round_end - s0;
    kept_in_batch(s0, count, k, indices);
    size_t w = 0;
    for (uint32_t j : indices) {
      if (filter.keeps(las::record_core(buffer.data() + j * len, h.point_format, h.scale, h.offset))) indices[w++] = j;
    }
    indices.resize(w);
    columns.append(buffer.data(), len, indices, h.scale, h.offset);
  }
  return std::move(columns).into_dimensions();
}

namespace read {

Result<PointCloudReader> open_points(std::string_view path) {
  const vfs::Location location = vfs::Location::parse(path);
  std::string name = location.file_name();
  if (location.is_local() || location.is_zip()) {
    KX_ASSIGN_OR_RETURN(vfs::LocalPath local, vfs::resolve_location(vfs::Location::parse(path)));
    const std::string resolved = local.path;
    return open_local(std::string(path), resolved, std::move(name), std::move(local), true);
  }
  // A remote file: its header comes through range requests first, so that
  // a cloud-optimised file can later be read in place. Everything else is
  // downloaded once and read locally.
  const http::Remote remote = location.http() ? http::Remote::http(location.http()->url)
                                              : http::Remote::s3(location.s3()->bucket, location.s3()->key);
  KX_ASSIGN_OR_RETURN(http::RangeReader range, http::RangeReader::open_with(remote, http::HttpOptions::from_env()));
  Source probe(Source::Kind::Ranged, range.as_source());
  KX_ASSIGN_OR_RETURN(LasHeader header, LasHeader::read(probe));
  if (first_vlr_is_copc(header)) {
    // A cloud-optimised file is read in place through range requests.
    return PointCloudReader::make(std::move(probe), std::move(header), std::move(name), std::nullopt);
  }
  KX_ASSIGN_OR_RETURN(vfs::LocalPath local, vfs::resolve_location(vfs::Location::parse(path)));
  const std::string resolved = local.path;
  return open_local(std::string(path), resolved, std::move(name), std::move(local), false);
}

Result<PointCloudReader> open_points_bytes(std::vector<uint8_t> bytes, std::string name) {
  Source source = Source::memory(std::move(bytes));
  KX_ASSIGN_OR_RETURN(LasHeader header, LasHeader::read(source));
  return PointCloudReader::make(std::move(source), std::move(header), std::move(name), std::nullopt);
}

}  // namespace read

Result<PointCloud> read_points(std::string_view path, const PointReadOptions& options) {
  KX_ASSIGN_OR_RETURN(PointCloudReader reader, read::open_points(path));
  return reader.read(options);
}

bool is_point_cloud_path(std::string_view path) {
  std::string name = kxbase::ascii_lower(vfs::Location::parse(path).file_name());
  if (const size_t cut = name.find_first_of("?#"); cut != std::string::npos) name.resize(cut);
  return name.size() >= 4 && (name.ends_with(".las") || name.ends_with(".laz"));
}

}  // namespace gorvex::pointcloud
