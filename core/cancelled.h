// The error of cancelled work (base/cancel.h) in the core's terms.
//
// Cancelled work fails with an Io error of the Interrupted kind, so it keeps
// its kind through every relabelling and wrapping an error goes through on
// its way out; the Python layer turns it into the signal's exception.
#pragma once

#include "base/cancel.h"
#include "core/error.h"

namespace gorvex {

inline Error cancelled_error() { return Error(kxbase::IoError(kxbase::IoErrorKind::Interrupted, "interrupted")); }

// True for an Interrupted I/O failure, also one wrapped by a raster or
// vector error: what cancelled work fails with (and a rare EINTR).
inline bool is_interrupted(const Error& e) {
  const kxbase::IoError* io = e.io();
  if (!io && e.raster()) io = e.raster()->io_error();
  if (!io && e.vector()) io = e.vector()->source();
  return io != nullptr && io->kind() == kxbase::IoErrorKind::Interrupted;
}

// Result<void> form of a check between chunks of serial work.
inline Result<void> check_cancelled() {
  if (kxbase::cancel_requested()) return kxbase::Err(cancelled_error());
  return {};
}

}  // namespace gorvex
