#include "core/tiles/compression.h"

#include <zlib.h>
#include <zstd.h>

#include <memory>

namespace gorvex::tiles::codec {
namespace {

std::string too_large(uint64_t cap) { return "output larger than " + std::to_string(cap) + " bytes"; }

constexpr size_t kStep = 64 * 1024;

}  // namespace

CodecResult gunzip(std::span<const uint8_t> in, uint64_t cap) {
  z_stream zs{};
  // 16 + 15: a gzip wrapper only, the largest window.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return kxbase::Err(std::string("cannot start the decoder"));
  std::vector<uint8_t> out;
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), UINT32_MAX));
  int rc = Z_OK;
  while (rc == Z_OK) {
    const size_t have = out.size();
    if (have >= cap) {
      // Room for one more byte tells a stream that ends exactly at the cap
      // from one that goes on.
      uint8_t probe;
      zs.next_out = &probe;
      zs.avail_out = 1;
      rc = inflate(&zs, Z_NO_FLUSH);
      if (zs.avail_out == 0) {
        inflateEnd(&zs);
        return kxbase::Err(too_large(cap));
      }
      break;
    }
    const size_t step = std::min<uint64_t>(std::max<size_t>(kStep, have), cap - have);
    out.resize(have + step);
    zs.next_out = out.data() + have;
    zs.avail_out = static_cast<uInt>(step);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(have + (step - zs.avail_out));
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
    if (rc == Z_BUF_ERROR) rc = Z_OK;  // output was full: go round
  }
  const std::string msg = zs.msg ? zs.msg : "";
  inflateEnd(&zs);
  if (rc == Z_STREAM_END) return out;
  if (rc == Z_OK || rc == Z_BUF_ERROR) return kxbase::Err(std::string("unexpected end of data"));
  return kxbase::Err(msg.empty() ? std::string("invalid gzip data") : msg);
}

CodecResult unzstd(std::span<const uint8_t> in, uint64_t cap) {
  std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream*)> ds(ZSTD_createDStream(), ZSTD_freeDStream);
  if (!ds) return kxbase::Err(std::string("cannot start the decoder"));
  ZSTD_initDStream(ds.get());
  std::vector<uint8_t> out;
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  for (;;) {
    const size_t have = out.size();
    if (have >= cap) {
      uint8_t probe;
      ZSTD_outBuffer o{&probe, 1, 0};
      const size_t r = ZSTD_decompressStream(ds.get(), &o, &input);
      if (ZSTD_isError(r)) return kxbase::Err(std::string(ZSTD_getErrorName(r)));
      if (o.pos) return kxbase::Err(too_large(cap));
      if (r == 0) return out;
      return kxbase::Err(std::string("unexpected end of data"));
    }
    const size_t step = std::min<uint64_t>(std::max<size_t>(kStep, have), cap - have);
    out.resize(have + step);
    ZSTD_outBuffer o{out.data() + have, step, 0};
    const size_t r = ZSTD_decompressStream(ds.get(), &o, &input);
    out.resize(have + o.pos);
    if (ZSTD_isError(r)) return kxbase::Err(std::string(ZSTD_getErrorName(r)));
    if (r == 0) return out;  // the frame is complete
    if (o.pos < step && input.pos == input.size) return kxbase::Err(std::string("unexpected end of data"));
  }
}

CodecResult gzip(std::span<const uint8_t> in) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return kxbase::Err(std::string("cannot start the encoder"));
  // zlib's default gzip header has no name, comment or extra field and time 0.
  std::vector<uint8_t> out(deflateBound(&zs, static_cast<uLong>(in.size())) + 32);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return kxbase::Err(std::string("the encoder failed"));
  return out;
}

}  // namespace gorvex::tiles::codec
