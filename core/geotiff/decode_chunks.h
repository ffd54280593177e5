// Parallel chunk decoding: threads of the worker pool, each with a decoder
// of its own over its own file handle, claim chunks from a shared counter, decode them
// into storage they keep from chunk to chunk and hand each decoded chunk to
// the reader's handler right there, so decoding and placing run on every
// thread. The calling thread works too, with its own decoder. The first
// error to be reported wins; all workers have ended when the call returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/geotiff/tiff_decoder.h"

namespace gorvex::geotiff {

using DecoderFactory = std::function<Result<TiffDecoder>()>;
using ErrorMapper = std::function<Error(const DecodeError&)>;
// Called once per decoded chunk. With a decoder factory, calls for different
// chunks run on several threads at once: the handler writes only where its
// chunk goes (chunks never overlap in the output) and may keep or reuse
// nothing of `chunk` after it returns.
using ChunkHandler = std::function<Result<void>(uint32_t chunk_index, DecodedChunk& chunk)>;

// What the threads of one call share.
struct DecodeShared {
  std::atomic<bool> stop{false};
  std::atomic<size_t> next{0};  // list position of the next claim
  const std::vector<uint32_t>* chunks = nullptr;
  const DecoderFactory* factory = nullptr;
  const ErrorMapper* mapper = nullptr;
  size_t image_index = 0;
  // The calling thread's decoder, positioned on the image; when set, the
  // calling thread claims chunks with it alongside the workers.
  TiffDecoder* main = nullptr;

  // Keeps the first error reported and stops every thread.
  void fail(Error e);
  std::optional<Error> take_error();

 private:
  std::mutex mu_;
  std::optional<Error> error_;
};

// Without a factory, or when fewer than two threads would run, the main
// decoder (positioned at the image) decodes every chunk in list order on the
// calling thread.
Result<void> decode_chunks(TiffDecoder& main, const std::vector<uint32_t>& chunks,
                           const DecoderFactory* factory, const ErrorMapper& mapper,
                           size_t image_index, const ChunkHandler& handler);

// The threaded stage: `threads` tasks on the worker pool, one of them with
// `shared.main` when it is set. On success `shared.next` tells how far the
// threads got.
Result<void> decode_in_threads(size_t threads, DecodeShared& shared, const ChunkHandler& handler);

}  // namespace gorvex::geotiff
