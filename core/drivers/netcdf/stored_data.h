// Reading a variable's stored values straight from the file: positional
// reads on the worker pool into the caller's buffer, each piece byte-swapped
// in place (when stored big-endian) while it is still in cache. Used for
// classic (CDF-1, CDF-2, CDF-5) variables and contiguous netCDF-4 datasets;
// libnetcdf copies through a buffer of its own, one value at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "core/drivers/netcdf/classic_header.h"
#include "core/drivers/netcdf/file_model.h"

namespace gorvex::drivers::netcdf {

// Where a variable's values lie: `records` slabs of `slab_bytes` each, the
// first at `begin`, one every `stride` bytes (one slab for a variable that
// is not a record variable).
struct StoredExtent {
  uint64_t begin = 0;
  uint64_t slab_bytes = 0;
  uint64_t records = 1;
  uint64_t stride = 0;
  int width = 1;  // bytes per value
  bool big_endian = true;
  uint64_t end = 0;  // where the last slab ends

  uint64_t total_bytes() const { return slab_bytes * records; }
};

// The extent of `var` as the library describes it (its id is the index in
// the header, its first dimension's length the record count) when the
// header agrees with that description; none otherwise, and such variables
// are left to the library.
std::optional<StoredExtent> classic_extent(const ClassicHeader& header, const Variable& var);

// Reads the extent into `dst` (total_bytes() of it) in native byte order.
// The message of the first failing read otherwise.
kxbase::Result<void, std::string> read_stored(const std::string& path, const StoredExtent& extent, void* dst);

}  // namespace gorvex::drivers::netcdf
