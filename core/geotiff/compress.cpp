// Deflate (zlib streams) and Zstandard through their libraries.
//
// Whole-buffer coding uses libdeflate, which is several times faster than
// zlib for it. A stream that unpacks to more than the caller expects makes
// libdeflate give up; such streams are inflated again with zlib, which stops
// cleanly when the output is full.
#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>

#include <memory>

#include "core/geotiff/codecs.h"

namespace gorvex::geotiff::codec {

namespace {

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

CodecResult<size_t> inflate_bounded(std::span<const uint8_t> in, std::span<uint8_t> out) {
  const size_t max_out = out.size();
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return kxbase::Err(CodecError{"zlib: cannot initialise the decoder"});
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), UINT32_MAX));
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(std::min<size_t>(max_out, UINT32_MAX));
  int rc = Z_OK;
  while (rc == Z_OK && zs.avail_out > 0) rc = inflate(&zs, Z_NO_FLUSH);
  const size_t produced = max_out - zs.avail_out;
  std::string msg = zs.msg ? zs.msg : "";
  inflateEnd(&zs);
  if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && zs.avail_out == 0)) {
    return kxbase::Err(CodecError{"deflate: " + (msg.empty() ? std::string("corrupt stream") : msg)});
  }
  return produced;
}

}  // namespace

CodecResult<std::vector<uint8_t>> zlib_encode(std::span<const uint8_t> in, int level) {
  std::unique_ptr<libdeflate_compressor, CompressorFree> c(libdeflate_alloc_compressor(level));
  if (!c) return kxbase::Err(CodecError{"deflate: cannot allocate a compressor"});
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c.get(), in.size()));
  size_t n = libdeflate_zlib_compress(c.get(), in.data(), in.size(), out.data(), out.size());
  if (n == 0) return kxbase::Err(CodecError{"deflate: compression failed"});
  out.resize(n);
  return out;
}

CodecResult<size_t> zlib_decode_into(std::span<const uint8_t> in, std::span<uint8_t> out) {
  // One decompressor per thread: allocating one per chunk costs more than
  // small chunks take to inflate.
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
  if (!d) return kxbase::Err(CodecError{"deflate: cannot allocate a decompressor"});
  size_t actual = 0;
  libdeflate_result r =
      libdeflate_zlib_decompress(d.get(), in.data(), in.size(), out.data(), out.size(), &actual);
  if (r == LIBDEFLATE_SUCCESS) return actual;
  // Too much output, or a stream libdeflate refuses (for example one cut
  // short): zlib inflates what is there and says what is wrong.
  return inflate_bounded(in, out);
}

CodecResult<std::vector<uint8_t>> zlib_decode(std::span<const uint8_t> in, size_t max_out) {
  std::vector<uint8_t> out(max_out);
  KX_ASSIGN_OR_RETURN(size_t n, zlib_decode_into(in, out));
  out.resize(n);
  return out;
}

CodecResult<std::vector<uint8_t>> zstd_encode(std::span<const uint8_t> in, int level) {
  std::vector<uint8_t> out(ZSTD_compressBound(in.size()));
  size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), level);
  if (ZSTD_isError(n)) return kxbase::Err(CodecError{std::string("zstd: ") + ZSTD_getErrorName(n)});
  out.resize(n);
  return out;
}

CodecResult<size_t> zstd_decode_into(std::span<const uint8_t> in, std::span<uint8_t> out) {
  // One context per thread, reset for every chunk: creating one per chunk
  // costs about as much as decoding a small chunk.
  thread_local std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> ds(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!ds) return kxbase::Err(CodecError{"zstd: cannot allocate a decoder"});
  ZSTD_DCtx_reset(ds.get(), ZSTD_reset_session_only);
  // A single frame that fits the output decodes in one call; anything else
  // (several frames, more data than expected, a damaged frame) is streamed,
  // which stops at the end of the first frame or of the output.
  if (ZSTD_findFrameCompressedSize(in.data(), in.size()) == in.size()) {
    const size_t n = ZSTD_decompressDCtx(ds.get(), out.data(), out.size(), in.data(), in.size());
    if (!ZSTD_isError(n)) return n;
    ZSTD_DCtx_reset(ds.get(), ZSTD_reset_session_only);
  }
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  ZSTD_outBuffer ob{out.data(), out.size(), 0};
  while (ob.pos < ob.size) {
    size_t rc = ZSTD_decompressStream(ds.get(), &ob, &ib);
    if (ZSTD_isError(rc)) return kxbase::Err(CodecError{std::string("zstd: ") + ZSTD_getErrorName(rc)});
    if (rc == 0) break;  // frame complete
    if (ib.pos == ib.size && ob.pos < ob.size) {
      // Input exhausted mid-frame: the data is cut short.
      return kxbase::Err(CodecError{"zstd: the compressed data is truncated"});
    }
  }
  return ob.pos;
}

CodecResult<std::vector<uint8_t>> zstd_decode(std::span<const uint8_t> in, size_t max_out) {
  std::vector<uint8_t> out(max_out);
  KX_ASSIGN_OR_RETURN(size_t n, zstd_decode_into(in, out));
  out.resize(n);
  return out;
}

}  // namespace gorvex::geotiff::codec
