#include "core/drivers/netcdf/library_guard.h"

#include <hdf5.h>

namespace gorvex::drivers::netcdf {

namespace {

std::mutex& library_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

LibraryLock::LibraryLock() : lock_(library_mutex()) {
  // HDF5 prints its error stack to stderr by default; failures are reported
  // as values here. Set once, under the lock like every other call.
  static const bool quiet = [] {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    return true;
  }();
  (void)quiet;
}

}  // namespace gorvex::drivers::netcdf
