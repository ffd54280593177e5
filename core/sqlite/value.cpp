#include "core/sqlite/value.h"

#include "core/drivers/common/side_files.h"
#include "vector_lib/registry/text_util.h"

namespace gorvex::sqlite {

std::optional<double> as_f64(const Value& v) {
  if (const auto* i = v.if_integer()) return static_cast<double>(*i);
  if (const auto* r = v.if_real()) return *r;
  if (const auto* t = v.if_text()) return drivers::common::parse_f64(kxvector::registry_text::trim(*t));
  return std::nullopt;
}

}  // namespace gorvex::sqlite
