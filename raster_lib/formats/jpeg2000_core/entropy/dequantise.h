// Scalar dequantisation of quantisation indices to the middle of their interval.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kxraster::formats::jpeg2000_core::entropy {

// 0 stays 0; any other v becomes sign(v) * (|v| + 0.5) * steps[0] (1.0 when
// steps is empty).
std::vector<double> dequantise(std::span<const int32_t> values, std::span<const double> steps);

}  // namespace kxraster::formats::jpeg2000_core::entropy
