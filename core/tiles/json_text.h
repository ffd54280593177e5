// JSON of tile archive metadata: parsing with a nesting cap (metadata comes
// from files we do not trust) and the compact text of a value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace gorvex::tiles {

using Json = nlohmann::ordered_json;

inline constexpr int kMaxJsonDepth = 128;

// The parsed value, or the parser's message.
struct JsonParse {
  std::optional<Json> value;
  std::string error;
};
JsonParse parse_json(std::string_view text);
// Compact text; invalid UTF-8 in strings is replaced rather than refused.
std::string compact_json(const Json& value);

}  // namespace gorvex::tiles
