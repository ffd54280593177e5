#include "core/drivers/common/number_list.h"

#include "core/ops/text_number.h"

namespace gorvex::drivers::common {

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    // Skip white space (an invalid UTF-8 byte belongs to a token).
    if (const size_t n = ops::unicode_space_len(text.substr(i))) {
      i += n;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && ops::unicode_space_len(text.substr(i)) == 0) ++i;
    out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::vector<double> parse_numbers(std::string_view text) {
  std::vector<double> out;
  for (const std::string_view word : split_words(text))
    if (const auto v = ops::parse_decimal(word)) out.push_back(*v);
  return out;
}

}  // namespace gorvex::drivers::common
