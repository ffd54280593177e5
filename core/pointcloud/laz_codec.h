// The LAZ (LASzip) point codec as the readers and writers use it: a file
// decompressor that hands out one record at a time (decoding whole chunks
// ahead on the worker pool), the chunk decompressor of COPC nodes, and the
// chunked compressor of the writer. The codec itself lives in laz/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/thread_pool.h"
#include "core/error.h"
#include "core/pointcloud/laz/chunk_table.h"
#include "core/pointcloud/source.h"

namespace gorvex::pointcloud::laz {

class RecordDecompressor {
 public:
  virtual ~RecordDecompressor() = default;
  // Decompresses the next record into the first record_size() bytes of out.
  // The error's text() follows "LAZ: " in the reader's message.
  virtual Result<void> next(std::span<uint8_t> out) = 0;
  // The next n records, record_size() bytes apart.
  virtual Result<void> next_many(uint8_t* out, uint64_t n) = 0;
  virtual uint64_t record_size() const = 0;

  // Receives runs of decoded records: (index of the run's first record among
  // all records, records, count). Called from worker threads, for disjoint
  // runs, in no particular order.
  using RunSink = std::function<void(uint64_t first, const uint8_t* records, uint64_t count)>;
  // Before a group of runs is handed out: the records will reach `end`.
  using GrowSink = std::function<void(uint64_t end)>;
  // Decodes up to `n` further records chunk by chunk on the worker pool,
  // each worker handing its chunk's records straight to `sink`, without
  // funnelling them through the calling thread. `grow` runs on the calling
  // thread before every group. Returns the number of records decoded; the
  // error of the earliest failing chunk wins, and `failed_at` is set to the
  // index of that chunk's first record.
  virtual Result<uint64_t> decode_runs(uint64_t n, const GrowSink& grow, const RunSink& sink,
                                       uint64_t& failed_at) = 0;
};

// A decompressor over `source`, positioned at the start of the point data;
// chunked compressors read their chunk table themselves.
Result<std::unique_ptr<RecordDecompressor>> open_decompressor(Source& source, const LaszipRecord& record,
                                                               uint64_t point_count);

// Receives a run of `n` decoded records, record_size apart.
using ChunkRunSink = std::function<Result<void>(const uint8_t* records, uint64_t n)>;

// Decodes one independent chunk of the record's items (a COPC node): `count`
// records, handed to `sink` a run at a time. Memory follows the records
// actually decoded, never the count a file claims, and the count the chunk
// itself records must agree with `count`.
Result<void> decompress_chunk(const LaszipRecord& record, std::span<const uint8_t> chunk, uint64_t count,
                              const ChunkRunSink& sink);

// The records of one chunk: `count` records from record `first`, `stride`
// bytes apart. It may fill `scratch` (the calling worker's own buffer, kept
// across its chunks) and point into it, or point anywhere that outlives the
// call. Called from worker threads, for different chunks at once.
using ChunkRecords =
    std::function<Result<const uint8_t*>(size_t chunk, uint64_t first, uint64_t count, std::vector<uint8_t>& scratch)>;
// Receives each compressed chunk, in file order, one call at a time (from
// whichever worker finished the chunks in front of it). It may take the bytes.
using ChunkBytesSink = std::function<Result<void>(size_t chunk, std::vector<uint8_t>& bytes)>;

// Compresses `count` records in chunks of `chunk_size` (the last shorter) on
// the pool: every worker keeps one encoder and its buffers across chunks, and
// a chunk goes to `sink` as soon as the ones before it have, while later
// chunks are still being encoded. The bytes do not depend on the pool's
// size. Returns the chunk table's entries; the error of the lowest failing
// chunk (records or sink) wins, and no chunk after it reaches the sink.
Result<std::vector<ChunkEntry>> compress_chunks(kxbase::ThreadPool& pool, const std::vector<LaszipItem>& items,
                                                uint32_t chunk_size, uint64_t count, uint64_t stride,
                                                const ChunkRecords& records, const ChunkBytesSink& sink);

// The point data of a LAZ file holding `count` records of `stride` bytes (the
// items' record first): the chunk table offset, the chunks of chunk_size
// records (encoded on the pool) and the chunk table. `data_start` is the file
// offset the point data will be written at.
Result<std::vector<uint8_t>> compress_points(kxbase::ThreadPool& pool, const std::vector<LaszipItem>& items,
                                             uint32_t chunk_size, const uint8_t* records, uint64_t count,
                                             uint64_t stride, uint64_t data_start);
Result<std::vector<uint8_t>> compress_points(const std::vector<LaszipItem>& items, uint32_t chunk_size,
                                             const uint8_t* records, uint64_t count, uint64_t stride,
                                             uint64_t data_start);

// One layered chunk of `count` records (a COPC node).
Result<std::vector<uint8_t>> compress_chunk(const std::vector<LaszipItem>& items, const uint8_t* records,
                                            uint64_t count, uint64_t stride);

}  // namespace gorvex::pointcloud::laz
