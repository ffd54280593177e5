#include "base/scratch_buffer.h"
#include "core/geotiff/chunk_encode.h"

#include <bit>
#include <cstring>
#include <memory>
#include <span>

#include "core/geotiff/overview.h"
#include "geotiff_lib/compression/byte_codecs.h"

namespace gorvex::gtiff_write {

namespace {

static_assert(std::endian::native == std::endian::little,
              "the writer lays samples out in host order, which must be little-endian");

// The raw chunk and predictor row of each thread, reused from chunk to chunk.
using Raw = kxbase::ScratchBuffer;
thread_local Raw raw_chunk, predictor_row;

// Cuts the chunk into `out` (chunk_width x H x bands samples); returns its size in bytes.
template <class T>
size_t cut(const std::vector<T>& src, const Level& lv, const ChunkGeometry& g, size_t index, uint8_t*& out_bytes) {
  const size_t row = index / g.across, col = index % g.across;
  const size_t r0 = row * g.chunk_height, c0 = col * g.chunk_width;
  const size_t H = g.tiled ? g.chunk_height : std::min(g.chunk_height, lv.height - r0);
  const size_t rows = std::min(H, lv.height - r0);
  const size_t cols = std::min(g.chunk_width, lv.width - c0);
  const size_t bands = lv.bands;
  const size_t size = g.chunk_width * H * bands * sizeof(T);
  out_bytes = raw_chunk.at_least(size);
  if (rows < H || cols < g.chunk_width) std::memset(out_bytes, 0, size);
  T* out = reinterpret_cast<T*>(out_bytes);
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
  return size;
}

// Horizontal differencing of rows of `n` samples of U, `spp` apart, on the
// unsigned bit pattern (wrapping, as readers sum it back).
template <class U>
void difference_rows(uint8_t* bytes, size_t rows, size_t n, size_t spp) {
  U* p = reinterpret_cast<U*>(bytes);
  for (size_t r = 0; r < rows; ++r, p += n)
    for (size_t i = n; i-- > spp;) p[i] = static_cast<U>(p[i] - p[i - spp]);
}

// Floating-point predictor: each row's samples of `B` bytes as byte planes,
// most significant first, then the bytes differenced `spp` apart.
void floating_point_rows(uint8_t* bytes, size_t rows, size_t n, size_t spp, size_t B) {
  const size_t row_bytes = n * B;
  uint8_t* tmp = predictor_row.at_least(row_bytes);
  for (size_t r = 0; r < rows; ++r) {
    uint8_t* row = bytes + r * row_bytes;
    for (size_t k = 0; k < B; ++k) {
      uint8_t* plane = tmp + k * n;
      const uint8_t* s = row + (B - 1 - k);
      for (size_t i = 0; i < n; ++i) plane[i] = s[i * B];
    }
    for (size_t i = row_bytes; i-- > spp;) row[i] = static_cast<uint8_t>(tmp[i] - tmp[i - spp]);
    for (size_t i = 0; i < std::min(spp, row_bytes); ++i) row[i] = tmp[i];
  }
}

void apply_predictor(uint8_t* bytes, size_t size, const ChunkGeometry& g, size_t bands, size_t sample_bytes) {
  const size_t n = g.chunk_width * bands;
  const size_t rows = size / (n * sample_bytes);
  if (g.predictor == Predictor::FloatingPoint) return floating_point_rows(bytes, rows, n, bands, sample_bytes);
  switch (sample_bytes) {
    case 1: return difference_rows<uint8_t>(bytes, rows, n, bands);
    case 2: return difference_rows<uint16_t>(bytes, rows, n, bands);
    case 4: return difference_rows<uint32_t>(bytes, rows, n, bands);
    default: return difference_rows<uint64_t>(bytes, rows, n, bands);
  }
}

Result<std::vector<uint8_t>> encode_chunk_unguarded(const Level& level, const ChunkGeometry& g, size_t index);

}  // namespace

Result<std::vector<uint8_t>> encode_chunk(const Level& level, const ChunkGeometry& g, size_t index) {
  try {
    auto out = encode_chunk_unguarded(level, g, index);
    raw_chunk.trim();
    predictor_row.trim();
    return out;
  } catch (const std::bad_alloc&) {
    return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::OutOfMemory, "out of memory while encoding a chunk")));
  }
}

namespace {

Result<std::vector<uint8_t>> encode_chunk_unguarded(const Level& level, const ChunkGeometry& g, size_t index) {
  uint8_t* bytes = nullptr;
  const size_t size = level.samples->visit([&](const auto& v) { return cut(v, level, g, index, bytes); });
  const std::span<const uint8_t> raw(bytes, size);
  const bool predicted = g.predictor != Predictor::None &&
                         (g.compression == Compression::Lzw || g.compression == Compression::Deflate ||
                          g.compression == Compression::Zstd);
  if (predicted) apply_predictor(bytes, size, g, level.bands, level.samples->data_type().size_bytes());
  switch (g.compression) {
    case Compression::None: return std::vector<uint8_t>(raw.begin(), raw.end());
    case Compression::Lzw: return kxgeotiff::compression::lzw_encode(raw);
    case Compression::PackBits: return kxgeotiff::compression::packbits_encode(raw);
    case Compression::Deflate: {
      auto r = kxgeotiff::compression::zlib_encode(raw, g.level ? g.level : 6);
      if (!r.ok()) return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::Other, r.error().message)));
      return std::move(r).value();
    }
    case Compression::Zstd: {
      auto r = kxgeotiff::compression::zstd_encode(raw, g.level ? g.level : 9);
      if (!r.ok()) return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::Other, r.error().message)));
      return std::move(r).value();
    }
  }
  return std::vector<uint8_t>(raw.begin(), raw.end());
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
