#include "core/stac/names.h"

#include <limits>

#include "base/text.h"
#include "core/ops/text_number.h"

namespace gorvex::stac {

namespace {

using kxbase::ascii_lower;

using kxbase::ascii_upper;

// An optional '+', then ASCII digits only, within 64 unsigned bits.
std::optional<uint64_t> parse_count(std::string_view s) { return kxbase::parse_unsigned_decimal(s); }

// The "!" form: a source ending in `marker` minus its '!' and an asset key
// without '/'.
std::optional<Name> bang_form(std::string_view text, const std::string& lower, std::string_view marker) {
  const size_t p = lower.find(marker);
  if (p == std::string::npos) return std::nullopt;
  const std::string_view tail = text.substr(p + marker.size());
  if (tail.empty() || tail.find('/') != std::string_view::npos) return std::nullopt;
  return Name(AssetName{std::string(text.substr(0, p + marker.size() - 1)), std::string(tail)});
}

}  // namespace

bool is_url(std::string_view text) {
  const std::string lower = ascii_lower(text.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

std::pair<std::string, std::optional<std::string>> split_source(std::string_view text, bool require_equals) {
  if (!text.empty() && text.front() == '"') {
    const size_t close = text.find('"', 1);
    if (close != std::string_view::npos) {
      std::string source(text.substr(1, close - 1));
      if (close + 2 <= text.size() && text[close + 1] == ':' && close + 2 < text.size())
        return {std::move(source), std::string(text.substr(close + 2))};
      return {std::move(source), std::nullopt};
    }
  }
  const size_t colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view after = text.substr(colon + 1);
    const bool ok = !after.empty() && after.find('/') == std::string_view::npos &&
                    (!require_equals || after.find('=') != std::string_view::npos) && colon >= 2 &&
                    text.substr(colon - 2, 2) != ":/";
    if (ok) return {std::string(text.substr(0, colon)), std::string(after)};
  }
  return {std::string(text), std::nullopt};
}

Filters parse_filters(std::string_view options) {
  Filters f;
  size_t start = 0;
  while (true) {
    const size_t comma = options.find(',', start);
    const std::string_view piece =
        options.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const size_t eq = piece.find('=');
    const std::string key = ascii_lower(ops::trim_unicode(piece.substr(0, eq)));
    const std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (!key.empty()) {
      if (key == "crs") f.crs = value;
      else if (key == "asset") f.asset = value;
      else if (key == "collection") f.collection = value;
      else if (key == "max_items") f.max_items = parse_count(value);
      else if (key == "resolution") f.resolution = ascii_upper(value);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return f;
}

std::optional<Name> parse_name(std::string_view text) {
  const std::string_view t = ops::trim_unicode(text);
  if (t.size() >= 7 && (t.substr(0, 7) == "STACIT:" || t.substr(0, 7) == "stacit:")) {
    auto [source, options] = split_source(t.substr(7), true);
    StacitName n{std::move(source), {}};
    if (options) n.filters = parse_filters(*options);
    return Name(std::move(n));
  }
  if (t.size() >= 5 && (t.substr(0, 5) == "STAC:" || t.substr(0, 5) == "stac:")) {
    auto [source, options] = split_source(t.substr(5), false);
    if (!options) return std::nullopt;
    return Name(AssetName{std::move(source), std::move(*options)});
  }
  const std::string lower = ascii_lower(t);
  if (auto n = bang_form(t, lower, ".json!")) return n;
  return bang_form(t, lower, ".geojson!");
}

}  // namespace gorvex::stac
