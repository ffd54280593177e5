// The order of netCDF-4 variables: the file address of each variable's HDF5
// object header, which follows the order in which the variables were
// created whatever order the group lists its members in.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace gorvex::drivers::netcdf {

// Name -> object-header address of the hard links of the root group, read
// with HDF5 in an open that is closed again before the function returns.
// Empty when HDF5 cannot open the file. The prefix libnetcdf gives a
// variable named like a dimension it does not index is removed.
std::map<std::string, uint64_t> object_header_addresses(const std::string& path);

}  // namespace gorvex::drivers::netcdf
