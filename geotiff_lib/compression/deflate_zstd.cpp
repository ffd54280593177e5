// Deflate (zlib streams) and Zstandard through their libraries.
//
// Whole-buffer coding uses libdeflate, which is several times faster than
// zlib for it. A stream that unpacks to more than the caller expects makes
// libdeflate give up; such streams are inflated again with zlib, which stops
// cleanly when the output is full.
//
// ISA-L's table-driven decoder resolves two or three short codes in one
// lookup, so streams whose codes are mostly short (predictor residuals
// clustered near zero, compressed less than 4.5-fold) take it up to a third
// less time; those go to it first, as their first block's header tells.
// libdeflate is faster on the others: it takes half ISA-L's time on streams
// of nearly uniform bytes (noise, float mantissas, 8-bit imagery without a
// predictor), and less on streams made mostly of matches. ISA-L's answer is
// taken only when it decoded the whole stream and its Adler-32 matched:
// anything else (too much output, damage, a cut stream) takes the libdeflate
// and zlib path, so results and messages do not depend on which decoder ran.
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getCParams
#include <zstd.h>

#include <memory>
#include <string>
#include <optional>
#include <vector>

#include "base/scratch_buffer.h"
#include "geotiff_lib/compression/byte_codecs.h"
#include "geotiff_lib/compression/deflate_code_lengths.h"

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

// ISA-L is the faster decoder below this ratio of output to input, when
// the first block's codes average fewer bits than below.
constexpr size_t kIsalMaxRatioTimes2 = 9;
constexpr double kIsalMaxMeanCodeBits = 5.75;

bool isal_first(std::span<const uint8_t> in, std::span<const uint8_t> out) {
  if (out.size() * 2 >= in.size() * kIsalMaxRatioTimes2) return false;
  const std::optional<double> bits = first_block_mean_code_length(in);
  return bits && *bits < kIsalMaxMeanCodeBits;
}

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

libdeflate_decompressor* thread_decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
  return d.get();
}

CodecResult<size_t> zlib_decode_into(std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (isal_first(in, out)) {
    if (auto n = isal_inflate_whole(in, out)) return *n;
  }
  libdeflate_decompressor* d = thread_decompressor();
  if (!d) return kxbase::Err(CodecError{"deflate: cannot allocate a decompressor"});
  size_t actual = 0;
  libdeflate_result r = libdeflate_zlib_decompress(d, in.data(), in.size(), out.data(), out.size(), &actual);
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

namespace {

// The number of literal bytes in a one-frame Zstandard stream (its bytes
// not coded as matches), from the frame's block and literals headers; none
// when the stream is not laid out as expected.
std::optional<size_t> zstd_literal_bytes(std::span<const uint8_t> z) {
  if (z.size() < 6 || z[0] != 0x28 || z[1] != 0xB5 || z[2] != 0x2F || z[3] != 0xFD) return std::nullopt;
  const uint8_t fhd = z[4];
  const unsigned fcs = fhd >> 6, single = (fhd >> 5) & 1, dict = fhd & 3;
  static constexpr size_t kDictBytes[] = {0, 1, 2, 4};
  size_t at = 5 + (single ? 0 : 1) + kDictBytes[dict] + (fcs == 0 ? single : size_t{1} << fcs);
  size_t literals = 0;
  for (;;) {
    if (at + 3 > z.size()) return std::nullopt;
    const uint32_t header = z[at] | (uint32_t{z[at + 1]} << 8) | (uint32_t{z[at + 2]} << 16);
    at += 3;
    const uint32_t type = (header >> 1) & 3, size = header >> 3;
    if (type == 0 || type == 1) {  // raw or one repeated byte: all literals
      literals += size;
      at += type == 0 ? size : 1;
    } else if (type == 2) {
      if (at + 5 > z.size()) return std::nullopt;
      const uint8_t* l = z.data() + at;
      const unsigned kind = l[0] & 3, format = (l[0] >> 2) & 3;
      if (kind < 2) {  // raw or repeated literals
        literals += format == 1 ? (l[0] >> 4) | (size_t{l[1]} << 4)
                    : format == 3 ? (l[0] >> 4) | (size_t{l[1]} << 4) | (size_t{l[2]} << 12)
                                  : l[0] >> 3;
      } else {  // Huffman-coded literals
        const uint64_t v = l[0] | (uint64_t{l[1]} << 8) | (uint64_t{l[2]} << 16) | (uint64_t{l[3]} << 24) |
                           (uint64_t{l[4]} << 32);
        literals += (v >> 4) & (format < 2 ? 0x3FF : format == 2 ? 0x3FFF : 0x3FFFF);
      }
      at += size;
    } else {
      return std::nullopt;
    }
    if (header & 1) return literals;
  }
}

// libzstd before 1.5.6 goes on inserting every position of a long stretch
// without matches into the match finder's tables. On samples the lazy
// levels find no matches in at all (float32 noise, the low bytes of
// imagery's floats) that is most of the time, spent on cache misses in
// tables sized for the whole chunk (2^21 entries for 1 MiB at level 9).
// Such chunks are coded at the same level with 2^16-entry tables: in a test
// on 1 MiB float32 tiles the output was a little smaller and came 3.3
// times sooner. A 32 KiB sample from the middle of the chunk, coded at the
// level, decides: under 1% of it in matches. Later libraries skip ahead on
// their own, and keep their own tables.
bool zstd_matchless(std::span<const uint8_t> in, int level) {
  constexpr size_t kSample = 32 << 10;
  if (ZSTD_versionNumber() >= 10506 || in.size() < 8 * kSample) return false;
  const ZSTD_compressionParameters p = ZSTD_getCParams(level, in.size(), 0);
  if (p.strategy < ZSTD_greedy || p.strategy > ZSTD_lazy2 || p.hashLog <= 16) return false;
  thread_local std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> probe(ZSTD_createCCtx(), ZSTD_freeCCtx);
  thread_local std::vector<uint8_t> out(ZSTD_compressBound(kSample));
  if (!probe) return false;
  const size_t n =
      ZSTD_compressCCtx(probe.get(), out.data(), out.size(), in.data() + (in.size() - kSample) / 2, kSample, level);
  if (ZSTD_isError(n)) return false;
  const std::optional<size_t> literals = zstd_literal_bytes(std::span<const uint8_t>(out.data(), n));
  return literals && *literals * 100 >= kSample * 99;
}

}  // namespace

CodecResult<std::vector<uint8_t>> zstd_encode(std::span<const uint8_t> in, int level) {
  thread_local std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cs(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!cs) return kxbase::Err(CodecError{"zstd: cannot allocate an encoder"});
  const size_t bound = ZSTD_compressBound(in.size());
  uint8_t* buf = encode_scratch.at_least(bound);
  size_t n;
  if (zstd_matchless(in, level)) {
    ZSTD_CCtx* c = cs.get();
    ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters);
    n = ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
    if (!ZSTD_isError(n)) n = ZSTD_CCtx_setParameter(c, ZSTD_c_hashLog, 16);
    if (!ZSTD_isError(n)) n = ZSTD_CCtx_setPledgedSrcSize(c, in.size());
    if (!ZSTD_isError(n)) n = ZSTD_compress2(c, buf, bound, in.data(), in.size());
    ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters);
  } else {
    // The same frame as ZSTD_compress: the context's parameters are set from
    // the level and the input size on every call.
    n = ZSTD_compressCCtx(cs.get(), buf, bound, in.data(), in.size(), level);
  }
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
