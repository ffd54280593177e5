// The per-source state of a warp run, the memory-bounded output rectangles
// (chunks) it is cut into, and the row kernels that fill one output row of a
// chunk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/ops/toolkit.h"
#include "core/ops/warp/transformer.h"
#include "raster_lib/data_type.h"

namespace gorvex::ops::warp {

// One planned output rectangle and the window of source pixels it reads.
struct Chunk {
  uint64_t col_off = 0, row_off = 0;
  uint64_t cols = 0, rows = 0;
  uint64_t src_col_off = 0, src_row_off = 0;
  uint64_t src_cols = 0, src_rows = 0;
  // Size in source pixels of the area the chunk maps to, before padding.
  double src_extent_x = 0, src_extent_y = 0;
};

// The source-window estimate of an output rectangle: bounds of the
// transformed samples in source pixels, failed and total sample counts.
struct SourceWindow {
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  size_t failed = 0;
  size_t samples = 0;
};

// Converts computed values to what the output stores, moving a value that
// would read as nodata to its neighbour when the source has masks.
struct Sink {
  std::optional<double> nodata;
  bool adjust = false;
  kxraster::DataType data_type = kxraster::DataType::F64;

  double value(double v) const {
    // The common case first: a float output without a nodata collision test.
    if (!adjust || !nodata) {
      if (data_type == kxraster::DataType::F64) return v;
      if (data_type == kxraster::DataType::F32) return static_cast<double>(static_cast<float>(v));
    }
    return value_slow(v);
  }
  double value_slow(double v) const;
};

// The sinks of the output's bands, one each: every band has its own nodata,
// as each source band's own nodata becomes the output band's.
struct Sinks {
  std::vector<Sink> bands;
  kxraster::DataType data_type = kxraster::DataType::F64;
  const Sink& operator[](size_t band) const { return bands[band]; }
};

// What a row kernel reads of the source: band buffers holding a region of
// the source whose top-left pixel is (origin_x, origin_y) with `stride`
// samples a row (the whole raster, or a window around the chunk), one
// optional validity mask per band in the same layout, and the chunk scale
// (output pixel size in source pixels, inverted).
struct SourceData {
  std::span<const std::span<const double>> bands;
  // Float32 samples are read as stored: then these replace `bands`.
  std::span<const std::span<const float>> bands_f32;
  std::span<const std::span<const uint8_t>> masks;  // empty span: no mask
  double scale_x = 1, scale_y = 1;
  uint64_t origin_x = 0, origin_y = 0;
  size_t stride = 0;
};

struct WarpContext {
  const Approx* approx = nullptr;
  uint64_t src_width = 0, src_height = 0;
  double memory_limit = 67108864;
  uint64_t band_count = 1;
  uint64_t sample_bits = 64;
  const GenImgProj* exact = nullptr;
  Resampling resampling = Resampling::Nearest;
  bool aligned = false;
  bool src_nodata = false;
  bool dst_nodata = false;
  bool cutline = false;

  // Appends the chunks of the rectangle, depth first.
  void collect_chunks(uint64_t col_off, uint64_t row_off, uint64_t cols, uint64_t rows,
                      std::vector<Chunk>& out) const;
  SourceWindow source_window(uint64_t col_off, uint64_t row_off, uint64_t cols, uint64_t rows, bool grid,
                             bool corner_failed) const;

  // One output row r of the chunk: outputs holds one slice per band over the
  // chunk's columns. Pixels that get no value are left as they are.
  void warp_row(const Chunk& chunk, const SourceData& src, const Sinks& sink, uint64_t r,
                std::span<double* const> outputs) const;
  void warp_area_row(const Chunk& chunk, const SourceData& src, const Sinks& sink, uint64_t r,
                     std::span<double* const> outputs) const;
};

// Bits per sample of an output data type.
uint64_t sample_bits_of(kxraster::DataType t);

// The chunk scale of Chunk: per axis 1 unless the chunk downsamples, snapped
// to 1/k near an integer ratio k, with the x scale re-estimated from probes
// when the scales differ by more than a factor 100.
std::array<double, 2> chunk_scale(const Chunk& chunk, const GenImgProj& gen);

}  // namespace gorvex::ops::warp
