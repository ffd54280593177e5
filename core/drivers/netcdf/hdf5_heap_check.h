// A check of the global heap collections of an HDF5 (netCDF-4) file before
// libhdf5 reads them. libhdf5 1.10 trusts the object sizes inside a
// collection: a free-space object of size 0 makes it loop for ever, an
// object larger than its collection makes it copy past its buffer, and a
// collection larger than the file leaves the string attributes libnetcdf
// reads from it half decoded (it frees their garbage pointers on close).
// Every collection is found by its signature ("GCOL", version 1, three zero
// bytes) and walked here the way the library walks it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gorvex::drivers::netcdf {

// A byte range [first, second) known to hold a dataset's values, not heap.
using ByteRange = std::pair<uint64_t, uint64_t>;

// What is wrong with the first damaged collection; none when every
// collection is sound (or the file is no HDF5 file with its superblock at
// the start). Bytes inside `values` are not searched for collections.
std::optional<std::string> global_heap_problem(const std::string& path, std::vector<ByteRange> values);

}  // namespace gorvex::drivers::netcdf
