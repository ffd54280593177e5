// One LAZ chunk: the raw first record, then either one arithmetic stream of
// all items (point-wise, compressor types 1 and 2) or the record count, the
// layer sizes and the layers (layered, type 3). Chunks are independent, so
// any number of them can be coded at once on different threads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/error.h"
#include "core/pointcloud/source.h"

namespace kxbase {
class ThreadPool;
}

namespace gorvex::pointcloud::laz {

enum ItemType : uint16_t {
  kByte = 0,
  kPoint10 = 6,
  kGpsTime11 = 7,
  kRgb12 = 8,
  kWavepacket13 = 9,
  kPoint14 = 10,
  kRgb14 = 11,
  kRgbNir14 = 12,
  kWavepacket14 = 13,
  kByte14 = 14,
};

inline constexpr uint16_t kPointwise = 1;
inline constexpr uint16_t kPointwiseChunked = 2;
inline constexpr uint16_t kLayeredChunked = 3;
inline constexpr uint32_t kVariableChunks = 0xFFFFFFFFu;

// Whether the items can be coded by the compressor; the error names the
// first item that cannot (InvalidData).
Result<void> check_items(uint16_t compressor, const std::vector<LaszipItem>& items);
// The items of a point format (0-10) followed by `extra_bytes` bytes.
std::vector<LaszipItem> standard_items(uint8_t point_format, uint16_t extra_bytes);
// The LASzip record's payload: point-wise chunked for items of formats 0-5,
// layered for 6-10; chunk_size kVariableChunks for variable chunks.
std::vector<uint8_t> laszip_payload(const std::vector<LaszipItem>& items, uint32_t chunk_size);
bool layered_items(const std::vector<LaszipItem>& items);

class ChunkDecoder {
 public:
  ChunkDecoder(const ChunkDecoder&) = delete;
  ~ChunkDecoder();
  // For items that check_items accepts.
  static Result<std::unique_ptr<ChunkDecoder>> make(const std::vector<LaszipItem>& items, bool layered);
  // Starts a chunk of `count` records (the span must outlive the decoding).
  void start(std::span<const uint8_t> chunk, uint64_t count);
  // The next record into out[0, record_size()).
  Result<void> next(uint8_t* out);
  uint64_t record_size() const { return record_size_; }
  uint64_t remaining() const { return count_ - done_; }

 private:
  ChunkDecoder() = default;
  struct Items;
  std::unique_ptr<Items> items_;
  bool layered_ = false;
  uint64_t record_size_ = 0;
  std::span<const uint8_t> chunk_;
  uint64_t count_ = 0;
  uint64_t done_ = 0;
  uint32_t context_ = 0;
};

class ChunkEncoder {
 public:
  ChunkEncoder(const ChunkEncoder&) = delete;
  ~ChunkEncoder();
  static Result<std::unique_ptr<ChunkEncoder>> make(const std::vector<LaszipItem>& items, bool layered);
  // Appends one chunk of `count` records, `stride` bytes apart.
  void encode(const uint8_t* records, uint64_t count, uint64_t stride, std::vector<uint8_t>& out);
  // The same bytes as encode, for a chunk of so many records that one
  // thread coding it would finish long after the others: layered items
  // starting with POINT14 are coded in up to three parts at once on `pool`
  // (POINT14's x, y and z layers; its other layers; the other items).
  void encode_split(kxbase::ThreadPool& pool, const uint8_t* records, uint64_t count, uint64_t stride,
                    std::vector<uint8_t>& out);
  uint64_t record_size() const { return record_size_; }

 private:
  ChunkEncoder() = default;
  struct Items;
  std::unique_ptr<Items> items_;
  bool layered_ = false;
  uint64_t record_size_ = 0;
};

}  // namespace gorvex::pointcloud::laz
