#define GORVEX_NUMPY_API_OWNER
#include "python/numpy_api.h"

namespace _gorvex {

bool ensure_numpy() {
  // Runs with the interpreter lock held, so the check and the import cannot race.
  if (PyArray_API != nullptr) return true;
  return _import_array() >= 0;
}

}  // namespace _gorvex
