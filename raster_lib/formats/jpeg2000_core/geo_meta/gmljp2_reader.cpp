#include "raster_lib/formats/jpeg2000_core/geo_meta/gmljp2_reader.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/geo_meta/number_text.h"

namespace kxraster::formats::jpeg2000_core::geo_meta {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The first `count` whitespace-separated tokens (fewer when the text has fewer).
std::vector<std::string_view> tokens(std::string_view s, size_t count) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (out.size() < count) {
    while (i < s.size() && is_space(s[i])) ++i;
    if (i == s.size()) break;
    const size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Does the srsName take the registry's axis order: the URN form
// ("urn:ogc:def:crs:EPSG::4326") or the http one (".../def/crs/EPSG/0/4326")?
bool names_registry_order(std::string_view srs) {
  std::string low(srs);
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return (low.starts_with("urn:") || low.find("/def/crs/") != std::string::npos) && low.find("epsg") != std::string::npos;
}

std::optional<std::array<double, 2>> two_floats(std::string_view s) {
  const auto t = tokens(s, 2);
  if (t.size() < 2) return std::nullopt;
  const auto a = parse_f64_text(t[0]), b = parse_f64_text(t[1]);
  if (!a || !b) return std::nullopt;
  return std::array<double, 2>{*a, *b};
}

// The grid index of the image's first cell: gml:low as written, (0, 0)
// unless it gives two integers.
std::array<double, 2> grid_low(std::string_view text) {
  const auto low = gmljp2::extract_first(text, "<gml:low>", "</gml:low>");
  if (!low) return {0, 0};
  const auto t = tokens(*low, 2);
  if (t.size() < 2) return {0, 0};
  const auto x = parse_i64_text(t[0]), y = parse_i64_text(t[1]);
  if (!x || !y) return {0, 0};
  return {static_cast<double>(*x), static_cast<double>(*y)};
}

// The first two complete gml:offsetVector elements.
std::optional<std::array<std::array<double, 2>, 2>> offset_vectors(std::string_view text) {
  std::array<std::array<double, 2>, 2> v{};
  size_t from = 0;
  for (auto& vec : v) {
    const size_t open = text.find("<gml:offsetVector", from);
    if (open == std::string_view::npos) return std::nullopt;
    const size_t gt = text.find('>', open);
    if (gt == std::string_view::npos) return std::nullopt;
    static constexpr std::string_view kClose = "</gml:offsetVector>";
    const size_t close = text.find(kClose, gt + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const auto xy = two_floats(trim(text.substr(gt + 1, close - gt - 1)));
    if (!xy) return std::nullopt;
    vec = *xy;
    from = close + kClose.size();
  }
  return v;
}

}  // namespace

namespace gmljp2 {

std::optional<std::string> extract_first(std::string_view text, std::string_view open, std::string_view close) {
  const size_t a = text.find(open);
  if (a == std::string_view::npos) return std::nullopt;
  const size_t start = a + open.size();
  const size_t b = text.find(close, start);
  if (b == std::string_view::npos) return std::nullopt;
  return std::string(trim(text.substr(start, b - start)));
}

std::optional<uint16_t> parse_epsg(std::string_view srs_name) {
  size_t i = srs_name.size();
  while (i > 0 && srs_name[i - 1] >= '0' && srs_name[i - 1] <= '9') --i;
  const std::string_view digits = srs_name.substr(i);
  if (digits.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : digits) {
    v = v * 10 + static_cast<uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

}  // namespace gmljp2

std::optional<CrsInfo> parse_gmljp2_xml_payload(std::string_view text) {
  if (text.find("RectifiedGrid") == std::string_view::npos) return std::nullopt;
  const auto [lx, ly] = grid_low(text);
  const auto pos = gmljp2::extract_first(text, "<gml:pos>", "</gml:pos>");
  if (!pos) return std::nullopt;
  auto origin = two_floats(*pos);
  if (!origin) return std::nullopt;
  auto vectors = offset_vectors(text);
  if (!vectors) return std::nullopt;

  CrsInfo info;
  bool registry_order = false;
  if (const auto srs = gmljp2::extract_first(text, "srsName=\"", "\"")) {
    if (const auto code = gmljp2::parse_epsg(*srs)) {
      info.epsg = *code;
      info.model_type = is_geographic_epsg(*code) ? 2 : 1;
      registry_order = names_registry_order(*srs);
    }
  }
  // A srsName in the URN or http form states geographic coordinates as
  // latitude, longitude: swap to x = longitude. The short "EPSG:n" form
  // keeps longitude first.
  if (info.model_type == 2 && registry_order) {
    std::swap((*origin)[0], (*origin)[1]);
    for (auto& v : *vectors) std::swap(v[0], v[1]);
  }
  const auto [ox, oy] = *origin;
  const auto [v1, v2] = *vectors;
  // The origin is the centre of grid index (0, 0) and the image's first cell
  // sits at grid index low; the transform names that cell's outer corner.
  info.geo_transform = std::array<double, 6>{ox + lx * v1[0] + ly * v2[0] - (v1[0] + v2[0]) / 2, v1[0], v2[0],
                                             oy + lx * v1[1] + ly * v2[1] - (v1[1] + v2[1]) / 2, v1[1], v2[1]};
  info.raster_type = 1;
  return info;
}

}  // namespace kxraster::formats::jpeg2000_core::geo_meta
