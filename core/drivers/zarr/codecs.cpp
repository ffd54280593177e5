#include "core/drivers/zarr/codecs.h"

#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "core/drivers/zarr/blosc.h"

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

}  // namespace

Result<Bounded> inflate_bounded(const uint8_t* data, size_t size, bool gzip, uint64_t limit) {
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

Result<Bounded> zstd_decode(const uint8_t* data, size_t size, uint64_t limit) {
  Bounded out;
  // One decoder context per thread, reused from chunk to chunk.
  struct Ctx {
    ZSTD_DCtx* d = ZSTD_createDCtx();
    ~Ctx() { ZSTD_freeDCtx(d); }
  };
  thread_local Ctx ctx;
  ZSTD_DCtx* dctx = ctx.d;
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
    case BytesCodec::Blosc:
      return blosc_decompress(bytes.data(), bytes.size(), limit);
    case BytesCodec::Crc32c:
      bytes.resize(bytes.size() < 4 ? 0 : bytes.size() - 4);
      return bytes;
  }
  return bytes;
}

}  // namespace gorvex::drivers::zarr
