// libnetcdf and libhdf5 (as Debian builds them) are not thread-safe, and the
// Python layer releases the interpreter lock around every read: each call
// into either library holds this one process-wide mutex.
#pragma once

#include <mutex>

namespace gorvex::drivers::netcdf {

class LibraryLock {
 public:
  LibraryLock();
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace gorvex::drivers::netcdf
