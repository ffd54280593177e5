// What the reader learns of a netCDF-4 file from HDF5 itself, in an open of
// its own that is closed before libnetcdf opens the file: the file address
// of each variable's object header (which follows the order in which the
// variables were created, whatever order the group lists its members in)
// and where a contiguous dataset keeps its values.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/drivers/netcdf/file_model.h"

namespace gorvex::drivers::netcdf {

struct Hdf5Object {
  uint64_t header_address = 0;
  std::optional<ContiguousData> contiguous;
};

// Name -> object of the hard links of the root group. Empty when HDF5
// cannot open the file. The prefix libnetcdf gives a variable named like a
// dimension it does not index is removed.
std::map<std::string, Hdf5Object> hdf5_objects(const std::string& path);

}  // namespace gorvex::drivers::netcdf
