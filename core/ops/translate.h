// Translate: subsets, resizes, rescales and converts one raster in memory.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "core/dataset.h"
#include "core/error.h"
#include "core/ops/toolkit.h"

namespace gorvex::ops::translate {

// One output dimension: pixels, or a percentage of the window. Zero (either
// form) derives the dimension from the other, keeping the aspect ratio.
struct Size {
  enum class Kind : uint8_t { Pixels, Percent };
  Kind kind = Kind::Pixels;
  uint64_t pixels = 0;
  double percent = 0;

  static Size of_pixels(uint64_t n) { return {Kind::Pixels, n, 0}; }
  static Size of_percent(double p) { return {Kind::Percent, 0, p}; }
  // "50%" / "50 %" (number before the "%", blanks around it ignored), else
  // digits with an optional "+". InvalidArgument "invalid size '{}'" quoting
  // the text as given.
  static Result<Size> parse(std::string_view text);
  bool is_zero() const { return kind == Kind::Pixels ? pixels == 0 : percent == 0; }
  bool operator==(const Size&) const = default;
};

// Linear or power rescaling of the values.
struct ScaleOption {
  bool automatic = false;  // each band's own value range
  double src_min = 0, src_max = 0;
  std::optional<std::pair<double, double>> dst;  // none: the output type's range
};

struct NodataAssign {
  enum class Kind : uint8_t { Keep, Remove, Assign };
  Kind kind = Kind::Keep;
  double value = 0;
};

struct TranslateOptions {
  std::vector<size_t> bands;  // from 1, output order; empty: all
  std::optional<kxraster::DataType> ot;
  std::optional<std::array<double, 4>> srcwin;   // col, row, width, height
  std::optional<std::array<double, 4>> projwin;  // ulx, uly, lrx, lry
  std::optional<crs::SpatialRef> projwin_srs;
  std::optional<std::pair<Size, Size>> outsize;
  std::optional<std::array<double, 2>> tr;
  std::optional<Resampling> resampling;
  std::optional<ScaleOption> scale;
  std::optional<double> exponent;
  NodataAssign a_nodata;
  std::optional<crs::SpatialRef> a_srs;
  std::optional<std::array<double, 4>> a_ullr;
};

Result<RasterDataset> translate(const RasterDataset& source, const TranslateOptions& options);

// Reads columns [x, x + width) and rows [y, y + height) of the listed bands
// (numbers from 1) in the source's own type, band after band, into `out`,
// whose storage it may reuse.
using WindowFetch = std::function<Result<void>(size_t x, size_t y, size_t width, size_t height,
                                               std::span<const uint64_t> bands, kxraster::RasterData& out)>;

struct WindowReader {
  WindowFetch fetch;
  // Rows of one stored block of the source: reads in strips start and end
  // on them where they can.
  size_t block_rows = 1;
  // About this many bytes of source samples per strip.
  size_t strip_bytes = size_t{32} << 20;
};

// translate over a header raster without pixels whose samples the reader
// delivers: only the block the output needs, in strips of rows into one
// reused buffer where the pass allows (copy, nearest, average), else at once.
Result<RasterDataset> translate_windows(const RasterDataset& header, const WindowReader& reader,
                                        const TranslateOptions& options);

// translate of a raster by path: a local GeoTIFF is read in place, only the
// block the output needs; anything else is read whole first.
Result<RasterDataset> translate_path(const std::string& path, const TranslateOptions& options);

}  // namespace gorvex::ops::translate
