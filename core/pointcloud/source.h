// The byte source every point-cloud reader reads from (a local file, bytes in
// memory or a remote file behind the HTTP range reader) with a read position,
// and the options of a point read.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/byte_source.h"
#include "core/error.h"
#include "core/pointcloud/filter.h"

namespace gorvex::pointcloud {

class Source {
 public:
  enum class Kind : uint8_t { File, Memory, Ranged };
  enum class Whence : uint8_t { Start, End, Current };

  Source(Kind kind, std::shared_ptr<ByteSource> bytes) : kind_(kind), bytes_(std::move(bytes)) {}
  static Source memory(std::vector<uint8_t> bytes) { return Source(Kind::Memory, memory_source(std::move(bytes))); }

  Kind kind() const { return kind_; }
  uint64_t size() const { return bytes_->size(); }
  uint64_t position() const { return position_; }
  const std::shared_ptr<ByteSource>& bytes() const { return bytes_; }
  // A local file's device and inode numbers, as opened.
  std::optional<std::pair<uint64_t, uint64_t>> file_id() const { return file_id_; }
  void set_file_id(uint64_t dev, uint64_t ino) { file_id_.emplace(dev, ino); }

  // Up to out.size() bytes at the position, advancing it; 0 at the end.
  Result<size_t> read(std::span<uint8_t> out);
  // Exactly out.size() bytes, else the unexpected-end I/O error.
  Result<void> read_exact(std::span<uint8_t> out);
  // Fills out until complete or the data ends; returns the count read.
  Result<size_t> read_full(std::span<uint8_t> out);
  // Invalid-input I/O error for a negative or overflowing result.
  Result<uint64_t> seek(Whence whence, int64_t offset);
  Result<uint64_t> seek_to(uint64_t position) { return seek(Whence::Start, static_cast<int64_t>(position)); }
  // Exactly n bytes at offset (the length checked against the data first).
  Result<std::vector<uint8_t>> read_at(uint64_t offset, uint64_t n);

 private:
  Kind kind_;
  std::shared_ptr<ByteSource> bytes_;
  uint64_t position_ = 0;
  std::optional<std::pair<uint64_t, uint64_t>> file_id_;
};

// What a point read applies; unset fields apply nothing.
struct PointReadOptions {
  std::optional<std::array<double, 4>> bounds;  // min x, min y, max x, max y
  std::optional<std::array<double, 2>> z_range;
  std::vector<uint8_t> classes;
  std::vector<ReturnKind> returns;
  std::optional<double> resolution;  // COPC only
  std::optional<uint64_t> max_points;
  std::optional<uint32_t> max_level;  // COPC only

  PointFilter filter() const { return PointFilter{bounds, z_range, classes, returns}; }
  bool filtering() const { return filter().has_criterion(); }
};

// The LASzip record ("laszip encoded" / 22204) as the point codec reads it.
struct LaszipItem {
  uint16_t type = 0;
  uint16_t size = 0;
  uint16_t version = 0;
};
struct LaszipRecord {
  uint16_t compressor = 0;  // 1 point-wise, 2 point-wise chunked, 3 layered chunked
  uint16_t coder = 0;
  uint8_t version_major = 0;
  uint8_t version_minor = 0;
  uint16_t version_revision = 0;
  uint32_t options = 0;
  uint32_t chunk_size = 0;
  int64_t special_evlr_count = 0;
  int64_t special_evlr_offset = 0;
  std::vector<LaszipItem> items;

  // Bytes of one decompressed record (the sum of the item sizes).
  uint64_t record_size() const;
};

namespace read {

// The payload prepared for the codec: a point-wise (not chunked) file becomes
// one chunk of 2^32 - 2 points. InvalidData "LASzip record: {}" when it
// cannot be parsed.
Result<LaszipRecord> laz_vlr(std::span<const uint8_t> payload);

}  // namespace read

}  // namespace gorvex::pointcloud
