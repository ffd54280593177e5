// STAC dataset names: the STACIT form ("STACIT:" source, then key=value
// options that select one mosaic), the asset form ("STAC:" source, then an
// asset key) and the "item.json!key" form, split into their parts.
//
// A source holding ':' is quoted ("...") so that the options after the last
// ':' are told apart from the colons of URLs and CRS codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace gorvex::stac {

// STACIT options; an absent field means the option was not given.
struct Filters {
  std::optional<uint64_t> max_items;
  std::optional<std::string> collection;
  std::optional<std::string> asset;
  std::optional<std::string> crs;
  std::optional<std::string> resolution;  // ASCII upper case

  bool operator==(const Filters&) const = default;
};

struct StacitName {
  std::string source;
  Filters filters;
  bool operator==(const StacitName&) const = default;
};

struct AssetName {
  std::string source;
  std::string asset;
  bool operator==(const AssetName&) const = default;
};

using Name = std::variant<StacitName, AssetName>;

// None when the text is no STAC name.
std::optional<Name> parse_name(std::string_view text);

// (source, options) of the text after a name's prefix; see names.cpp.
std::pair<std::string, std::optional<std::string>> split_source(std::string_view text, bool require_equals);

// The options text of a STACIT name.
Filters parse_filters(std::string_view options);

// Whether the text begins with http:// or https:// in any ASCII case.
bool is_url(std::string_view text);

}  // namespace gorvex::stac
