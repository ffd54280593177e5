// The one refusal of an option name a writer does not know: misspelt
// options (COMPRES) would otherwise be dropped without a word.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/text.h"
#include "core/error.h"

namespace gorvex {

// InvalidArgument "unknown {what} '{key}' for {driver} (valid: ...)" where
// `key` is none of `names` (matched without regard to ASCII case).
inline Result<void> check_option_name(std::string_view what, std::string_view key, std::string_view driver,
                                      std::span<const std::string_view> names) {
  for (std::string_view n : names)
    if (kxbase::ascii_iequals(key, n)) return {};
  std::string message = "unknown " + std::string(what) + " '" + std::string(key) + "' for " + std::string(driver);
  if (names.empty()) {
    message += ": it takes none";
  } else {
    message += " (valid: ";
    for (size_t i = 0; i < names.size(); ++i) message += (i ? ", " : "") + std::string(names[i]);
    message += ")";
  }
  return kxbase::Err(Error::invalid_argument(message));
}

}  // namespace gorvex
