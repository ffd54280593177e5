// What the reader learns of a netCDF-4 file from HDF5 itself, in an open of
// its own that is closed before libnetcdf opens the file: the file address
// of each variable's object header (which follows the order in which the
// variables were created, whatever order the group lists its members in)
// and where a contiguous or chunked dataset keeps its values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/drivers/netcdf/file_model.h"

namespace gorvex::drivers::netcdf {

struct Hdf5Object {
  uint64_t header_address = 0;
  std::optional<ContiguousData> contiguous;
  std::optional<ChunkedData> chunked;
};

// Name -> object of the hard links of the root group. Empty when HDF5
// cannot open the file. The prefix libnetcdf gives a variable named like a
// dimension it does not index is removed.
std::map<std::string, Hdf5Object> hdf5_objects(const std::string& path);

// libnetcdf keeps a variable-length string attribute it failed to read and
// frees its unset pointers when the file is closed: every such attribute of
// the root group and its members is read here first (after the global heap
// check), and the first that fails is named. None when all read.
std::optional<std::string> string_attribute_problem(const std::string& path);

// True when the file starts with the HDF5 signature (a netCDF-4 file or a
// plain HDF5 file); false when it cannot be read.
bool starts_hdf5(const std::string& path);

}  // namespace gorvex::drivers::netcdf
