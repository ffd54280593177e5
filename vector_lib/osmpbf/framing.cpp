// BlobHeader/Blob framing and blob decompression.
#include <libdeflate.h>
#include <lz4.h>
#include <zstd.h>

#include <memory>
#include <protozero/pbf_reader.hpp>

#include "vector_lib/osmpbf/blocks.h"

namespace kxvector::osmpbf {

namespace {

GeoError fault(std::string text) { return GeoError::osm_pbf(std::move(text)); }

auto fail(std::string text) { return kxbase::Err(fault(std::move(text))); }

std::string at(uint64_t offset) { return " at byte " + std::to_string(offset); }

protozero::pbf_reader reader(std::span<const uint8_t> bytes) {
  return protozero::pbf_reader(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

Framing frame(std::span<const uint8_t> file) {
  Framing out;
  uint64_t pos = 0;
  const uint64_t n = file.size();
  while (pos < n) {
    const uint64_t start = pos;
    if (n - pos < 4) {
      out.fault = fault("truncated file: " + std::to_string(n - pos) + " bytes where a blob length is expected" +
                        at(start));
      return out;
    }
    const uint32_t header_len = (uint32_t{file[pos]} << 24) | (uint32_t{file[pos + 1]} << 16) |
                                (uint32_t{file[pos + 2]} << 8) | uint32_t{file[pos + 3]};
    pos += 4;
    if (header_len > kMaxBlobHeader) {
      out.fault = fault("BlobHeader of " + std::to_string(header_len) + " bytes" + at(start) +
                        " exceeds the limit of " + std::to_string(kMaxBlobHeader) + " bytes");
      return out;
    }
    if (n - pos < header_len) {
      out.fault = fault("truncated file: BlobHeader of " + std::to_string(header_len) + " bytes" + at(start) +
                        " but only " + std::to_string(n - pos) + " bytes follow");
      return out;
    }
    Frame f;
    f.offset = start;
    std::optional<int64_t> datasize;
    try {
      auto h = reader(file.subspan(pos, header_len));
      while (h.next()) {
        if (h.tag() == 1 && h.wire_type() == protozero::pbf_wire_type::length_delimited) {
          const auto v = h.get_view();
          f.type = std::string_view(v.data(), v.size());
        } else if (h.tag() == 3 && h.wire_type() == protozero::pbf_wire_type::varint) {
          datasize = h.get_int32();
        } else {
          h.skip();
        }
      }
    } catch (const protozero::exception& e) {
      out.fault = fault(std::string("malformed BlobHeader") + at(start) + ": " + e.what());
      return out;
    }
    pos += header_len;
    if (!datasize) {
      out.fault = fault("BlobHeader without datasize" + at(start));
      return out;
    }
    if (*datasize < 0 || *datasize > kMaxBlob) {
      out.fault = fault("Blob of " + std::to_string(*datasize) + " bytes" + at(start) + " exceeds the limit of " +
                        std::to_string(kMaxBlob) + " bytes");
      return out;
    }
    if (n - pos < static_cast<uint64_t>(*datasize)) {
      out.fault = fault("truncated file: Blob of " + std::to_string(*datasize) + " bytes" + at(start) +
                        " but only " + std::to_string(n - pos) + " bytes follow");
      return out;
    }
    f.blob = file.subspan(pos, static_cast<size_t>(*datasize));
    pos += static_cast<uint64_t>(*datasize);
    out.frames.push_back(f);
  }
  return out;
}

GeoResult<std::vector<uint8_t>> blob_data(const Frame& f) {
  enum class Codec { None, Raw, Zlib, Lzma, Bzip2, Lz4, Zstd };
  Codec codec = Codec::None;
  std::span<const uint8_t> payload;
  std::optional<int64_t> raw_size;
  try {
    auto b = reader(f.blob);
    while (b.next()) {
      const uint32_t tag = b.tag();
      if (tag == 2 && b.wire_type() == protozero::pbf_wire_type::varint) {
        raw_size = b.get_int32();
      } else if (tag >= 1 && tag <= 7 && tag != 2 && b.wire_type() == protozero::pbf_wire_type::length_delimited) {
        const auto v = b.get_view();
        payload = std::span(reinterpret_cast<const uint8_t*>(v.data()), v.size());
        codec = static_cast<Codec>(tag == 1 ? 1 : tag - 1);
      } else {
        b.skip();
      }
    }
  } catch (const protozero::exception& e) {
    return fail(std::string("malformed Blob") + at(f.offset) + ": " + e.what());
  }
  if (codec == Codec::None) return fail("Blob without data" + at(f.offset));
  if (codec == Codec::Lzma || codec == Codec::Bzip2)
    return fail(std::string("unsupported blob compression ") + (codec == Codec::Lzma ? "lzma" : "bzip2") +
                 at(f.offset));
  if (codec == Codec::Raw) {
    if (raw_size && *raw_size != static_cast<int64_t>(payload.size()))
      return fail("raw Blob of " + std::to_string(payload.size()) + " bytes" + at(f.offset) +
                   " disagrees with its raw_size " + std::to_string(*raw_size));
    return std::vector<uint8_t>(payload.begin(), payload.end());
  }
  if (!raw_size) return fail("compressed Blob without raw_size" + at(f.offset));
  if (*raw_size < 0 || *raw_size > kMaxBlob)
    return fail("raw_size " + std::to_string(*raw_size) + at(f.offset) + " exceeds the limit of " +
                 std::to_string(kMaxBlob) + " bytes");
  const size_t want = static_cast<size_t>(*raw_size);
  // The output buffer is exactly raw_size: data that would inflate further
  // (a bomb) stops there and is refused.
  std::vector<uint8_t> out(want);
  const auto disagrees = [&](const char* codec_name) {
    return fail(std::string(codec_name) + " Blob" + at(f.offset) +
                 " is corrupt or does not inflate to exactly its raw_size " + std::to_string(want));
  };
  if (codec == Codec::Zlib) {
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!d) return fail("out of memory for a zlib decompressor");
    size_t got = 0;
    const auto r = libdeflate_zlib_decompress(d.get(), payload.data(), payload.size(), out.data(), want, &got);
    if (r != LIBDEFLATE_SUCCESS || got != want) return disagrees("zlib");
  } else if (codec == Codec::Zstd) {
    const size_t got = ZSTD_decompress(out.data(), want, payload.data(), payload.size());
    if (ZSTD_isError(got) || got != want) return disagrees("zstd");
  } else {
    if (payload.size() > static_cast<size_t>(INT32_MAX)) return disagrees("lz4");
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(payload.data()),
                                        reinterpret_cast<char*>(out.data()), static_cast<int>(payload.size()),
                                        static_cast<int>(want));
    if (got < 0 || static_cast<size_t>(got) != want) return disagrees("lz4");
  }
  return out;
}

}  // namespace kxvector::osmpbf
