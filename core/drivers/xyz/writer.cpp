#include <algorithm>
#include <charconv>

#include "base/number_format.h"
#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/header_text.h"
#include "core/drivers/common/text_chunks.h"
#include "core/drivers/xyz/xyz.h"

namespace gorvex::drivers::xyz {

namespace {

// Positional digits, or the exponent form where those would run past 40
// characters (float64 values beyond about 1e40 or below 1e-40): other readers
// refuse a file with a token of a hundred characters or more, and both forms
// hold the same shortest round-trip digits.
char* z_text(char* out, double v, bool single) {
  char* end = common::write_shortest(out, v, single);
  if (end - out <= 40) return end;
  const std::string e = kxbase::format_shortest_exp(v);
  return std::copy(e.begin(), e.end(), out);
}

}  // namespace

Result<void> write(const kxraster::Raster& raster, const std::string& path) {
  if (raster.bands != 1)
    return kxbase::Err(Error::unsupported("XYZ grids hold one band, not " + std::to_string(raster.bands)));
  if (raster.cols == 0 || raster.rows == 0)
    return kxbase::Err(Error::unsupported("XYZ grids need at least one column and one row"));
  const size_t cols = raster.cols;
  const double north = raster.y_min + static_cast<double>(raster.rows) * raster.cell_size_y;
  // x texts are the same on every row.
  std::vector<std::string> x_text(cols);
  for (size_t c = 0; c < cols; ++c)
    x_text[c] = common::header_number(raster.x_min + (static_cast<double>(c) + 0.5) * raster.cell_size_x);

  // Streamed to the file chunk by chunk: the text is many times the samples.
  const size_t rows_per_chunk = std::max<size_t>(1, (size_t{1} << 17) / cols);
  common::ByteStream text = [&raster, &x_text, cols, north, rows_per_chunk](const auto& write) -> Result<void> {
    return raster.data.visit([&](const auto& vec) -> Result<void> {
      using T = typename std::decay_t<decltype(vec)>::value_type;
      return common::format_chunks_into(
          raster.rows, rows_per_chunk,
          [&](size_t r0, size_t r1, std::string& out) {
            out.reserve((r1 - r0) * cols * 24);
            char buf[900];
            for (size_t r = r0; r < r1; ++r) {
              char* yend =
                  common::write_shortest(buf, north - (static_cast<double>(r) + 0.5) * raster.cell_size_y, false);
              const std::string_view y(buf, static_cast<size_t>(yend - buf));
              char* zbuf = buf + 450;
              const T* row = vec.data() + r * cols;
              for (size_t c = 0; c < cols; ++c) {
                char* zend;
                if constexpr (std::is_integral_v<T>) zend = std::to_chars(zbuf, zbuf + 64, row[c]).ptr;
                else zend = z_text(zbuf, static_cast<double>(row[c]), std::is_same_v<T, float>);
                out += x_text[c];
                out += ' ';
                out += y;
                out += ' ';
                out.append(zbuf, zend);
                out += '\n';
              }
            }
          },
          write);
    });
  };
  std::vector<common::OutputFile> files;
  files.push_back({.path = path, .bytes = {}, .stream = std::move(text)});
  std::vector<std::string> stale;
  common::add_crs_pam(files, stale, path, raster.crs);
  return common::write_dataset(files, stale);
}

}  // namespace gorvex::drivers::xyz
