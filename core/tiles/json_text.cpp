#include "core/tiles/json_text.h"

#include <stdexcept>

namespace gorvex::tiles {

JsonParse parse_json(std::string_view text) {
  JsonParse out;
  try {
    out.value = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
      if (depth > kMaxJsonDepth) throw std::runtime_error("nesting deeper than " + std::to_string(kMaxJsonDepth));
      return true;
    });
  } catch (const std::exception& e) {
    out.value.reset();
    out.error = e.what();
  }
  return out;
}

std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace gorvex::tiles
