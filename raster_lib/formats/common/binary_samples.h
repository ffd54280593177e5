// Samples of the raw binary grids (ENVI, SAGA): one value of a storage type
// in either byte order, read widened to a 64-bit float and written with the
// raster library's saturating conversion.
#pragma once

#include <string>

#include "raster_lib/data_type.h"

namespace kxraster::formats::binary_samples {

// The sample at `p` (type.size_bytes() bytes, big-endian when `big`).
double decode(const unsigned char* p, DataType type, bool big);

// `v` converted to `type` (sample_from_f64) and appended in the byte order asked.
void append(std::string& out, double v, DataType type, bool big);

}  // namespace kxraster::formats::binary_samples
