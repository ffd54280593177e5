#include "core/drivers/common/key_values.h"

#include "base/text.h"
#include "core/drivers/common/header_text.h"
#include "core/drivers/common/side_files.h"

namespace gorvex::drivers::common {

std::optional<double> KeyValues::number(std::string_view key) const {
  const std::string* v = get(key);
  return v ? parse_f64(*v) : std::nullopt;
}

std::optional<uint64_t> KeyValues::count(std::string_view key) const {
  const std::string* v = get(key);
  return v ? parse_count(*v) : std::nullopt;
}

KeyValues parse_key_values(std::string_view text, char sep, bool upper_keys) {
  KeyValues kv;
  for (std::string_view line : split_lines(text)) {
    const size_t at = line.find(sep);
    if (at == std::string_view::npos) continue;
    const std::string_view key = kxbase::ascii_trim(line.substr(0, at));
    kv.pairs.emplace_back(upper_keys ? kxbase::ascii_upper(key) : kxbase::ascii_lower(key),
                          std::string(kxbase::ascii_trim(line.substr(at + 1))));
  }
  return kv;
}

}  // namespace gorvex::drivers::common
