// Readable gtest output for the library's values.
#pragma once

#include <ostream>

#include "projection_lib/projection_error.h"
#include "projection_lib/xy.h"

namespace kxprojection {

inline void PrintTo(const ProjectionError& e, std::ostream* os) { *os << e.debug(); }
inline void PrintTo(const XY& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

}  // namespace kxprojection
