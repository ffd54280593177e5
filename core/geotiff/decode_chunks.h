// Parallel chunk decoding: worker threads, each with a decoder of its own
// over its own file handle, claim chunks from a shared counter and send the
// decoded samples through a bounded channel to the calling thread, which
// hands them to the reader's handler one at a time. The first error to
// arrive wins; all workers have ended when the call returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/error.h"
#include "core/geotiff/tiff_decoder.h"

namespace gorvex::geotiff {

using DecoderFactory = std::function<Result<TiffDecoder>()>;
using ErrorMapper = std::function<Error(const DecodeError&)>;
// Called on the calling thread once per decoded chunk.
using ChunkHandler = std::function<Result<void>(uint32_t chunk_index, DecodedChunk&& chunk)>;

// What the workers of one call share.
struct DecodeShared {
  std::atomic<bool> stop{false};
  std::atomic<size_t> next{0};  // list position of the next claim
  std::atomic<bool> lost{false};  // a worker failed without being able to report it
  const std::vector<uint32_t>* chunks = nullptr;
  const DecoderFactory* factory = nullptr;
  const ErrorMapper* mapper = nullptr;
  size_t image_index = 0;
};

// Without a factory, or when fewer than two threads would run, the main
// decoder (positioned at the image) decodes every chunk in list order.
Result<void> decode_chunks(TiffDecoder& main, const std::vector<uint32_t>& chunks,
                           const DecoderFactory* factory, const ErrorMapper& mapper,
                           size_t image_index, const ChunkHandler& handler);

// The threaded stage. On success `shared.next` tells how far the workers got.
Result<void> decode_in_threads(size_t threads, DecodeShared& shared, const ChunkHandler& handler);

}  // namespace gorvex::geotiff
