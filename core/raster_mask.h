// RasterMask: which pixels of a raster hold data, as a file states it beside
// the samples (a GeoTIFF mask image, a .msk side file), independent of any
// nodata value.
//
// Values are 0 (no data) or 255 (data), one plane for every band (a mask of
// the dataset) or one plane per band, each row-major over the raster's grid.
// Code that takes validity from nodata alone goes through mask_as_nodata and
// nodata_as_mask, which carry a mask through it as a nodata value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.h"
#include "raster_lib/data_type.h"
#include "raster_lib/raster.h"

namespace gorvex {

struct RasterDataset;

struct RasterMask {
  // 0: no mask; 1: one plane for every band; otherwise one plane per band.
  size_t planes = 0;
  std::vector<uint8_t> values;

  bool empty() const { return planes == 0; }
  bool per_dataset() const { return planes == 1; }
  // The plane of band `band` (from 0) of a grid of `band_len` pixels.
  std::span<const uint8_t> plane(size_t band, size_t band_len) const {
    const size_t p = planes == 1 ? 0 : band;
    return std::span<const uint8_t>(values).subspan(p * band_len, band_len);
  }
  bool operator==(const RasterMask&) const = default;
};

// The mask of the bands `bands` (from 1, in output order; empty: all) of a
// window (col, row, width, height) of a mask over a cols-wide grid. A mask
// of the dataset stays one plane.
RasterMask cut_mask(const RasterMask& mask, size_t cols, size_t rows, const std::array<uint64_t, 4>& window,
                    std::span<const uint64_t> bands);

// The band (from 0) that states the validity of the others, as the
// reference reader takes an alpha band: no mask and no nodata, Byte or
// UInt16 samples, and the alpha band the second of two bands or the fourth
// of four. `alpha`: which bands are alpha bands (shorter: the rest are not).
std::optional<size_t> alpha_band(size_t bands, kxraster::DataType type, bool nodata, size_t mask_planes,
                                 std::span<const bool> alpha);
std::optional<size_t> alpha_band(const RasterDataset& ds);

// The nodata of band `band` (from 0): the band's own where the bands differ
// (BandAttributes::own_nodata), else the raster's declared one; none
// without.
std::optional<double> band_nodata(const RasterDataset& ds, size_t band);
// Whether some band has a nodata of its own that differs from the raster's.
bool has_band_nodata(const RasterDataset& ds);

// Each band's validity as the reference reader states it: the dataset's mask
// where it has one, else 0 where a sample is the band's nodata value
// (band_nodata; NaN for a NaN nodata), else the alpha band's opacity (alpha_band; UInt16
// scaled to 0-255, any opacity at least 1; the alpha band itself is all
// valid), else 255 everywhere. Planes: one per band.
std::vector<uint8_t> band_validity(const RasterDataset& ds);
// The validity of the dataset: its mask of the dataset as it is, else its
// alpha band's opacity, else a pixel is valid when any band's validity says
// so.
std::vector<uint8_t> dataset_validity(const RasterDataset& ds);

// The validity of band `band` (from 0) where the dataset states it beside
// the samples: its mask's plane, else the alpha band's opacity; none when
// validity comes from nodata alone. Operations that take a mask band
// (sieve, polygonize, proximity) read it.
std::optional<std::vector<uint8_t>> stated_validity(const RasterDataset& ds, size_t band);
// One plane of such validity as a one-band uint8 raster on the dataset's grid
// (no nodata), for the operations that take a mask raster.
RasterDataset validity_raster(const RasterDataset& ds, std::vector<uint8_t> plane);

// What mask_as_nodata did, for nodata_as_mask to undo on a result.
struct MaskBurn {
  bool applied = false;     // the source had a mask
  bool declared = false;    // the nodata value was chosen here (the source declared none)
  bool per_dataset = false;
  double value = 0;         // the nodata value the masked samples hold
};

// The dataset with its masked samples set to its nodata value and the mask
// dropped, for code that takes validity from nodata. Without a declared
// nodata, one is chosen that no valid sample holds and that `also` (the type
// of the result, when it differs) holds too: NaN for floats, else the
// lowest or highest value of the type, else any free one. Unsupported when
// every value of the type occurs among the valid samples. A dataset without
// a mask comes back as it is (burn.applied false).
Result<RasterDataset> mask_as_nodata(RasterDataset ds, MaskBurn& burn,
                                     std::optional<kxraster::DataType> also = std::nullopt);

// Turns the samples of a result that hold the burnt value (as the result's
// type holds it) back into a mask, when mask_as_nodata chose the value and
// the result still declares it: the nodata is then dropped again. Where the
// result declares another nodata (one the caller asked for), those samples
// take that value instead. One plane when the source's mask was one and
// every band agrees.
void nodata_as_mask(RasterDataset& out, const MaskBurn& burn);

// The mask as a raster of its own over the dataset's grid: one uint8 band
// per plane holding 0 or 255, no nodata. Operations that cannot carry the
// mask as nodata run it beside the samples, nearest-neighbour.
RasterDataset mask_raster(const RasterDataset& ds);
// The mask such a raster became: any sample other than 0 is data; one plane
// when the raster has one band or `per_dataset` and all bands agree.
RasterMask mask_of_raster(const RasterDataset& ds, bool per_dataset);

}  // namespace gorvex
