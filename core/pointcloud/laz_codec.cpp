#include "core/pointcloud/laz_codec.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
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
// Per-thread buffers above this are released after use.
constexpr uint64_t kKeptBuffer = 16u << 20;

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

// Decodes a whole chunk. `count` comes from the chunk table, but only chunks
// of at most kWholeChunkLimit bytes of records come here, so sizing the
// buffer by it up front is bounded.
Result<void> decode_all(ChunkDecoder& dec, std::span<const uint8_t> bytes, uint64_t count, Decoded& out) {
  const uint64_t r = dec.record_size();
  dec.start(bytes, count);
  if (out.records.size() < count * r) {
    out.records.clear();
    out.records.resize(count * r);
  }
  out.count = 0;
  for (uint64_t i = 0; i < count; ++i) {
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

  Result<uint64_t> decode_runs(uint64_t n, const GrowSink& grow, const RunSink& sink,
                                uint64_t& failed_at) override {
    const uint64_t r = record_size_;
    uint64_t done = 0;
    while (done < n) {
      failed_at = position_;
      if (chunk_ >= chunks_.size()) {
        return kxbase::Err(Error::invalid_data("the chunks hold fewer points than the header"));
      }
      const Chunk& c = chunks_[chunk_];
      if (in_chunk_ > 0 || c.points * r > kWholeChunkLimit ||
          (chunk_ >= window_first_ && chunk_ < window_first_ + window_.size())) {
        // A chunk already started, one too large to hold whole, or decoded
        // chunks left over from next_many: hand them out one record run at a
        // time through the calling thread.
        const uint64_t take = std::min(n - done, c.points - in_chunk_);
        const uint64_t first = position_;
        buffer_.resize(std::min<uint64_t>(take, 65536) * r);
        for (uint64_t t = 0; t < take;) {
          const uint64_t m = std::min<uint64_t>(take - t, 65536);
          failed_at = first + t;
          KX_RETURN_IF_ERROR(next_many(buffer_.data(), m));
          grow(first + t + m);
          sink(first + t, buffer_.data(), m);
          t += m;
        }
        done += take;
        continue;
      }
      // A group of whole chunks (at most the window's memory), decoded on the
      // pool; every worker hands its chunk out itself.
      size_t end = chunk_;
      uint64_t bytes = 0, points = 0;
      while (end < chunks_.size() && points + chunks_[end].points <= n - done &&
             chunks_[end].points * r <= kWholeChunkLimit &&
             (end == chunk_ || bytes + chunks_[end].points * r <= kWindowBytes)) {
        bytes += chunks_[end].points * r;
        points += chunks_[end].points;
        ++end;
      }
      if (end == chunk_) {
        // The next chunk holds more records than asked for: go through the
        // record-by-record path for the rest.
        const uint64_t take = n - done;
        const uint64_t first = position_;
        buffer_.resize(take * r);
        KX_RETURN_IF_ERROR(next_many(buffer_.data(), take));
        grow(first + take);
        sink(first, buffer_.data(), take);
        done += take;
        continue;
      }
      const uint64_t first = position_;
      std::vector<uint64_t> starts(end - chunk_);
      for (size_t i = chunk_, s = first; i < end; ++i) {
        starts[i - chunk_] = s;
        s += chunks_[i].points;
      }
      grow(first + points);
      par::Failures failures;
      const size_t first_chunk = chunk_;
      kxbase::global_pool().parallel_for(end - chunk_, [&](size_t i) {
        const Chunk& ch = chunks_[first_chunk + i];
        thread_local std::vector<uint8_t> data;
        thread_local Decoded decoded;
        if (ch.offset > source_->size() || ch.bytes > source_->size() - ch.offset) {
          failures.record(i, Error::invalid_data("a chunk runs past the end of the file"));
          return;
        }
        data.resize(ch.bytes);
        Result<void> got = source_->read_exact_at(ch.offset, data);
        if (!got.ok()) {
          failures.record(i, std::move(got).error());
          return;
        }
        Result<std::unique_ptr<ChunkDecoder>> dec = ChunkDecoder::make(items_, layered_);
        if (!dec.ok()) {
          failures.record(i, std::move(dec).error());
          return;
        }
        Result<void> ok = decode_all(*dec.value(), data, ch.points, decoded);
        if (!ok.ok()) {
          failures.record(i, std::move(ok).error());
          return;
        }
        sink(starts[i], decoded.records.data(), ch.points);
        // Keep the usual chunk's buffers for the next one, not a huge one's.
        if (decoded.records.capacity() > kKeptBuffer) decoded.records = {};
        if (data.capacity() > kKeptBuffer) data = {};
      });
      if (auto failed = failures.take_first()) {
        failed_at = starts[failed->first];
        return kxbase::Err(std::move(failed->second));
      }
      chunk_ = end;
      in_chunk_ = 0;
      position_ += points;
      done += points;
    }
    return done;
  }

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
        ++position_;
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
      position_ += take;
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
  // Records handed out so far.
  uint64_t position_ = 0;
  std::vector<uint8_t> buffer_;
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
                              const ChunkRunSink& sink) {
  KX_RETURN_IF_ERROR(check_items(kLayeredChunked, record.items));
  KX_ASSIGN_OR_RETURN(std::unique_ptr<ChunkDecoder> dec, ChunkDecoder::make(record.items, true));
  const uint64_t r = dec->record_size();
  if (count == 0) return {};
  // A layered chunk holds its first record raw, then its record count.
  if (chunk.size() < r + 4) return kxbase::Err(Error::invalid_data("the compressed data ends early"));
  const uint32_t own = load<uint32_t>(chunk.data() + r);
  if (own != count) {
    return kxbase::Err(Error::invalid_data("a chunk of " + std::to_string(own) + " records is given " +
                                           std::to_string(count)));
  }
  constexpr uint64_t kRun = 4096;
  std::vector<uint8_t> run(static_cast<size_t>(std::min(count, kRun) * r));
  dec->start(chunk, count);
  for (uint64_t done = 0; done < count;) {
    const uint64_t n = std::min(count - done, kRun);
    for (uint64_t i = 0; i < n; ++i) KX_RETURN_IF_ERROR(dec->next(run.data() + i * r));
    KX_RETURN_IF_ERROR(sink(run.data(), n));
    done += n;
  }
  return {};
}

namespace {

// What one worker keeps from chunk to chunk, so that a chunk allocates
// nothing once the first few are done.
struct ChunkWorker {
  std::unique_ptr<ChunkEncoder> encoder;
  std::vector<uint8_t> scratch;
};

// A compressed chunk waiting for the ones before it to reach the sink.
struct Finished {
  std::vector<uint8_t> bytes;
  bool failed = false;
  std::atomic<bool> ready{false};
};

}  // namespace

Result<std::vector<ChunkEntry>> compress_chunks(kxbase::ThreadPool& pool, const std::vector<LaszipItem>& items,
                                                uint32_t chunk_size, uint64_t count, uint64_t stride,
                                                const ChunkRecords& records, const ChunkBytesSink& sink) {
  const bool layered = layered_items(items);
  KX_RETURN_IF_ERROR(check_items(layered ? kLayeredChunked : kPointwiseChunked, items));
  if (chunk_size == 0 || chunk_size == kVariableChunks) {
    return kxbase::Err(Error::invalid_argument("chunks need a fixed size above 0"));
  }
  const size_t chunks = static_cast<size_t>((count + chunk_size - 1) / chunk_size);
  const auto points_of = [&](size_t c) { return std::min<uint64_t>(chunk_size, count - c * uint64_t{chunk_size}); };
  std::vector<ChunkEntry> entries(chunks);
  std::vector<Finished> finished(chunks);
  par::Failures failures;
  // Chunks above the lowest failing one are skipped: their bytes would
  // never be written.
  std::atomic<size_t> failed_at{SIZE_MAX};
  const auto fail = [&](size_t c, Error e) {
    failures.record(c, std::move(e));
    size_t seen = failed_at.load();
    while (c < seen && !failed_at.compare_exchange_weak(seen, c)) {
    }
  };

  std::mutex idle_mu;  // guards idle and spare
  std::vector<std::unique_ptr<ChunkWorker>> idle;
  std::vector<std::vector<uint8_t>> spare;

  std::mutex out_mu;  // held by the one thread handing chunks to the sink
  size_t next = 0;    // the next chunk for the sink, under out_mu
  bool stopped = false;
  const auto hand_out = [&]() {
    while (next < chunks && finished[next].ready.load(std::memory_order_acquire)) {
      Finished& f = finished[next];
      if (f.failed) stopped = true;
      if (!stopped) {
        entries[next] = {points_of(next), f.bytes.size()};
        Result<void> w = sink(next, f.bytes);
        if (!w.ok()) {
          fail(next, std::move(w).error());
          stopped = true;
        }
      }
      if (f.bytes.capacity() > 0) {
        std::lock_guard<std::mutex> lock(idle_mu);
        spare.push_back(std::move(f.bytes));
      }
      f.bytes = {};
      ++next;
    }
  };

  pool.parallel_for(chunks, [&](size_t c) {
    Finished& f = finished[c];
    if (c > failed_at.load()) {
      f.failed = true;
    } else {
      std::unique_ptr<ChunkWorker> worker;
      std::vector<uint8_t> bytes;
      {
        std::lock_guard<std::mutex> lock(idle_mu);
        if (!idle.empty()) {
          worker = std::move(idle.back());
          idle.pop_back();
        }
        if (!spare.empty()) {
          bytes = std::move(spare.back());
          spare.pop_back();
        }
      }
      if (!worker) {
        worker = std::make_unique<ChunkWorker>();
        Result<std::unique_ptr<ChunkEncoder>> made = ChunkEncoder::make(items, layered);
        if (made.ok()) worker->encoder = std::move(made).value();
        else fail(c, std::move(made).error());
      }
      bool encoded = false;
      if (worker->encoder) {
        const uint64_t first = c * uint64_t{chunk_size};
        const uint64_t n = points_of(c);
        Result<const uint8_t*> recs = records(c, first, n, worker->scratch);
        if (recs.ok()) {
          bytes.clear();
          bytes.reserve(n * stride / 2);
          worker->encoder->encode(recs.value(), n, stride, bytes);
          f.bytes = std::move(bytes);
          encoded = true;
        } else {
          fail(c, std::move(recs).error());
        }
      }
      f.failed = !encoded;
      if (worker->encoder) {
        std::lock_guard<std::mutex> lock(idle_mu);
        idle.push_back(std::move(worker));
      }
    }
    f.ready.store(true, std::memory_order_release);
    // Hand out what is ready in order, unless another worker is doing so.
    // A chunk that turns ready just as that worker lets go is looked at
    // again here; any still missed goes at the next pass or the final one.
    for (;;) {
      std::unique_lock<std::mutex> lock(out_mu, std::try_to_lock);
      if (!lock.owns_lock()) break;
      hand_out();
      const size_t at = next;
      lock.unlock();
      if (at >= chunks || !finished[at].ready.load(std::memory_order_acquire)) break;
    }
  });
  {
    std::lock_guard<std::mutex> lock(out_mu);
    hand_out();
  }
  if (auto first = failures.take_first()) return kxbase::Err(std::move(first->second));
  return entries;
}

Result<std::vector<uint8_t>> compress_points(kxbase::ThreadPool& pool, const std::vector<LaszipItem>& items,
                                             uint32_t chunk_size, const uint8_t* records, uint64_t count,
                                             uint64_t stride, uint64_t data_start) {
  std::vector<uint8_t> out(8);
  KX_ASSIGN_OR_RETURN(
      std::vector<ChunkEntry> entries,
      compress_chunks(
          pool, items, chunk_size, count, stride,
          [&](size_t, uint64_t first, uint64_t, std::vector<uint8_t>&) -> Result<const uint8_t*> {
            return records + first * stride;
          },
          [&](size_t, std::vector<uint8_t>& bytes) -> Result<void> {
            out.insert(out.end(), bytes.begin(), bytes.end());
            return {};
          }));
  store<int64_t>(out.data(), static_cast<int64_t>(data_start + out.size()));
  const std::vector<uint8_t> table = chunk_table_bytes(entries, false);
  out.insert(out.end(), table.begin(), table.end());
  return out;
}

Result<std::vector<uint8_t>> compress_points(const std::vector<LaszipItem>& items, uint32_t chunk_size,
                                             const uint8_t* records, uint64_t count, uint64_t stride,
                                             uint64_t data_start) {
  return compress_points(kxbase::global_pool(), items, chunk_size, records, count, stride, data_start);
}

Result<std::vector<uint8_t>> compress_chunk(const std::vector<LaszipItem>& items, const uint8_t* records,
                                            uint64_t count, uint64_t stride) {
  KX_ASSIGN_OR_RETURN(std::unique_ptr<ChunkEncoder> enc, ChunkEncoder::make(items, true));
  std::vector<uint8_t> out;
  enc->encode(records, count, stride, out);
  return out;
}

}  // namespace gorvex::pointcloud::laz
