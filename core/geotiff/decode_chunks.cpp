#include "core/geotiff/decode_chunks.h"

#include <exception>
#include <type_traits>
#include <variant>

#include "base/cancel.h"
#include "base/thread_pool.h"
#include "core/cancelled.h"

namespace gorvex::geotiff {

namespace {

// The chunk storage of this thread, kept from call to call: a read of window
// after window then neither allocates nor clears (page by page, in the
// kernel) a fresh buffer per chunk. Storage beyond kKeptBytes is let go
// after the call, so that one huge strip is not held for good.
constexpr size_t kKeptBytes = size_t{16} << 20;

DecodedChunk& thread_chunk() {
  thread_local DecodedChunk chunk;
  return chunk;
}

void release_if_large(DecodedChunk& chunk) {
  const size_t bytes = std::visit(
      [](const auto& s) -> size_t {
        using V = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<V, F16Samples>) return s.bits.capacity() * sizeof(uint16_t);
        else return s.capacity() * sizeof(typename V::value_type);
      },
      chunk.samples);
  if (bytes > kKeptBytes) chunk = DecodedChunk{};
}

// Claims and decodes chunks with `d` until the list is done or the call stops.
void claim_chunks(TiffDecoder& d, DecodeShared& shared, const ChunkHandler& handler) {
  const auto& list = *shared.chunks;
  DecodedChunk& chunk = thread_chunk();  // its storage serves every chunk this thread decodes
  struct Release {
    DecodedChunk& c;
    ~Release() { release_if_large(c); }
  } release{chunk};
  while (!shared.stop.load()) {
    const size_t pos = shared.next.fetch_add(1);
    if (pos >= list.size()) return;
    const uint32_t index = list[pos];
    auto r = d.read_chunk_into(index, chunk);
    if (!r.ok()) {
      shared.fail((*shared.mapper)(r.error()));
      return;
    }
    Result<void> h = handler(index, chunk);
    if (!h.ok()) {
      shared.fail(std::move(h).error());
      return;
    }
  }
}

// A claimed chunk whose decoding threw is lost: the call must fail rather
// than succeed with a hole in the image.
template <class F>
void guarded(DecodeShared& shared, F&& body) {
  try {
    body();
  } catch (const kxbase::Cancelled&) {
    shared.fail(cancelled_error());
  } catch (const std::exception& e) {
    shared.fail(Error::invalid_data(std::string("TIFF decoding failed: ") + e.what()));
  } catch (...) {
    shared.fail(Error::invalid_data("TIFF decoding failed"));
  }
}

void worker(DecodeShared& shared, const ChunkHandler& handler) {
  guarded(shared, [&] {
    auto dec = (*shared.factory)();
    if (!dec.ok()) return;  // this thread contributes nothing
    TiffDecoder& d = dec.value();
    if (shared.image_index != 0 && !d.seek_to_image(shared.image_index).ok()) return;
    claim_chunks(d, shared, handler);
  });
}

Result<void> decode_sequential(TiffDecoder& main, const std::vector<uint32_t>& chunks, size_t start,
                               const ErrorMapper& mapper, const ChunkHandler& handler) {
  DecodedChunk& chunk = thread_chunk();
  struct Release {
    DecodedChunk& c;
    ~Release() { release_if_large(c); }
  } release{chunk};
  for (size_t pos = start; pos < chunks.size(); ++pos) {
    auto r = main.read_chunk_into(chunks[pos], chunk);
    if (!r.ok()) return kxbase::Err(mapper(r.error()));
    KX_RETURN_IF_ERROR(handler(chunks[pos], chunk));
  }
  return {};
}

}  // namespace

void DecodeShared::fail(Error e) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!error_) error_ = std::move(e);
  }
  stop.store(true);
}

std::optional<Error> DecodeShared::take_error() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::move(error_);
}

Result<void> decode_in_threads(size_t threads, DecodeShared& shared, const ChunkHandler& handler) {
  // The threads come from the process-wide pool, already running: starting
  // threads for every read costs more than a small window takes to decode.
  // Task 0 claims with the calling thread's decoder when there is one; the
  // pool never runs a task twice, so that decoder is used by one thread.
  kxbase::global_pool().parallel_for(threads, [&](size_t t) {
    if (t == 0 && shared.main) {
      guarded(shared, [&] { claim_chunks(*shared.main, shared, handler); });
    } else if (shared.next.load() < shared.chunks->size() && !shared.stop.load()) {
      worker(shared, handler);
    }
  });
  if (auto e = shared.take_error()) return kxbase::Err(std::move(*e));
  return {};
}

Result<void> decode_chunks(TiffDecoder& main, const std::vector<uint32_t>& chunks,
                           const DecoderFactory* factory, const ErrorMapper& mapper,
                           size_t image_index, const ChunkHandler& handler) {
  if (!factory) return decode_sequential(main, chunks, 0, mapper, handler);
  const size_t threads = std::min(chunks.size(), kxbase::global_pool().size());
  if (threads < 2) return decode_sequential(main, chunks, 0, mapper, handler);
  DecodeShared shared;
  shared.chunks = &chunks;
  shared.factory = factory;
  shared.mapper = &mapper;
  shared.image_index = image_index;
  shared.main = &main;
  KX_RETURN_IF_ERROR(decode_in_threads(threads, shared, handler));
  const size_t start = std::min(shared.next.load(), chunks.size());
  if (start == chunks.size()) return {};
  // Nothing claimed these (no thread could run): finish here.
  return decode_sequential(main, chunks, start, mapper, handler);
}

}  // namespace gorvex::geotiff
