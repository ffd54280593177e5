// Preferred operations for CRS pairs.
#include "projection_lib/epsg/preferred_operations.h"

#include <algorithm>
#include <map>
#include <string>

#include "projection_lib/epsg/identify.h"
#include "projection_lib/epsg/known_codes.h"
#include "projection_lib/epsg/metadata.h"
#include "projection_lib/epsg/registry.h"

namespace kxprojection::epsg {

namespace {

// The UTM CRSs of the NAD83(CSRS) realisations v2 to v8; the zone is the
// code's last two digits.
constexpr uint32_t kCsrsRanges[][2] = {{22207, 22222}, {22307, 22324}, {22407, 22424},
                                       {22507, 22524}, {22607, 22624}, {22707, 22724},
                                       {22807, 22824}};

// The EPSG operation between two NAD83(CSRS) realisations' UTM grids.
constexpr uint32_t kCsrsRealisationOperation = 10715;

std::optional<int> csrs_realisation(uint32_t code) {
  for (int i = 0; i < 7; ++i) {
    if (code >= kCsrsRanges[i][0] && code <= kCsrsRanges[i][1]) return i;
  }
  return std::nullopt;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

void sort_unique(CodePairs& pairs) {
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

CodePairs build_us_pairs() {
  // State planes of NAD83(NSRS2007) and NAD83(2011) that share a name once
  // the realisation is taken out are paired both ways.
  std::map<std::string, std::vector<uint32_t>> nsrs, y2011;
  for (uint32_t code : known_epsg_codes()) {
    const auto info = get_info(code);
    if (!info) continue;
    std::string_view name = info->name;
    if (size_t cut = name.rfind(" (EPSG:"); cut != std::string_view::npos) name = name.substr(0, cut);
    const std::string n = normalize_name(name);
    if (n.find("stateplane") == std::string::npos || n.find("nad") == std::string::npos) continue;
    std::string key = n;
    replace_all(key, "nad1983nsrs2007", "nad1983");
    replace_all(key, "nad83nsrs2007", "nad83");
    replace_all(key, "nad19832011", "nad1983");
    replace_all(key, "nad832011", "nad83");
    if (n.find("nsrs2007") != std::string::npos) nsrs[key].push_back(code);
    if (n.find("2011") != std::string::npos) y2011[key].push_back(code);
  }
  CodePairs pairs;
  for (const auto& [key, a_codes] : nsrs) {
    auto it = y2011.find(key);
    if (it == y2011.end()) continue;
    for (uint32_t a : a_codes) {
      for (uint32_t b : it->second) {
        pairs.emplace_back(a, b);
        pairs.emplace_back(b, a);
      }
    }
  }
  for (auto p : {std::pair<uint32_t, uint32_t>{3582, 6487}, {3600, 6568}, {6487, 3582}, {6568, 3600}}) {
    pairs.push_back(p);
  }
  sort_unique(pairs);
  return pairs;
}

CodePairs build_europe_pairs() {
  CodePairs pairs = {{4258, 4258}, {25832, 3035}};
  for (uint32_t c = 25801; c <= 25860; ++c) {
    if (!get_info(c)) continue;
    pairs.emplace_back(c, 3035);
    pairs.emplace_back(3035, c);
  }
  for (auto p : {std::pair<uint32_t, uint32_t>{3034, 3035}, {3035, 3034}, {3034, 3034}, {3035, 3035}}) {
    pairs.push_back(p);
  }
  sort_unique(pairs);
  return pairs;
}

template <typename Snapshot>
std::optional<uint32_t> snapshot_answer(const Snapshot& snapshot, uint32_t source, uint32_t target,
                                        const std::optional<uint32_t>& policy_operation) {
  for (const auto& row : snapshot.rows) {
    if (row.source_code != source || row.target_code != target || row.excluded) continue;
    if (row.operation) return row.operation;
    return policy_operation;
  }
  return std::nullopt;
}

}  // namespace

const CodePairs& us_phase1_corridor_pairs() {
  static const CodePairs pairs = build_us_pairs();
  return pairs;
}

const CodePairs& europe_phase1_corridor_pairs() {
  static const CodePairs pairs = build_europe_pairs();
  return pairs;
}

UsPreferredOperationSupportSnapshot us_phase1_preferred_operation_support_snapshot() {
  UsPreferredOperationSupportSnapshot s;
  for (auto [a, b] : us_phase1_corridor_pairs()) s.rows.push_back({std::nullopt, a, b, false});
  return s;
}

EuropePreferredOperationSupportSnapshot europe_phase1_preferred_operation_support_snapshot() {
  EuropePreferredOperationSupportSnapshot s;
  for (auto [a, b] : europe_phase1_corridor_pairs()) s.rows.push_back({std::nullopt, a, b, false});
  return s;
}

std::optional<uint32_t> preferred_operation_code_for_crs_pair_with_policy(
    uint32_t source, uint32_t target, const PreferredOperationPolicy& policy) {
  const auto rs = csrs_realisation(source), rt = csrs_realisation(target);
  if (rs && rt && *rs != *rt && source % 100 == target % 100) return kCsrsRealisationOperation;
  if (auto op = snapshot_answer(us_phase1_preferred_operation_support_snapshot(), source, target,
                                policy.us_override)) {
    return op;
  }
  return snapshot_answer(europe_phase1_preferred_operation_support_snapshot(), source, target,
                         policy.europe_override);
}

}  // namespace kxprojection::epsg
