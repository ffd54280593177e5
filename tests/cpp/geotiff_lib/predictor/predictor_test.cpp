#include "geotiff_lib/predictor/predictor.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <vector>

namespace {

using kxgeotiff::undo_floating_point;
using kxgeotiff::undo_horizontal;

// Sample i of a row as an unsigned integer of `bytes` bytes.
uint64_t get(const std::vector<uint8_t>& row, size_t i, size_t bytes) {
  uint64_t v = 0;
  std::memcpy(&v, row.data() + i * bytes, bytes);  // little-endian host
  return v;
}

// Row lengths around the 16-byte blocks of the vector paths, every sample
// width and 1 to 4 samples per pixel, against the definition: sample i plus
// the restored sample spp before it.
TEST(Predictor, HorizontalUndoIsARunningSumPerSampleIndex) {
  static_assert(std::endian::native == std::endian::little);
  std::mt19937 rng(5);
  for (size_t bytes : {1, 2, 4, 8})
    for (size_t spp : {1, 2, 3, 4})
      for (size_t width : {1, 3, 15, 16, 17, 100, 512}) {
        SCOPED_TRACE(testing::Message() << bytes << " bytes, spp " << spp << ", width " << width);
        const size_t row_samples = width * spp, row_bytes = row_samples * bytes, rows = 3;
        std::vector<uint8_t> data(rows * row_bytes);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        std::vector<uint8_t> want = data;
        const uint64_t mask = bytes == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
        for (size_t r = 0; r < rows; ++r) {
          std::vector<uint8_t> row(want.begin() + r * row_bytes, want.begin() + (r + 1) * row_bytes);
          for (size_t i = spp; i < row_samples; ++i) {
            const uint64_t v = (get(row, i, bytes) + get(row, i - spp, bytes)) & mask;
            std::memcpy(row.data() + i * bytes, &v, bytes);
          }
          std::copy(row.begin(), row.end(), want.begin() + r * row_bytes);
        }
        undo_horizontal(data.data(), rows, row_bytes, row_samples, spp, bytes);
        ASSERT_EQ(data, want);
      }
}

// The floating-point predictor: byte differences with stride spp over the
// row, then byte planes (most significant first) gathered into samples.
TEST(Predictor, FloatingPointUndoRestoresSamplesFromByteDeltaPlanes) {
  std::mt19937 rng(9);
  for (size_t bytes : {2, 4, 8})
    for (size_t spp : {1, 3})
      for (size_t width : {1, 7, 16, 33, 512}) {
        SCOPED_TRACE(testing::Message() << bytes << " bytes, spp " << spp << ", width " << width);
        const size_t row_samples = width * spp, row_bytes = row_samples * bytes, rows = 2;
        // Encode known samples the way a writer does.
        std::vector<uint8_t> samples(rows * row_bytes), coded(rows * row_bytes);
        for (auto& b : samples) b = static_cast<uint8_t>(rng());
        for (size_t r = 0; r < rows; ++r) {
          const uint8_t* s = samples.data() + r * row_bytes;
          uint8_t* c = coded.data() + r * row_bytes;
          for (size_t i = 0; i < row_samples; ++i)
            for (size_t k = 0; k < bytes; ++k) c[k * row_samples + i] = s[i * bytes + (bytes - 1 - k)];
          for (size_t i = row_bytes; i-- > spp;) c[i] = static_cast<uint8_t>(c[i] - c[i - spp]);
        }
        std::vector<uint8_t> scratch(row_bytes);
        undo_floating_point(coded.data(), rows, row_bytes, row_samples, spp, bytes, scratch.data());
        ASSERT_EQ(coded, samples);
      }
}

}  // namespace
