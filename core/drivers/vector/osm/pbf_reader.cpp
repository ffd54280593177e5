// OSM PBF read: frames are cut sequentially (cheap), blobs are inflated and
// decoded in batches on the worker pool, and while one batch decodes, the
// previous one is fed to the builder in file order by one of the same
// loop's tasks. The first fault in file order wins; nothing read before it is
// returned.
#include <algorithm>
#include <variant>

#include "base/thread_pool.h"
#include "core/drivers/vector/osm/osm.h"
#include "core/drivers/vector/osm/pbf.h"

namespace gorvex::drivers::osm {

namespace {

// A decoded frame: a block of objects, nothing (a header or unknown blob
// type), or its fault.
using Decoded = Result<std::optional<kxvector::osmpbf::Block>>;

Decoded decode_frame(const kxvector::osmpbf::Frame& f) {
  // Other blob types are skipped.
  if (f.type != "OSMHeader" && f.type != "OSMData") return std::optional<kxvector::osmpbf::Block>();
  auto data = kxvector::osmpbf::blob_data(f);
  if (!data.ok()) return kxbase::Err(pbf::engine_error(data.error()));
  if (f.type == "OSMHeader") {
    auto checked = kxvector::osmpbf::check_header(data.value());
    if (!checked.ok()) return kxbase::Err(pbf::engine_error(checked.error()));
    return std::optional<kxvector::osmpbf::Block>();
  }
  auto block = kxvector::osmpbf::decode_block(std::move(data).value());
  if (!block.ok()) return kxbase::Err(pbf::engine_error(block.error()));
  return std::optional<kxvector::osmpbf::Block>(std::move(block).value());
}

// Feeds decoded frames in order; the first fault stops the feed and is kept.
void feed_all(std::vector<Decoded>& batch, Builder& builder, std::optional<Error>& fault) {
  for (Decoded& d : batch) {
    if (fault) return;
    if (!d.ok()) {
      fault = std::move(d).error();
      return;
    }
    if (d.value()) pbf::feed(*d.value(), builder);
  }
  batch.clear();
}

}  // namespace

Result<std::vector<kxvector::Layer>> parse_pbf(std::span<const uint8_t> bytes) {
  kxvector::osmpbf::Framing framing = kxvector::osmpbf::frame(bytes);
  const std::vector<kxvector::osmpbf::Frame>& frames = framing.frames;
  kxbase::ThreadPool& pool = kxbase::global_pool();
  // Enough blobs per batch to keep every worker busy beside the feeding task.
  const size_t batch = std::max<size_t>(4, 2 * pool.size());
  Builder builder;
  std::optional<Error> fault;
  std::vector<Decoded> ready;  // decoded, waiting to be fed
  for (size_t start = 0; start < frames.size() && !fault; start += batch) {
    const size_t n = std::min(batch, frames.size() - start);
    std::vector<std::optional<Decoded>> next(n);
    // Task 0 feeds the previous batch; tasks 1..n decode this one.
    pool.parallel_for(n + 1, [&](size_t i) {
      if (i == 0) feed_all(ready, builder, fault);
      else next[i - 1].emplace(decode_frame(frames[start + i - 1]));
    });
    if (fault) break;
    ready.clear();
    for (auto& d : next) ready.push_back(std::move(*d));
  }
  if (!fault) feed_all(ready, builder, fault);
  if (!fault && framing.fault) fault = pbf::engine_error(*framing.fault);
  if (fault) return kxbase::Err(std::move(*fault));
  return std::move(builder).finish();
}

}  // namespace gorvex::drivers::osm
