#include "base/parquet/codecs.h"

#include <brotli/decode.h>
#include <lz4.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <string>

namespace kxbase::parquet {

namespace {

Error bad(const std::string& what) { return Error::invalid_data("Parquet: " + what); }

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

Result<void> inflate_into(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
  z_stream z{};
  // 32 + 15: accept a zlib or a gzip header.
  if (inflateInit2(&z, 32 + 15) != Z_OK) return kxbase::Err(bad("cannot start zlib"));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  const size_t produced = out.size() - z.avail_out;
  inflateEnd(&z);
  if (rc != Z_STREAM_END || produced != out.size()) return kxbase::Err(bad("corrupt gzip page"));
  return {};
}

// Hadoop's LZ4 framing: blocks of (big-endian uncompressed size, compressed
// size, raw LZ4 data). Some writers used raw LZ4 under the same codec id, so
// a page that does not parse as frames is tried raw.
bool lz4_hadoop(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
  size_t ip = 0, op = 0;
  while (ip < in.size()) {
    if (in.size() - ip < 8) return false;
    const uint32_t usize = be32(in.data() + ip);
    const uint32_t csize = be32(in.data() + ip + 4);
    ip += 8;
    if (csize > in.size() - ip || usize > out.size() - op) return false;
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(in.data() + ip),
                                      reinterpret_cast<char*>(out.data() + op), static_cast<int>(csize),
                                      static_cast<int>(usize));
    if (n < 0 || static_cast<uint32_t>(n) != usize) return false;
    ip += csize;
    op += usize;
  }
  return op == out.size();
}

bool lz4_raw(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
  const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                                    static_cast<int>(in.size()), static_cast<int>(out.size()));
  return n >= 0 && static_cast<size_t>(n) == out.size();
}

}  // namespace

Result<std::vector<uint8_t>> decompress(Codec codec, std::span<const uint8_t> in, size_t expected) {
  std::vector<uint8_t> out;
  KX_RETURN_IF_ERROR(decompress_into(codec, in, expected, out));
  return out;
}

Result<void> decompress_into(Codec codec, std::span<const uint8_t> in, size_t expected, std::vector<uint8_t>& out) {
  if (codec == Codec::Uncompressed) {
    if (in.size() != expected) return kxbase::Err(bad("page size does not match its header"));
    out.assign(in.begin(), in.end());
    return {};
  }
  if (expected > (1u << 31)) return kxbase::Err(bad("page too large"));
  out.resize(expected);
  switch (codec) {
    case Codec::Snappy: {
      size_t n = 0;
      const char* src = reinterpret_cast<const char*>(in.data());
      if (!snappy::GetUncompressedLength(src, in.size(), &n) || n != expected ||
          !snappy::RawUncompress(src, in.size(), reinterpret_cast<char*>(out.data())))
        return kxbase::Err(bad("corrupt Snappy page"));
      return {};
    }
    case Codec::Gzip: KX_RETURN_IF_ERROR(inflate_into(in, out)); return {};
    case Codec::Zstd: {
      const size_t n = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
      if (ZSTD_isError(n) || n != expected) return kxbase::Err(bad("corrupt Zstandard page"));
      return {};
    }
    case Codec::Brotli: {
      size_t n = out.size();
      if (BrotliDecoderDecompress(in.size(), in.data(), &n, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
          n != expected)
        return kxbase::Err(bad("corrupt Brotli page"));
      return {};
    }
    case Codec::Lz4Raw:
      if (!lz4_raw(in, out)) return kxbase::Err(bad("corrupt LZ4 page"));
      return {};
    case Codec::Lz4:
      if (!lz4_hadoop(in, out) && !lz4_raw(in, out)) return kxbase::Err(bad("corrupt LZ4 page"));
      return {};
    default:
      return kxbase::Err(Error::unsupported("Parquet: compression codec " +
                                            std::to_string(static_cast<int>(codec)) + " is not supported"));
  }
}

Result<std::span<const uint8_t>> compress_into(Codec codec, std::span<const uint8_t> in,
                                               std::vector<uint8_t>& scratch) {
  const auto room = [&](size_t n) {
    if (scratch.size() < n) scratch.resize(n);
  };
  switch (codec) {
    case Codec::Uncompressed: return in;
    case Codec::Snappy: {
      room(snappy::MaxCompressedLength(in.size()));
      size_t n = 0;
      snappy::RawCompress(reinterpret_cast<const char*>(in.data()), in.size(), reinterpret_cast<char*>(scratch.data()),
                          &n);
      return std::span<const uint8_t>(scratch.data(), n);
    }
    case Codec::Zstd: {
      room(ZSTD_compressBound(in.size()));
      const size_t n = ZSTD_compress(scratch.data(), scratch.size(), in.data(), in.size(), 1);
      if (ZSTD_isError(n)) return kxbase::Err(bad("Zstandard compression failed"));
      return std::span<const uint8_t>(scratch.data(), n);
    }
    case Codec::Gzip: {
      z_stream z{};
      if (deflateInit2(&z, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return kxbase::Err(bad("cannot start zlib"));
      room(deflateBound(&z, in.size()) + 32);
      z.next_in = const_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(in.size());
      z.next_out = scratch.data();
      z.avail_out = static_cast<uInt>(scratch.size());
      const int rc = deflate(&z, Z_FINISH);
      const size_t n = scratch.size() - z.avail_out;
      deflateEnd(&z);
      if (rc != Z_STREAM_END) return kxbase::Err(bad("gzip compression failed"));
      return std::span<const uint8_t>(scratch.data(), n);
    }
    default: return kxbase::Err(Error::unsupported("Parquet: cannot write this compression codec"));
  }
}

Result<std::vector<uint8_t>> compress(Codec codec, std::span<const uint8_t> in) {
  std::vector<uint8_t> scratch;
  KX_ASSIGN_OR_RETURN(std::span<const uint8_t> body, compress_into(codec, in, scratch));
  return std::vector<uint8_t>(body.begin(), body.end());
}

}  // namespace kxbase::parquet
