#include "core/drivers/zarr/codecs.h"

#include <libdeflate.h>
#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "core/drivers/zarr/blosc.h"
#include "geotiff_lib/compression/byte_codecs.h"

namespace gorvex::drivers::zarr {
namespace {

Error too_large(uint64_t limit) { return zarr_error("decoded data exceed " + std::to_string(limit) + " bytes"); }

Error io_text(const std::string& text) {
  return Error(kxbase::IoError(kxbase::IoErrorKind::InvalidData, text));
}

Result<Bytes> lz4_chunk(const Bytes& in, uint64_t limit) {
  if (in.size() < 4) return kxbase::Err(zarr_error("LZ4: expected another byte, found none"));
  const uint32_t n = static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                     static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
  if (n > limit) return kxbase::Err(too_large(limit));
  if (in.size() - 4 > static_cast<size_t>(INT32_MAX) || n > static_cast<uint32_t>(INT32_MAX))
    return kxbase::Err(zarr_error("LZ4: block too large"));
  Bytes out(n);
  const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(in.data() + 4), reinterpret_cast<char*>(out.data()),
                                      static_cast<int>(in.size() - 4), static_cast<int>(n));
  if (got < 0) return kxbase::Err(zarr_error("LZ4: corrupt block"));
  out.resize(static_cast<size_t>(got));
  return out;
}

// Deflate expands at most 1032-fold: a bound beyond that of the input is
// never filled, so no larger buffer is set aside for it.
constexpr uint64_t kMaxDeflateRatio = 1032;

// A member that inflates whole within `limit`, by libdeflate (several times
// zlib's speed) into a buffer of that size; none when it decodes to more,
// is damaged or cut short: zlib then inflates it and says which.
std::optional<Bytes> inflate_whole(const uint8_t* data, size_t size, bool gzip, uint64_t limit) {
  if (limit == 0 || limit > (uint64_t{1} << 31) || limit / kMaxDeflateRatio > size) return std::nullopt;
  libdeflate_decompressor* d = kxgeotiff::compression::thread_decompressor();
  if (!d) return std::nullopt;
  Bytes out(static_cast<size_t>(limit));
  size_t got = 0;
  const libdeflate_result r = gzip ? libdeflate_gzip_decompress(d, data, size, out.data(), out.size(), &got)
                                   : libdeflate_zlib_decompress(d, data, size, out.data(), out.size(), &got);
  if (r != LIBDEFLATE_SUCCESS) return std::nullopt;
  out.resize(got);
  return out;
}

}  // namespace

Result<Bounded> inflate_bounded(const uint8_t* data, size_t size, bool gzip, uint64_t limit) {
  if (std::optional<Bytes> whole = inflate_whole(data, size, gzip, limit)) return Bounded{std::move(*whole), false};
  z_stream zs{};
  if (inflateInit2(&zs, gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK) return kxbase::Err(io_text("zlib: cannot start"));
  Bounded out;
  zs.next_in = const_cast<Bytef*>(data);
  size_t fed = 0;
  uint8_t buf[32768];
  int rc = Z_OK;
  for (;;) {
    if (zs.avail_in == 0 && fed < size) {
      const size_t n = std::min<size_t>(size - fed, 1u << 30);
      zs.next_in = const_cast<Bytef*>(data + fed);
      zs.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    const size_t produced = sizeof buf - zs.avail_out;
    const uint64_t room = limit - std::min<uint64_t>(limit, out.bytes.size());
    if (produced > room) {
      out.bytes.insert(out.bytes.end(), buf, buf + room);
      out.more = true;
      break;
    }
    out.bytes.insert(out.bytes.end(), buf, buf + produced);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fed >= size) {
      inflateEnd(&zs);
      return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::UnexpectedEof, "unexpected end of file")));
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      const std::string msg = zs.msg ? zs.msg : "corrupt deflate stream";
      inflateEnd(&zs);
      return kxbase::Err(io_text(msg));
    }
  }
  inflateEnd(&zs);
  return out;
}

namespace {
// One decoder context per thread, reused from chunk to chunk.
ZSTD_DCtx* thread_dctx() {
  struct Ctx {
    ZSTD_DCtx* d = ZSTD_createDCtx();
    ~Ctx() { ZSTD_freeDCtx(d); }
  };
  thread_local Ctx ctx;
  return ctx.d;
}
}  // namespace

Result<Bounded> zstd_decode(const uint8_t* data, size_t size, uint64_t limit) {
  Bounded out;
  ZSTD_DCtx* dctx = thread_dctx();
  if (!dctx) return kxbase::Err(io_text("zstd: out of memory"));
  ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
  size_t pos = 0;
  while (pos < size) {
    const size_t frame = ZSTD_findFrameCompressedSize(data + pos, size - pos);
    if (ZSTD_isError(frame)) return kxbase::Err(zarr_error(std::string("zstd: ") + ZSTD_getErrorName(frame)));
    const unsigned long long content = ZSTD_getFrameContentSize(data + pos, frame);
    const uint64_t room = limit - std::min<uint64_t>(limit, out.bytes.size());
    if (content != ZSTD_CONTENTSIZE_UNKNOWN && content != ZSTD_CONTENTSIZE_ERROR && content <= room) {
      // The common case: the frame says its size, decode in one call.
      const size_t at = out.bytes.size();
      out.bytes.resize(at + content);
      const size_t got = ZSTD_decompressDCtx(dctx, out.bytes.data() + at, content, data + pos, frame);
      if (ZSTD_isError(got)) return kxbase::Err(io_text(ZSTD_getErrorName(got)));
      out.bytes.resize(at + got);
    } else {
      ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
      ZSTD_inBuffer in{data + pos, frame, 0};
      uint8_t buf[65536];
      size_t rc = 1;
      while (rc != 0) {
        ZSTD_outBuffer ob{buf, sizeof buf, 0};
        rc = ZSTD_decompressStream(dctx, &ob, &in);
        if (ZSTD_isError(rc)) return kxbase::Err(io_text(ZSTD_getErrorName(rc)));
        const uint64_t left = limit - std::min<uint64_t>(limit, out.bytes.size());
        if (ob.pos > left) {
          out.bytes.insert(out.bytes.end(), buf, buf + left);
          out.more = true;
          return out;
        }
        out.bytes.insert(out.bytes.end(), buf, buf + ob.pos);
        if (rc != 0 && in.pos == in.size && ob.pos < ob.size) return kxbase::Err(io_text("zstd: truncated frame"));
      }
    }
    pos += frame;
  }
  return out;
}

Result<size_t> zstd_decode_to(const uint8_t* data, size_t size, uint8_t* dst, size_t cap) {
  ZSTD_DCtx* dctx = thread_dctx();
  if (!dctx) return kxbase::Err(io_text("zstd: out of memory"));
  ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
  size_t pos = 0, done = 0;
  while (pos < size) {
    const size_t frame = ZSTD_findFrameCompressedSize(data + pos, size - pos);
    if (ZSTD_isError(frame)) return kxbase::Err(zarr_error(std::string("zstd: ") + ZSTD_getErrorName(frame)));
    const unsigned long long content = ZSTD_getFrameContentSize(data + pos, frame);
    if (content != ZSTD_CONTENTSIZE_UNKNOWN && content != ZSTD_CONTENTSIZE_ERROR && content <= cap - done) {
      const size_t got = ZSTD_decompressDCtx(dctx, dst + done, static_cast<size_t>(content), data + pos, frame);
      if (ZSTD_isError(got)) return kxbase::Err(io_text(ZSTD_getErrorName(got)));
      done += got;
    } else {
      // Streamed into the room left; once it is full, into a scratch
      // buffer, where any further byte means the output is cut.
      ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
      ZSTD_inBuffer in{data + pos, frame, 0};
      uint8_t scratch[4096];
      size_t rc = 1;
      while (rc != 0) {
        const bool full = done == cap;
        ZSTD_outBuffer ob = full ? ZSTD_outBuffer{scratch, sizeof scratch, 0} : ZSTD_outBuffer{dst + done, cap - done, 0};
        rc = ZSTD_decompressStream(dctx, &ob, &in);
        if (ZSTD_isError(rc)) return kxbase::Err(io_text(ZSTD_getErrorName(rc)));
        if (full && ob.pos > 0) return done;
        if (!full) done += ob.pos;
        if (rc != 0 && in.pos == in.size && ob.pos < ob.size) return kxbase::Err(io_text("zstd: truncated frame"));
      }
    }
    pos += frame;
  }
  return done;
}

namespace {
// Two buffers per thread, kept from one chunk to the next: a chunk read
// then reuses the pages of the last one's file bytes and decoded bytes
// instead of faulting in and clearing fresh ones. Buffers larger than this
// are let go.
constexpr size_t kKeptBuffer = size_t{8} << 20;
struct Kept {
  Bytes slot[2];
};
Kept& kept() {
  thread_local Kept k;
  return k;
}
}  // namespace

Bytes take_buffer() {
  Kept& k = kept();
  const int i = k.slot[0].capacity() >= k.slot[1].capacity() ? 0 : 1;
  return std::move(k.slot[i]);
}

void keep_buffer(Bytes&& b) {
  if (b.capacity() == 0 || b.capacity() > kKeptBuffer) return;
  Kept& k = kept();
  const int i = k.slot[0].capacity() <= k.slot[1].capacity() ? 0 : 1;
  if (b.capacity() > k.slot[i].capacity()) k.slot[i] = std::move(b);
}

uint32_t crc32c(const uint8_t* data, size_t size) {
  // Castagnoli polynomial, reflected (RFC 3720, appendix B.4).
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

Result<void> check_crc32c_trailer(const uint8_t* data, size_t size) {
  if (size < 4) return kxbase::Err(zarr_error("crc32c: " + std::to_string(size) + " bytes cannot hold the checksum"));
  const size_t n = size - 4;
  const uint32_t stored = static_cast<uint32_t>(data[n]) | static_cast<uint32_t>(data[n + 1]) << 8 |
                          static_cast<uint32_t>(data[n + 2]) << 16 | static_cast<uint32_t>(data[n + 3]) << 24;
  // A damaged chunk must not be read as data: Zarr's own readers refuse it too.
  if (crc32c(data, n) != stored) return kxbase::Err(zarr_error("crc32c: the stored checksum does not match the data"));
  return {};
}

Result<Bytes> decompress(BytesCodec codec, Bytes bytes, uint64_t limit) {
  switch (codec) {
    case BytesCodec::Zlib:
    case BytesCodec::Gzip: {
      KX_ASSIGN_OR_RETURN(Bounded b, inflate_bounded(bytes.data(), bytes.size(), codec == BytesCodec::Gzip, limit));
      if (b.more) return kxbase::Err(too_large(limit));
      return std::move(b.bytes);
    }
    case BytesCodec::Zstd: {
      KX_ASSIGN_OR_RETURN(Bounded b, zstd_decode(bytes.data(), bytes.size(), limit));
      if (b.more) return kxbase::Err(too_large(limit));
      return std::move(b.bytes);
    }
    case BytesCodec::Lz4:
      return lz4_chunk(bytes, limit);
    case BytesCodec::Blosc: {
      Bytes out = take_buffer();
      KX_RETURN_IF_ERROR(blosc_decompress_into(bytes.data(), bytes.size(), limit, out));
      keep_buffer(std::move(bytes));
      return out;
    }
    case BytesCodec::Crc32c:
      KX_RETURN_IF_ERROR(check_crc32c_trailer(bytes.data(), bytes.size()));
      bytes.resize(bytes.size() - 4);
      return bytes;
  }
  return bytes;
}

}  // namespace gorvex::drivers::zarr
