// The record-locating strategies of the FlatGeobuf readers, exposed for
// tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vector_lib/flatgeobuf/layout.h"

namespace kxvector::flatgeobuf {

// The record strategies, exposed for tests.
struct FeatureRecord {
  const fb::Feature* feature = nullptr;
  uint64_t consumed = 0;  // bytes of the body the record took
};
// The Feature table of one record body, tried directly, after a size prefix
// and after 4 to 16 leading bytes; then the same over `longer` (the body and
// up to 16 bytes past it). A record at an unaligned address is read from a
// per-thread copy, valid until the same thread parses the next one.
std::optional<FeatureRecord> parse_feature_record_compat(std::span<const uint8_t> body,
                                                         std::span<const uint8_t> longer);
struct FeatureRun {
  std::vector<Feature> features;
  uint64_t end = 0;
  // The first geometry of the run that does not decode.
  std::optional<GeoError> error;
};
// One run of consecutive length-prefixed records from `start`, resyncing
// byte by byte (at most 512 steps between two records); with `expected` > 0
// the run must hold exactly that many features.
// `steps`, when given, is a shared allowance of loop steps: each record or
// resync step takes one, and a scan that runs out ends without a run.
std::optional<FeatureRun> scan_feature_run(std::span<const uint8_t> bytes, const std::vector<FgbColumn>& columns,
                                           uint8_t header_type, uint64_t expected, uint64_t start,
                                           uint64_t* steps = nullptr);

}  // namespace kxvector::flatgeobuf
