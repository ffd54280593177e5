#include "core/pointcloud/filter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/text.h"


namespace gorvex::pointcloud {

Result<ReturnKind> parse_return_kind(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  const std::string lower = kxbase::ascii_lower(text);
  if (lower == "first") return ReturnKind::First;
  if (lower == "last") return ReturnKind::Last;
  if (lower == "intermediate") return ReturnKind::Intermediate;
  if (lower == "only" || lower == "single") return ReturnKind::Only;
  return kxbase::Err(Error::invalid_argument("unknown return kind '" + lower + "' (first, last, intermediate, only)"));
}

std::optional<ReturnKind> return_kind(uint8_t r, uint8_t n) {
  if (r == 0 || n == 0 || r > n) return std::nullopt;
  if (n == 1) return ReturnKind::Only;
  if (r == 1) return ReturnKind::First;
  if (r == n) return ReturnKind::Last;
  return ReturnKind::Intermediate;
}

bool PointFilter::keeps(const RecordCore& p) const {
  if (bounds) {
    const auto& b = *bounds;
    if (!(p.x >= b[0] && p.x <= b[2] && p.y >= b[1] && p.y <= b[3])) return false;
  }
  if (z_range) {
    if (!(p.z >= (*z_range)[0] && p.z <= (*z_range)[1])) return false;
  }
  if (!classes.empty()) {
    const bool listed = classes.size() > 15
                            ? std::memchr(classes.data(), p.classification, classes.size()) != nullptr
                            : std::find(classes.begin(), classes.end(), p.classification) != classes.end();
    if (!listed) return false;
  }
  if (!returns.empty()) {
    const auto kind = return_kind(p.return_number, p.number_of_returns);
    if (!kind || std::find(returns.begin(), returns.end(), *kind) == returns.end()) return false;
  }
  return true;
}

}  // namespace gorvex::pointcloud
