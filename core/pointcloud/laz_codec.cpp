#include "core/pointcloud/laz_codec.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/thread_pool.h"
#include "core/par.h"
#include "core/pointcloud/laz/bytes.h"
#include "core/pointcloud/laz/chunk_codec.h"
#include "core/pointcloud/laz/chunk_table.h"

namespace gorvex::pointcloud::laz {

namespace {

// Chunks whose records take more than this are decoded record by record on
// the calling thread instead of whole and ahead.
constexpr uint64_t kWholeChunkLimit = 64u << 20;
// Decoded records held ahead at most.
constexpr uint64_t kWindowBytes = 256u << 20;

struct Chunk {
  uint64_t offset = 0;
  uint64_t bytes = 0;
  uint64_t points = 0;
};

struct Decoded {
  std::vector<uint8_t> records;
  uint64_t count = 0;
  std::optional<Error> error;
};

Result<void> decode_all(ChunkDecoder& dec, std::span<const uint8_t> bytes, uint64_t count, Decoded& out) {
  const uint64_t r = dec.record_size();
  dec.start(bytes, count);
  out.records.resize(std::min<uint64_t>(count, uint64_t{1} << 16) * r);
  for (uint64_t i = 0; i < count; ++i) {
    if ((i + 1) * r > out.records.size()) out.records.resize(std::min(count, 2 * i + 1) * r);
    KX_RETURN_IF_ERROR(dec.next(out.records.data() + i * r));
    out.count = i + 1;
  }
  return {};
}

class FileDecompressor final : public RecordDecompressor {
 public:
  FileDecompressor(std::shared_ptr<ByteSource> source, std::vector<LaszipItem> items, bool layered,
                   std::vector<Chunk> chunks, uint64_t record_size, uint64_t total)
      : source_(std::move(source)), items_(std::move(items)), layered_(layered), chunks_(std::move(chunks)),
        record_size_(record_size), total_(total) {}

  uint64_t record_size() const override { return record_size_; }

  Result<void> next(std::span<uint8_t> out) override { return next_many(out.data(), 1); }

  Result<void> next_many(uint8_t* out, uint64_t n) override {
    const uint64_t r = record_size_;
    while (n > 0) {
      if (chunk_ >= chunks_.size()) {
        return kxbase::Err(Error::invalid_data("the chunks hold fewer points than the header"));
      }
      const Chunk& c = chunks_[chunk_];
      if (in_chunk_ == c.points) {
        ++chunk_;
        in_chunk_ = 0;
        stream_.reset();
        continue;
      }
      if (c.points * r > kWholeChunkLimit) {
        // Record by record.
        if (!stream_) {
          KX_ASSIGN_OR_RETURN(stream_bytes_, source_->read_vec(c.offset, c.bytes));
          KX_ASSIGN_OR_RETURN(stream_, ChunkDecoder::make(items_, layered_));
          stream_->start(stream_bytes_, c.points);
        }
        KX_RETURN_IF_ERROR(stream_->next(out));
        out += r;
        --n;
        ++in_chunk_;
        continue;
      }
      if (chunk_ < window_first_ || chunk_ >= window_first_ + window_.size()) KX_RETURN_IF_ERROR(fill_window());
      Decoded& d = window_[chunk_ - window_first_];
      if (in_chunk_ >= d.count) return kxbase::Err(*d.error);
      const uint64_t take = std::min(n, d.count - in_chunk_);
      std::memcpy(out, d.records.data() + in_chunk_ * r, take * r);
      out += take * r;
      n -= take;
      in_chunk_ += take;
      if (in_chunk_ == c.points) {
        d.records = {};
      }
    }
    return {};
  }

 private:
  // Decodes the chunks from the current one on, as many as the pool has
  // threads (and the window's memory allows), all at once.
  Result<void> fill_window() {
    const uint64_t r = record_size_;
    const size_t threads = kxbase::global_pool().size();
    size_t end = chunk_;
    uint64_t bytes = 0;
    while (end < chunks_.size() && end - chunk_ < std::max<size_t>(2 * threads, 1) &&
           chunks_[end].points * r <= kWholeChunkLimit && (end == chunk_ || bytes + chunks_[end].points * r <= kWindowBytes)) {
      bytes += chunks_[end].points * r;
      ++end;
    }
    window_.clear();
    window_.resize(end - chunk_);
    window_first_ = chunk_;
    kxbase::global_pool().parallel_for(window_.size(), [&](size_t i) {
      Decoded& d = window_[i];
      const Chunk& c = chunks_[window_first_ + i];
      Result<std::vector<uint8_t>> bytes_read = source_->read_vec(c.offset, c.bytes);
      if (!bytes_read.ok()) {
        d.error = std::move(bytes_read).error();
        return;
      }
      const std::vector<uint8_t> data = std::move(bytes_read).value();
      Result<std::unique_ptr<ChunkDecoder>> dec = ChunkDecoder::make(items_, layered_);
      if (!dec.ok()) {
        d.error = std::move(dec).error();
        return;
      }
      Result<void> done = decode_all(*dec.value(), data, c.points, d);
      if (!done.ok()) d.error = std::move(done).error();
    });
    return {};
  }

  std::shared_ptr<ByteSource> source_;
  std::vector<LaszipItem> items_;
  bool layered_;
  std::vector<Chunk> chunks_;
  uint64_t record_size_;
  uint64_t total_;
  size_t chunk_ = 0;
  uint64_t in_chunk_ = 0;
  std::vector<Decoded> window_;
  size_t window_first_ = 0;
  std::unique_ptr<ChunkDecoder> stream_;
  std::vector<uint8_t> stream_bytes_;
};

}  // namespace

Result<std::unique_ptr<RecordDecompressor>> open_decompressor(Source& source, const LaszipRecord& record,
                                                               uint64_t point_count) {
  KX_RETURN_IF_ERROR(check_items(record.compressor, record.items));
  const bool layered = record.compressor == kLayeredChunked;
  uint64_t r = 0;
  for (const LaszipItem& item : record.items) r += item.size;
  const std::shared_ptr<ByteSource>& bytes = source.bytes();
  const uint64_t start = source.position();
  const uint64_t size = bytes->size();
  std::vector<Chunk> chunks;
  if (record.compressor == kPointwise) {
    if (start > size) return kxbase::Err(Error::invalid_data("the point data starts after the end of the file"));
    chunks.push_back({start, size - start, point_count});
  } else {
    if (record.chunk_size == 0) return kxbase::Err(Error::invalid_data("the LASzip record declares chunks of 0 points"));
    std::vector<ChunkEntry> entries;
    if (point_count > 0) {
      KX_ASSIGN_OR_RETURN(entries, read_chunk_table(*bytes, start, record.chunk_size));
    }
    uint64_t offset = start + 8, left = point_count;
    for (const ChunkEntry& e : entries) {
      if (left == 0) break;
      const uint64_t points = std::min(e.points, left);
      chunks.push_back({offset, e.bytes, points});
      offset += e.bytes;
      left -= points;
    }
  }
  return std::unique_ptr<RecordDecompressor>(
      new FileDecompressor(bytes, record.items, layered, std::move(chunks), r, point_count));
}

Result<void> decompress_chunk(const LaszipRecord& record, std::span<const uint8_t> chunk, uint64_t count,
                              std::span<uint8_t> out) {
  KX_RETURN_IF_ERROR(check_items(kLayeredChunked, record.items));
  KX_ASSIGN_OR_RETURN(std::unique_ptr<ChunkDecoder> dec, ChunkDecoder::make(record.items, true));
  const uint64_t r = dec->record_size();
  if (count > out.size() / r) return kxbase::Err(Error::invalid_argument("the output holds fewer records than asked"));
  dec->start(chunk, count);
  for (uint64_t i = 0; i < count; ++i) KX_RETURN_IF_ERROR(dec->next(out.data() + i * r));
  return {};
}

Result<std::vector<uint8_t>> compress_points(const std::vector<LaszipItem>& items, uint32_t chunk_size,
                                             const uint8_t* records, uint64_t count, uint64_t stride,
                                             uint64_t data_start) {
  const bool layered = layered_items(items);
  KX_RETURN_IF_ERROR(check_items(layered ? kLayeredChunked : kPointwiseChunked, items));
  if (chunk_size == 0 || chunk_size == kVariableChunks) {
    return kxbase::Err(Error::invalid_argument("chunks need a fixed size above 0"));
  }
  const uint64_t chunks = (count + chunk_size - 1) / chunk_size;
  par::Failures failures;
  std::vector<std::vector<uint8_t>> parts(chunks);
  kxbase::global_pool().parallel_for(chunks, [&](size_t c) {
    Result<std::unique_ptr<ChunkEncoder>> enc = ChunkEncoder::make(items, layered);
    if (!enc.ok()) {
      failures.record(c, std::move(enc).error());
      return;
    }
    const uint64_t first = c * uint64_t{chunk_size};
    const uint64_t n = std::min<uint64_t>(chunk_size, count - first);
    enc.value()->encode(records + first * stride, n, stride, parts[c]);
  });
  if (auto first = failures.take_first()) return kxbase::Err(std::move(first->second));
  uint64_t total = 8;
  std::vector<ChunkEntry> entries;
  for (size_t c = 0; c < chunks; ++c) {
    total += parts[c].size();
    entries.push_back({std::min<uint64_t>(chunk_size, count - c * uint64_t{chunk_size}), parts[c].size()});
  }
  const std::vector<uint8_t> table = chunk_table_bytes(entries, false);
  std::vector<uint8_t> out;
  out.reserve(total + table.size());
  out.resize(8);
  store<int64_t>(out.data(), static_cast<int64_t>(data_start + total));
  for (std::vector<uint8_t>& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
    p = {};
  }
  out.insert(out.end(), table.begin(), table.end());
  return out;
}

Result<std::vector<uint8_t>> compress_chunk(const std::vector<LaszipItem>& items, const uint8_t* records,
                                            uint64_t count, uint64_t stride) {
  KX_ASSIGN_OR_RETURN(std::unique_ptr<ChunkEncoder> enc, ChunkEncoder::make(items, true));
  std::vector<uint8_t> out;
  enc->encode(records, count, stride, out);
  return out;
}

}  // namespace gorvex::pointcloud::laz
