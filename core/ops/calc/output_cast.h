// The conversion of a result value into the output type's range: floats
// round half away from zero (unsigned outputs add 0.5), clamp to the type's
// limits and truncate, in the precision the result was computed in.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/ops/calc/int128.h"
#include "raster_lib/data_type.h"

namespace gorvex::ops::calc {

struct OutputLimits {
  double lo, hi;
  i128 ilo, ihi;
};

inline OutputLimits output_limits(kxraster::DataType t) {
  switch (t) {
    case kxraster::DataType::U8: return {0, 255, 0, 255};
    case kxraster::DataType::I8: return {-128, 127, -128, 127};
    case kxraster::DataType::U16: return {0, 65535, 0, 65535};
    case kxraster::DataType::I16: return {-32768, 32767, -32768, 32767};
    case kxraster::DataType::U32: return {0, 4294967295.0, 0, 4294967295LL};
    case kxraster::DataType::I32: return {-2147483648.0, 2147483647.0, -static_cast<i128>(2147483648LL), 2147483647};
    case kxraster::DataType::U64: return {0, 1.8446744073709552e19, 0, static_cast<i128>(UINT64_MAX)};
    case kxraster::DataType::I64:
      return {-9.223372036854776e18, 9.223372036854776e18, static_cast<i128>(INT64_MIN), INT64_MAX};
    default: {
      const double inf = std::numeric_limits<double>::infinity();
      return {-inf, inf, kI128Min, kI128Max};
    }
  }
}

// Float -> integer output (the value is not NaN). Clamping comes first, so
// no conversion below leaves its range.
template <class P>
double round_to_int_output(P v, bool is_unsigned, const OutputLimits& l) {
  v = (v > 0 || is_unsigned) ? v + P(0.5) : v - P(0.5);
  double d = static_cast<double>(v);
  d = std::min(std::max(d, l.lo), l.hi);
  return std::trunc(d);
}

}  // namespace gorvex::ops::calc
