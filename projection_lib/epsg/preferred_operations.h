// Preferred EPSG coordinate operations for pairs of CRS codes: the rule for
// UTM CRSs of different NAD83(CSRS) realisations and the "phase-1" support
// snapshots of US and European corridor pairs, whose operation the caller's
// policy names. The lookup itself is declared with the registry
// (preferred_operation_code_for_crs_pair_with_policy in registry.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kxprojection::epsg {

struct UsPreferredOperationPairSupport {
  std::optional<uint32_t> operation;  // none in every row built here
  uint32_t source_code = 0;
  uint32_t target_code = 0;
  bool excluded = false;  // an excluded row is passed over by the lookup
};

struct EuropePreferredOperationPairSupport {
  std::optional<uint32_t> operation;
  uint32_t source_code = 0;
  uint32_t target_code = 0;
  bool excluded = false;
};

struct UsPreferredOperationSupportSnapshot {
  std::vector<UsPreferredOperationPairSupport> rows;
  std::string_view phase = "phase-1";
};

struct EuropePreferredOperationSupportSnapshot {
  std::vector<EuropePreferredOperationPairSupport> rows;
  std::string_view phase = "phase-1";
};

using CodePairs = std::vector<std::pair<uint32_t, uint32_t>>;

// The corridor pair lists, sorted and without repeats, built once.
const CodePairs& us_phase1_corridor_pairs();
const CodePairs& europe_phase1_corridor_pairs();

// A new snapshot with one row per corridor pair, in list order.
UsPreferredOperationSupportSnapshot us_phase1_preferred_operation_support_snapshot();
EuropePreferredOperationSupportSnapshot europe_phase1_preferred_operation_support_snapshot();

}  // namespace kxprojection::epsg
