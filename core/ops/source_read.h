// One raster source drawn into a buffer holding a whole virtual band: the
// window a request touches (integer and fractional source windows and the
// destination sub-window), then a copy, nearest-neighbour or resampling
// pass run one output row per task on the worker pool.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/ops/toolkit.h"
#include "raster_lib/data_type.h"
#include "raster_lib/raster.h"

namespace gorvex::ops::vrt {

struct SourceWindow {
  int64_t x_off = 0, y_off = 0, x_size = 0, y_size = 0;
  double fx_off = 0, fy_off = 0, fx_size = 0, fy_size = 0;
  int64_t out_x_off = 0, out_y_off = 0, out_x_size = 0, out_y_size = 0;

  // Whether drawing the window is a plain copy of x_size × y_size source
  // pixels: the sizes agree and, unless the resampling is nearest, the
  // fractional window is that integer window (an interpolating kernel over a
  // window shifted by half a pixel gives other values than a copy).
  bool is_copy(Resampling resampling) const;
};

// Rows [first, end) of a drawn window, read from typed samples that hold the
// source block's rows from source_row0 on (see SourceRead::read_typed).
struct RowStrip {
  size_t first = 0;
  size_t end = SIZE_MAX;
  size_t source_row0 = 0;
};

// Maps a value before it is stored.
using ValueTransform = std::function<double(double)>;

struct SourceRead {
  // Written where resampling finds no valid contribution (resampling pass only).
  std::optional<double> nodata;
  std::span<const double> values;       // width × height, row-major
  std::span<const uint8_t> mask;        // empty: every pixel valid; else 1 = valid
  size_t width = 0;
  size_t height = 0;
  std::array<double, 4> src_rect{};     // source window, always given
  std::array<double, 4> dst_rect{};     // its place in the virtual grid
  bool complex = false;                 // false: resampled values take data_type's range
  // Average as a simple VRT source draws it: the window first averaged onto
  // its own whole-pixel size and stored in data_type, then each cell the
  // plain mean of those pixels between its rounded bounds (see
  // TwoPassAverage in the source). Only with Resampling::Average.
  bool simple_average = false;
  // With simple_average: samples equal to this value are left out of the
  // first pass, and a first-pass pixel with no other sample takes the value
  // itself, which the second pass averages as a number.
  std::optional<double> first_pass_nodata;
  kxraster::DataType data_type;
  Resampling resampling = Resampling::Nearest;
  // Optional: the band's typed samples, `typed_offset` the index of the
  // first sample of the `width` x `height` block in `typed`, rows
  // `typed_pitch` samples apart. The interpolating pass without a mask reads
  // them directly, so a caller that knows the read takes that pass need not
  // convert the band into `values` first (see uses_typed_samples); so does
  // read_typed.
  const kxraster::RasterData* typed = nullptr;
  size_t typed_offset = 0;
  size_t typed_pitch = 0;
  // With `typed`: masked reads compare each sample with this value (the
  // nodata predicate) instead of reading `mask`.
  std::optional<double> typed_nodata;

  // Whether a read of width × height takes the interpolating pass without a
  // mask, the only pass that can draw from `typed` instead of `values`.
  bool uses_typed_samples(size_t width, size_t height) const;

  // The same values as read() with no transform followed by convert_value
  // into the type of `out`, drawn from `typed` straight into `out` (width × height
  // samples of out_type from `out_offset` on), for the passes that have a
  // typed form: copy and nearest, average, and the interpolating kernels
  // (with or without a nodata mask). False (nothing written) for the
  // others. Pixels the source does not cover, and cells without a valid
  // sample when there is no nodata, are left as they were.
  //
  // A read in strips: `typed` holds only the block rows from
  // strip.source_row0 on, and rows [strip.first, strip.end) of the drawn
  // window are drawn (see typed_rows). Strips apply to the copy, nearest and
  // average passes and to the kernels (strips_typed()).
  bool read_typed(size_t width, size_t height, kxraster::RasterData& out, size_t out_offset,
                  const RowStrip& strip = RowStrip{}) const;
  // The same into 64-bit floats: the values read() stores.
  bool read_typed(size_t width, size_t height, std::span<double> out) const;
  // Whether read_typed draws in strips (set `typed` first).
  bool strips_typed() const;
  // The block rows [lo, hi) that row r of the drawn window `w` reads in the
  // passes that draw in strips (a kernel's taps included); they grow with r.
  std::pair<size_t, size_t> typed_rows(const SourceWindow& w, size_t r) const;

  // The window for a request of req_w × req_h virtual pixels starting at
  // (0, 0) on a buffer of buf_w × buf_h; none when nothing is drawn.
  std::optional<SourceWindow> window(double req_w, double req_h, size_t buf_w, size_t buf_h) const;

  // Draws the source into `buffer` (width × height values) with every stored
  // value mapped by `transform` (identity when empty). Pixels the source does
  // not cover, and masked pixels, are left as they were.
  void read(size_t width, size_t height, std::span<double> buffer, const ValueTransform& transform = {}) const;

  // The copy pass straight from a band's typed samples, for a source
  // without mask whose window is a plain copy: the same values as read()
  // with no transform, without converting the whole band first. `values` is
  // not used. False (the buffer untouched) when the window is not a copy;
  // true when it is (whether or not it reaches the buffer).
  bool copy_typed(const kxraster::Raster& raster, size_t band, size_t width, size_t height,
                  std::span<double> buffer) const;

  bool valid(size_t i) const { return mask.empty() || mask[i] != 0; }

 private:
  template <class O>
  bool draw_typed(size_t width, size_t height, O* out, kxraster::DataType out_type, const RowStrip& strip) const;
};

// The source resampled over the fractional window (x, y, w, h) to out_w ×
// out_h entries, row-major; absent where nothing valid contributes.
std::vector<std::optional<double>> resample_window(const SourceRead& source, const std::array<double, 4>& window,
                                                   size_t out_w, size_t out_h);

// Truncation toward zero that saturates (NaN -> 0).
int64_t trunc_sat(double v);

}  // namespace gorvex::ops::vrt
