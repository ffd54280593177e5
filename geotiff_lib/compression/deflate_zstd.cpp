// Deflate (zlib streams) and Zstandard through their libraries.
//
// Whole-buffer coding uses libdeflate, which is several times faster than
// zlib for it. A stream that unpacks to more than the caller expects makes
// libdeflate give up; such streams are inflated again with zlib, which stops
// cleanly when the output is full.
//
// Streams that are mostly literals (imagery and elevation without a
// predictor, compressed less than about 4.5-fold) inflate a quarter faster
// with ISA-L's table-driven decoder, so those go to it first; libdeflate is
// faster on streams made mostly of matches. ISA-L's answer is taken only when
// it decoded the whole stream and its Adler-32 matched: anything else (too
// much output, damage, a cut stream) takes the libdeflate and zlib path, so
// results and messages do not depend on which decoder ran.
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>

#include <memory>
#include <string>
#include <optional>

#include "base/scratch_buffer.h"
#include "geotiff_lib/compression/byte_codecs.h"

namespace kxgeotiff::compression {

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

// The stream's whole output when ISA-L decodes it cleanly into `out`.
std::optional<size_t> isal_inflate_whole(std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (in.size() > UINT32_MAX || out.size() > UINT32_MAX) return std::nullopt;
  // ISA-L's own header check is looser than zlib's on the window size.
  if (in.size() < 6 || (in[0] & 0x0F) != 8 || (in[0] >> 4) > 7 || (in[1] & 0x20) != 0 ||
      ((in[0] << 8) | in[1]) % 31 != 0)
    return std::nullopt;
  // The state holds the decoding tables (about 20 KB): one per thread.
  thread_local std::unique_ptr<inflate_state> state(new inflate_state);
  inflate_state& st = *state;
  isal_inflate_init(&st);
  st.crc_flag = ISAL_ZLIB;
  st.next_in = const_cast<uint8_t*>(in.data());
  st.avail_in = static_cast<uint32_t>(in.size());
  st.next_out = out.data();
  st.avail_out = static_cast<uint32_t>(out.size());
  if (isal_inflate_stateless(&st) != ISAL_DECOMP_OK) return std::nullopt;
  return static_cast<size_t>(st.total_out);
}

// Below this ratio of output to input, ISA-L is the faster decoder.
constexpr size_t kIsalMaxRatioTimes2 = 9;

}  // namespace

// Encoders keep one compressor (one per level for deflate) and one output
// buffer per thread: a fresh level-9 Zstandard context or deflate
// compressor is megabytes of tables, and allocating them per tile spent
// more time clearing new pages than compressing. The buffer is never
// cleared, and only the compressed bytes are copied out.
namespace {

using Scratch = kxbase::ScratchBuffer;

thread_local Scratch encode_scratch;

}  // namespace

CodecResult<std::vector<uint8_t>> zlib_encode(std::span<const uint8_t> in, int level) {
  if (level < 0 || level > 12) return kxbase::Err(CodecError{"deflate: level " + std::to_string(level) + " is not 0 to 12"});
  thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> per_level[13];
  auto& c = per_level[level];
  if (!c) c.reset(libdeflate_alloc_compressor(level));
  if (!c) return kxbase::Err(CodecError{"deflate: cannot allocate a compressor"});
  const size_t bound = libdeflate_zlib_compress_bound(c.get(), in.size());
  uint8_t* buf = encode_scratch.at_least(bound);
  const size_t n = libdeflate_zlib_compress(c.get(), in.data(), in.size(), buf, bound);
  if (n == 0) return kxbase::Err(CodecError{"deflate: compression failed"});
  return encode_scratch.take(n);
}

CodecResult<size_t> zlib_decode_into(std::span<const uint8_t> in, std::span<uint8_t> out) {
  // One decompressor per thread: allocating one per chunk costs more than
  // small chunks take to inflate.
  if (out.size() * 2 < in.size() * kIsalMaxRatioTimes2) {
    if (auto n = isal_inflate_whole(in, out)) return *n;
  }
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
  thread_local std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cs(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!cs) return kxbase::Err(CodecError{"zstd: cannot allocate an encoder"});
  const size_t bound = ZSTD_compressBound(in.size());
  uint8_t* buf = encode_scratch.at_least(bound);
  // The same frame as ZSTD_compress: the context's parameters are set from
  // the level and the input size on every call.
  const size_t n = ZSTD_compressCCtx(cs.get(), buf, bound, in.data(), in.size(), level);
  if (ZSTD_isError(n)) return kxbase::Err(CodecError{std::string("zstd: ") + ZSTD_getErrorName(n)});
  return encode_scratch.take(n);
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

}  // namespace kxgeotiff::compression
