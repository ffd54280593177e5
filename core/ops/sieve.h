// The sieve filter: connected regions of equal integer class smaller than a
// threshold take the class of their largest neighbouring region.
#pragma once

#include <cstdint>

#include "core/dataset.h"
#include "core/error.h"

namespace gorvex::ops::sieve {

enum class SieveMask : uint8_t { Default, None, Raster };

struct SieveOptions {
  SieveMask mask = SieveMask::Default;
  const RasterDataset* mask_raster = nullptr;  // for SieveMask::Raster; borrowed
  uint64_t band = 1;                           // from 1
  uint64_t threshold = 2;
  bool eight_connected = false;
};

Result<RasterDataset> sieve(const RasterDataset& source, const SieveOptions& options);

}  // namespace gorvex::ops::sieve
