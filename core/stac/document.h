// STAC documents: fetching them from any location, parsing, telling their
// kind, and the cheap test of whether a path holds one at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dataset.h"
#include "core/error.h"

namespace gorvex::stac {

using Json = nlohmann::ordered_json;

enum class StacKind : uint8_t { Item, ItemCollection, Collection, Catalog };

// A STAC document, or the dataset of a remote document that is no STAC.
using Probe = std::variant<Json, Dataset>;

// Deeper documents are refused: no STAC document nests this far.
inline constexpr int kMaxJsonDepth = 128;

// InvalidData "STAC: " + message.
Error bad(std::string message);

// The text to show of a source or reference in a message: credentials,
// signatures and tokens of URLs redacted.
std::string shown(std::string_view location);

// One JSON document; the error describes the fault by its byte position,
// never by quoting the input.
Result<Json> parse_json(std::string_view text, std::string_view source);

// The whole content of a local file, URL, S3 object or zip member.
Result<std::vector<uint8_t>> fetch(std::string_view source);
Result<Json> fetch_json(std::string_view source);

// The value at a member of an object; null for anything else.
const Json& member(const Json& value, std::string_view key);

std::optional<StacKind> kind(const Json& value);

// Whether a path's text could be a STAC document: a .json or .geojson name,
// or an API's search, items or collection URL. Reads nothing.
bool may_be_document(std::string_view path);

// None when the path holds no STAC document (checked cheaply for local files).
// A remote document that is no STAC is opened from the fetched bytes, or,
// without `open_other`, answered with none.
Result<std::optional<Probe>> probe(std::string_view path, bool open_other = true);

}  // namespace gorvex::stac
