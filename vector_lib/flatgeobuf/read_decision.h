// The guarded FlatGeobuf read: on a file with a packed spatial index, the
// fast parse through the index is trusted only when it yields exactly the
// expected number of features; otherwise the full ("native") parse decides,
// with the header's count (or ogrinfo's) as the check. Decisions on indexed
// files are counted and, with KXQ_FGB_TELEMETRY on, logged to stderr.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "vector_lib/geo_error.h"
#include "vector_lib/layer.h"

namespace kxvector::flatgeobuf {

// The parses and the outside count the decision uses.
struct ReadSteps {
  // Exactly the expected number of records after the packed index.
  std::function<GeoResult<Layer>(std::span<const uint8_t>, uint64_t)> indexed_exact;
  // The full parse without an expected count.
  std::function<GeoResult<Layer>(std::span<const uint8_t>)> native;
  // The full parse with an expected count.
  std::function<GeoResult<Layer>(std::span<const uint8_t>, std::optional<uint64_t>)> with_expected_count;
  // ogrinfo's count for the path.
  std::function<std::optional<uint64_t>(const std::string&)> outside_count;
};

// The library's own readers and the ogrinfo count.
ReadSteps library_read_steps();

// The decision over the file's bytes. Departure from a plain "native result
// stands": when the header declares H > 0 features and the native parse
// yields fewer, the read fails (NotFlatGeobuf) instead of returning a
// short layer as if complete, with or without an index.
GeoResult<Layer> read_guarded(const std::string& path, std::span<const uint8_t> bytes, const ReadSteps& steps);

}  // namespace kxvector::flatgeobuf
