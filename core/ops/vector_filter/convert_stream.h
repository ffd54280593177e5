// `convert` of GeoPackage layers into a GeoPackage, FlatGeobuf or
// GeoParquet file without holding them: rows are read in batches, filtered
// while they are read, translated batch by batch and handed to the output's
// batch writer as they come, so the largest thing held is the output itself
// (or, for FlatGeobuf, the rows as compact columns until the index is built). The output is the same, byte for
// byte, as reading, translating and writing whole layers gives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/dataset.h"
#include "core/error.h"
#include "core/ops/vector_filter/translate.h"

namespace gorvex::ops::vector_filter {

// The conversion of `src` into `dst`, or none when this input, these
// options or this output need the whole-layer road (which then also gives
// any error): an input that is no GeoPackage with vector layers, an output
// that is no new GeoPackage, FlatGeobuf or GeoParquet file (or more than
// one layer for the last two), ORDER BY without a limit (or with where or
// spat besides), a rectangle the reader applies, a
// limit with explodecollections, a layer the output cannot take batch by
// batch, or options that do not translate.
std::optional<Result<void>> convert_streaming(const std::string& src, const std::string& dst,
                                              const std::vector<std::string>& layers,
                                              const VectorTranslateOptions& options,
                                              const VectorWriteOptions& write, WriteMode mode);

}  // namespace gorvex::ops::vector_filter
