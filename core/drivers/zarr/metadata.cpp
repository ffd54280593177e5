// Array metadata common to both versions: reading metadata documents, fill
// values, number lists, and the choice between ".zarray" and "zarr.json".
#include <cmath>
#include <limits>

#include "core/drivers/common/side_files.h"
#include "core/drivers/zarr/array.h"
#include "core/drivers/zarr/metadata_versions.h"
#include "core/ops/text_number.h"
#include "core/tiles/json_text.h"

namespace gorvex::drivers::zarr {

std::optional<Json> read_json(const std::string& path) {
  auto text = common::read_text_file(path);
  if (!text.ok()) return std::nullopt;
  // The parser caps nesting: metadata comes from stores we do not trust.
  tiles::JsonParse parsed = tiles::parse_json(*text);
  return std::move(parsed.value);
}

std::optional<double> parse_fill(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<int64_t>());
  if (v.is_number_float()) return v.get<double>();
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (s == "Infinity") return std::numeric_limits<double>::infinity();
    if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
    return ops::parse_decimal(s);
  }
  return std::nullopt;
}

std::vector<uint64_t> number_list(const Json* value) {
  std::vector<uint64_t> out;
  if (!value || !value->is_array()) return out;
  for (const auto& e : *value) {
    if (e.is_number_unsigned()) out.push_back(e.get<uint64_t>());
    else if (e.is_number_integer() && e.get<int64_t>() >= 0) out.push_back(static_cast<uint64_t>(e.get<int64_t>()));
  }
  return out;
}

Result<Array> read_array(const std::string& dir) {
  const std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  if (auto v2 = read_json(base + ".zarray")) return read_v2(dir, *v2, read_json(base + ".zattrs"));
  if (auto v3 = read_json(base + "zarr.json")) return read_v3(dir, *v3);
  return kxbase::Err(zarr_error(dir + " is not a Zarr array"));
}

Result<void> check_separator(const std::string& separator) {
  // Chunk keys become paths inside the array directory: a separator such as
  // "/../" would reach outside the store, so only the two that the formats
  // define are accepted.
  if (separator == "." || separator == "/") return {};
  return kxbase::Err(Error::unsupported("Zarr chunk key separator '" + separator + "' is not supported"));
}

}  // namespace gorvex::drivers::zarr
