// EPSG references in text and WKT.
#include "base/text.h"
#include "base/white_space.h"
#include "projection_lib/epsg/references.h"

#include <string>
#include <utility>
#include <vector>

namespace kxprojection::epsg {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

using kxbase::ascii_upper;
using kxbase::trim_white_space;

bool is_separator(char c) {
  return c == ' ' || c == '"' || c == '\'' || c == '(' || c == ',' || c == '/' || c == ':' ||
         c == '[';
}


}  // namespace

std::string_view collect_leading_digits(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && is_digit(text[n])) ++n;
  return text.substr(0, n);
}

std::optional<uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::optional<uint32_t> epsg_from_srs_reference(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  if (auto code = parse_u32(trimmed)) return code;
  const std::string upper = ascii_upper(trimmed);
  const size_t at = upper.find("EPSG");
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(upper).substr(at + 4);
  // The GML 2 form ".../gml/srs/epsg.xml#4326".
  if (rest.starts_with(".XML#")) rest.remove_prefix(5);
  while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
  // A version segment between the authority and the code: one or two digits
  // before a slash ("0/" of ".../EPSG/0/4326"), a dataset release with dots
  // ("6.6" of "urn:ogc:def:crs:EPSG:6.6:4326", "8.5/" of a URL), or the
  // version field of a URN before its colon ("0" of "EPSG:0:4326"). The
  // code is the number after it, not the release's first figure.
  size_t v = 0;
  bool dotted = false;
  while (v < rest.size() && (is_digit(rest[v]) || rest[v] == '.')) dotted = rest[v++] == '.' || dotted;
  if (v > 0 && v < rest.size() && (rest[v] == '/' || rest[v] == ':')) {
    size_t after = v;
    while (after < rest.size() && (rest[after] == '/' || rest[after] == ':')) ++after;
    const bool short_version = rest[v] == '/' && v <= 2 && !dotted;
    const bool code_follows = after < rest.size() && is_digit(rest[after]);
    if (short_version || ((dotted || rest[v] == ':') && code_follows)) rest.remove_prefix(after);
  }
  const std::string_view digits = collect_leading_digits(rest);
  if (digits.empty()) return std::nullopt;
  return parse_u32(digits);
}

namespace {

bool is_open(char c) { return c == '[' || c == '('; }
bool is_close(char c) { return c == ']' || c == ')'; }

// Index just past the quoted string that starts at `i` ('"' doubled inside).
size_t skip_quoted(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] != '"') continue;
    if (i + 1 < s.size() && s[i + 1] == '"') {
      ++i;
      continue;
    }
    return i + 1;
  }
  return s.size();
}

// The keyword that ends at `end` (exclusive), after blanks are skipped back.
std::string_view keyword_before(std::string_view s, size_t end) {
  while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t' || s[end - 1] == '\n' || s[end - 1] == '\r')) --end;
  size_t b = end;
  while (b > 0 && ((s[b - 1] >= 'A' && s[b - 1] <= 'Z') || (s[b - 1] >= '0' && s[b - 1] <= '9') || s[b - 1] == '_')) --b;
  return s.substr(b, end - b);
}

// Direct children of the node whose bracket opens at `open`: (keyword,
// index of the child's opening bracket) in order.
std::vector<std::pair<std::string_view, size_t>> children(std::string_view u, size_t open) {
  std::vector<std::pair<std::string_view, size_t>> out;
  int depth = 0;
  for (size_t i = open; i < u.size();) {
    const char c = u[i];
    if (c == '"') {
      i = skip_quoted(u, i);
      continue;
    }
    if (is_open(c)) {
      ++depth;
      if (depth == 2) out.emplace_back(keyword_before(u, i), i);
    } else if (is_close(c)) {
      if (--depth == 0) break;
    }
    ++i;
  }
  return out;
}

// The code of an AUTHORITY/ID child whose authority is `marker` ("AUTHORITY"
// or "ID") and names EPSG, among the direct children of the node at `open`.
std::optional<uint32_t> own_code(std::string_view u, size_t open, std::string_view marker) {
  for (const auto& [keyword, at] : children(u, open)) {
    if (keyword != marker) continue;
    size_t i = at + 1;
    if (u.substr(i, 7) != "\"EPSG\",") continue;
    i += 7;
    while (i < u.size() && (u[i] == ' ' || u[i] == '"')) ++i;
    const std::string_view digits = collect_leading_digits(u.substr(i));
    size_t after = i + digits.size();
    while (after < u.size() && u[after] == '"') ++after;
    while (after < u.size() && u[after] == ' ') ++after;
    if (digits.empty() || after >= u.size() || !(u[after] == ',' || is_close(u[after]))) continue;
    if (auto code = parse_u32(digits)) return code;
  }
  return std::nullopt;
}

constexpr std::string_view kCompoundKeywords[] = {"COMPD_CS", "COMPOUNDCRS"};
constexpr std::string_view kBoundKeyword = "BOUNDCRS";

}  // namespace

std::optional<uint32_t> extract_epsg_after_marker(std::string_view text, std::string_view marker) {
  // Only the top node's own authority names the CRS: units, ellipsoids,
  // datums, parameters and base CRSs carry theirs inside it, and a custom CRS
  // built on EPSG parts must not be taken for the metre (9001) or its base.
  const std::string upper = ascii_upper(text);
  const std::string_view u = upper;
  const std::string_view kind = marker.substr(0, marker.find('['));
  size_t open = 0;
  while (open < u.size() && !is_open(u[open])) {
    if (u[open] == '"') return std::nullopt;
    ++open;
  }
  if (open >= u.size()) return std::nullopt;
  std::string_view top = keyword_before(u, open);
  // A bound CRS stands for its source CRS.
  for (int hops = 0; top == kBoundKeyword && hops < 2; ++hops) {
    bool found = false;
    for (const auto& [keyword, at] : children(u, open)) {
      if (keyword != "SOURCECRS") continue;
      const auto inner = children(u, at);
      if (inner.empty()) break;
      top = inner.front().first;
      open = inner.front().second;
      found = true;
      break;
    }
    if (!found) return std::nullopt;
  }
  for (std::string_view compound : kCompoundKeywords) {
    if (top != compound) continue;
    // The horizontal part's own code first, then the compound's.
    for (const auto& [keyword, at] : children(u, open)) {
      if (keyword == "PROJCS" || keyword == "GEOGCS" || keyword == "PROJCRS" || keyword == "GEOGCRS" ||
          keyword == "PROJECTEDCRS" || keyword == "GEOGRAPHICCRS" || keyword == "GEODCRS" ||
          keyword == "GEODETICCRS") {
        if (auto code = own_code(u, at, kind)) return code;
      }
    }
  }
  return own_code(u, open, kind);
}

std::optional<uint32_t> epsg_from_wkt(std::string_view text) {
  if (auto code = extract_epsg_after_marker(text, "AUTHORITY[\"EPSG\",")) return code;
  if (auto code = extract_epsg_after_marker(text, "ID[\"EPSG\",")) return code;
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.find_first_of("[](") != std::string_view::npos) return std::nullopt;
  return epsg_from_srs_reference(trimmed);
}

}  // namespace kxprojection::epsg
