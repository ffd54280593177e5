#include "core/geotiff/chunk_encode.h"

#include <bit>
#include <cstring>

#include "core/geotiff/overview.h"
#include "geotiff_lib/compression/byte_codecs.h"

namespace gorvex::gtiff_write {

namespace {

static_assert(std::endian::native == std::endian::little,
              "the writer lays samples out in host order, which must be little-endian");

template <class T>
std::vector<uint8_t> cut(const std::vector<T>& src, const Level& lv, const ChunkGeometry& g, size_t index) {
  const size_t row = index / g.across, col = index % g.across;
  const size_t r0 = row * g.chunk_height, c0 = col * g.chunk_width;
  const size_t H = g.tiled ? g.chunk_height : std::min(g.chunk_height, lv.height - r0);
  const size_t rows = std::min(H, lv.height - r0);
  const size_t cols = std::min(g.chunk_width, lv.width - c0);
  const size_t bands = lv.bands;
  std::vector<uint8_t> bytes(g.chunk_width * H * bands * sizeof(T), 0);
  T* out = reinterpret_cast<T*>(bytes.data());
  for (size_t b = 0; b < bands; ++b) {
    for (size_t r = 0; r < rows; ++r) {
      const T* s = src.data() + (b * lv.height + r0 + r) * lv.width + c0;
      T* d = out + r * g.chunk_width * bands + b;
      if (bands == 1) {
        std::memcpy(d, s, cols * sizeof(T));
      } else {
        for (size_t c = 0; c < cols; ++c) d[c * bands] = s[c];
      }
    }
  }
  return bytes;
}

Result<std::vector<uint8_t>> encode_chunk_unguarded(const Level& level, const ChunkGeometry& g, size_t index);

}  // namespace

Result<std::vector<uint8_t>> encode_chunk(const Level& level, const ChunkGeometry& g, size_t index) {
  try {
    return encode_chunk_unguarded(level, g, index);
  } catch (const std::bad_alloc&) {
    return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::OutOfMemory, "out of memory while encoding a chunk")));
  }
}

namespace {

Result<std::vector<uint8_t>> encode_chunk_unguarded(const Level& level, const ChunkGeometry& g, size_t index) {
  std::vector<uint8_t> raw = level.samples->visit([&](const auto& v) { return cut(v, level, g, index); });
  using kxgeotiff::compression::CodecError;
  switch (g.compression) {
    case Compression::None: return raw;
    case Compression::Lzw: return kxgeotiff::compression::lzw_encode(raw);
    case Compression::PackBits: return kxgeotiff::compression::packbits_encode(raw);
    case Compression::Deflate: {
      auto r = kxgeotiff::compression::zlib_encode(raw, 6);
      if (!r.ok()) return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::Other, r.error().message)));
      return std::move(r).value();
    }
    case Compression::Zstd: {
      auto r = kxgeotiff::compression::zstd_encode(raw, 9);
      if (!r.ok()) return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::Other, r.error().message)));
      return std::move(r).value();
    }
  }
  return raw;
}

}  // namespace

void encode_sample_le(kxraster::DataType type, std::vector<uint8_t>& out, double value) {
  auto put = [&](auto v) {
    uint8_t b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    out.insert(out.end(), b, b + sizeof v);
  };
  switch (type) {
    case kxraster::DataType::U8: put(round_into<uint8_t>(value)); break;
    case kxraster::DataType::I8: put(round_into<int8_t>(value)); break;
    case kxraster::DataType::U16: put(round_into<uint16_t>(value)); break;
    case kxraster::DataType::I16: put(round_into<int16_t>(value)); break;
    case kxraster::DataType::U32: put(round_into<uint32_t>(value)); break;
    case kxraster::DataType::I32: put(round_into<int32_t>(value)); break;
    case kxraster::DataType::U64: put(round_into<uint64_t>(value)); break;
    case kxraster::DataType::I64: put(round_into<int64_t>(value)); break;
    case kxraster::DataType::F32: put(static_cast<float>(value)); break;
    case kxraster::DataType::F64: put(value); break;
  }
}

}  // namespace gorvex::gtiff_write
