// Inputs of the calculator whose samples are read on demand, a band's rows
// at a time, instead of being held in memory whole.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/dataset.h"
#include "core/error.h"
#include "core/lazy/lazy_raster.h"
#include "raster_lib/raster_data.h"

namespace gorvex::ops::calc {

class RowSource {
 public:
  virtual ~RowSource() = default;
  // Rows [row0, row0 + count) of band `band` (counted from 0) over the whole
  // width, in the input's sample type, into `out`, whose storage may be
  // reused (chunk after chunk, one buffer per thread). May be called from
  // several threads.
  virtual Result<void> read_rows(size_t band, size_t row0, size_t count, kxraster::RasterData& out) = 0;
  // Rows of one stored block: reads aligned to it decode every block once.
  virtual size_t block_rows() const = 0;
  // Every sample, for the extent modes that resample whole inputs.
  virtual Result<RasterDataset> read_all() = 0;
};

// A lazy raster (a TIFF read in place) as a row source. A reader serves one
// read at a time; given a way to open more readers of the same file, chunks
// read on readers of their own (kept for reuse), else they take turns on
// the one reader. Each read decodes its blocks in parallel.
class LazyRows final : public RowSource {
 public:
  using Reopen = std::function<Result<std::optional<lazy::LazyRaster>>()>;
  // The source and the dataset the checks look at: the raster's header with
  // no samples. None when the raster is not a north-up TIFF read in place
  // (such inputs are read whole).
  static std::optional<std::pair<std::unique_ptr<LazyRows>, RasterDataset>> of(lazy::LazyRaster& raster,
                                                                                Reopen reopen = nullptr);

  Result<void> read_rows(size_t band, size_t row0, size_t count, kxraster::RasterData& out) override;
  size_t block_rows() const override { return block_rows_; }
  Result<RasterDataset> read_all() override;

 private:
  explicit LazyRows(lazy::LazyRaster& raster) : raster_(raster) {}
  lazy::LazyRaster& raster_;
  std::mutex mu_;  // raster_'s
  Reopen reopen_;
  std::mutex spare_mu_;
  std::vector<std::unique_ptr<lazy::LazyRaster>> spare_;
  size_t cols_ = 0;
  size_t block_rows_ = 1;
};

}  // namespace gorvex::ops::calc
