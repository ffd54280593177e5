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
  // as values here. A thread-safe HDF5 keeps that setting per thread, so it
  // is made once on every thread that calls in, under the lock like every
  // other call.
  thread_local bool quiet = false;
  if (!quiet) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    quiet = true;
  }
}

}  // namespace gorvex::drivers::netcdf
