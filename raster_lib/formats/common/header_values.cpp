#include "raster_lib/formats/common/header_values.h"

#include <locale.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/atomic_file.h"
#include "base/text.h"
#include "base/utf8.h"
#include "raster_lib/io_utils.h"

namespace kxraster::formats::header {
namespace {

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

locale_t c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

std::optional<uint64_t> to_usize(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  for (char c : t)
    if (!ascii_digit(c)) return std::nullopt;
  uint64_t out = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return out;
}

RasterResult<uint64_t> parse_usize(std::string_view field, std::string_view value, NumberRules rules) {
  const std::optional<uint64_t> v = to_usize(rules.trim ? io_utils::trim(value) : value);
  if (!v) return kxbase::Err(RasterError::parse_error(std::string(field), std::string(value), "positive integer"));
  return *v;
}

std::optional<double> to_f64(std::string_view t) {
  if (t.empty()) return std::nullopt;
  double fast;
  if (fast_decimal(t.data(), t.data() + t.size(), fast)) return fast;
  bool negative = false;
  std::string_view body = t;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
    // A second sign is not part of the grammar (from_chars would take "--1" as no number anyway).
    if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  }
  if (kxbase::ascii_iequals(body, "inf") || kxbase::ascii_iequals(body, "infinity"))
    return negative ? -HUGE_VAL : HUGE_VAL;
  if (kxbase::ascii_iequals(body, "nan")) return negative ? -std::nan("") : std::nan("");
  // Only digits, one point, and an exponent; no hex, no "nan(...)".
  const char first = body.front();
  if (!ascii_digit(first) && first != '.') return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (p != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow to infinity, underflow to zero, as strtod decides.
    std::string copy(body);
    v = strtod_l(copy.c_str(), nullptr, c_locale());
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

RasterResult<double> parse_f64(std::string_view field, std::string_view value, NumberRules rules) {
  std::optional<double> v = to_f64(rules.trim ? io_utils::trim(value) : value);
  if (!v)
    return kxbase::Err(
        RasterError::parse_error(std::string(field), std::string(value), std::string(rules.float_expected)));
  return *v;
}

bool wkt_like(std::string_view text, WktKeywords list) {
  const std::string upper = kxbase::ascii_upper(io_utils::trim(text));
  static constexpr std::string_view kLong[] = {"GEOGCS[", "PROJCS[", "COMPOUNDCRS[", "GEODCRS[", "PROJCRS[",
                                               "VERTCRS["};
  for (std::string_view k : kLong) {
    if (list == WktKeywords::Short && k == "GEODCRS[") continue;
    if (upper.starts_with(k)) return true;
  }
  return false;
}

std::optional<std::string> read_prj_sidecar(const std::string& path) {
  std::ifstream in(io_utils::with_extension(path, "prj"), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  const std::string text = ss.str();
  if (!kxbase::is_valid_utf8(text)) return std::nullopt;
  std::string_view t = io_utils::trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

namespace {
std::atomic<PrjWriter> g_prj_writer{nullptr};
}  // namespace

void install_prj_writer(PrjWriter writer) { g_prj_writer.store(writer, std::memory_order_release); }

std::optional<std::string> prj_text_for_write(const Raster& raster, std::initializer_list<std::string_view> keys) {
  std::optional<std::string> text;
  for (std::string_view key : keys) {
    for (const auto& [k, v] : raster.metadata)
      if (kxbase::ascii_iequals(k, key)) {
        text = v;
        break;
      }
    if (text) break;
  }
  if (!text) {
    if (const PrjWriter writer = g_prj_writer.load(std::memory_order_acquire)) text = writer(raster.crs);
    else text = raster.crs.wkt;
  }
  if (!text) return std::nullopt;
  std::string_view t = io_utils::trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

RasterResult<void> write_prj_sidecar(const std::string& path, const std::optional<std::string>& text) {
  const std::string prj = io_utils::with_extension(path, "prj");
  if (!text) {
    if (std::remove(prj.c_str()) != 0 && errno != ENOENT) return kxbase::Err(RasterError(kxbase::IoError::last_os_error()));
    return {};
  }
  auto written = kxbase::write_file_atomic(prj, *text);
  if (!written.ok()) return kxbase::Err(RasterError(std::move(written).error()));
  return {};
}

}  // namespace kxraster::formats::header
