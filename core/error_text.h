// Retelling an error: the same kind (and so the same exception class) with a
// text that says more about where it happened.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace gorvex {

// The same error told with another text (a complete message). An inner Raster
// or Vector error becomes the text variant its exception class maps to.
Error with_text(Error e, std::string text);

// The error with "'path': " before its text, unless the text names the path
// already: for errors raised by code that only saw the bytes of a dataset.
Error naming_path(Error e, std::string_view path);

}  // namespace gorvex
