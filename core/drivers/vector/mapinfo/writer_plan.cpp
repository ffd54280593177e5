#include "core/drivers/vector/mapinfo/writer_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gorvex::drivers::mapinfo {

std::optional<kxvector::BBox> layer_extent(const kxvector::Layer& layer) {
  std::optional<kxvector::BBox> out;
  for (const auto& f : layer.features) {
    if (!f.geometry) continue;
    const auto b = f.geometry->bbox();
    if (!b) continue;
    if (!out) out = kxvector::BBox{};
    out->expand(*b);
  }
  return out;
}

int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

bool needs_large_int(const kxvector::Layer& layer, size_t field) {
  for (const auto& f : layer.features) {
    const auto& v = f.get(field);
    int64_t i = 0;
    if (const int64_t* p = v.if_integer()) i = *p;
    else if (const double* d = v.if_float()) i = saturating_i64(*d);
    else continue;
    if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()) return true;
  }
  return false;
}

uint32_t char_width(const kxvector::Layer& layer, size_t field) {
  const uint64_t declared = layer.schema.field(field).width;
  if (declared == 0) return 254;
  uint64_t longest = 1;
  for (const auto& f : layer.features) {
    const auto& v = f.get(field);
    if (const auto* t = v.if_text()) longest = std::max<uint64_t>(longest, t->size());
    else if (const auto* d = v.if_date()) longest = std::max<uint64_t>(longest, d->text.size());
    else if (const auto* dt = v.if_date_time()) longest = std::max<uint64_t>(longest, dt->text.size());
  }
  return static_cast<uint32_t>(std::min<uint64_t>(std::max(longest, declared), 254));
}

}  // namespace gorvex::drivers::mapinfo
