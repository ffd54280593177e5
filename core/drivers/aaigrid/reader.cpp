#include <algorithm>
#include <array>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/thread_pool.h"
#include "core/drivers/aaigrid/aaigrid.h"
#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/header_text.h"
#include "core/drivers/common/side_files.h"
#include "core/drivers/common/text_chunks.h"
#include "base/utf8.h"
#include "core/par.h"
#include "raster_lib/formats/common/header_values.h"

namespace gorvex::drivers::aaigrid {

namespace {

using kxraster::DataType;

constexpr std::string_view kKeywords[] = {"ncols",    "nrows",    "xllcorner", "yllcorner", "xllcenter",
                                          "yllcenter", "cellsize", "dx",        "dy",        "nodata_value"};

// A number written with one decimal comma and no point ("1,5").
std::optional<double> decimal_comma(std::string_view t) {
  if (std::count(t.begin(), t.end(), ',') != 1 || t.find('.') != std::string_view::npos) return std::nullopt;
  std::string dotted(t);
  std::replace(dotted.begin(), dotted.end(), ',', '.');
  return common::parse_token_f64(dotted);
}

struct Header {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t data_start = 0;

  const std::string* get(std::string_view key) const {
    for (const auto& [k, v] : pairs)
      if (k == key) return &v;
    return nullptr;
  }
  // A number of the header; grids written under a decimal-comma locale
  // ("0,5") are read as the other readers of these files read them.
  std::optional<double> number(std::string_view key) const {
    const std::string* v = get(key);
    if (!v) return std::nullopt;
    if (auto n = common::parse_f64(*v)) return n;
    return decimal_comma(*v);
  }
};

// The first two whitespace-separated tokens of a line.
std::pair<std::string_view, std::string_view> two_tokens(std::string_view line) {
  std::string_view out[2];
  size_t i = 0;
  for (int t = 0; t < 2; ++t) {
    while (i < line.size() && kxbase::ascii_is_space(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !kxbase::ascii_is_space(line[i])) ++i;
    out[t] = line.substr(start, i - start);
  }
  return {out[0], out[1]};
}

Header parse_header(std::string_view text) {
  Header h;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const auto [first, second] = two_tokens(text.substr(pos, end - pos));
    if (!first.empty()) {
      const std::string key = kxbase::ascii_lower(first);
      bool keyword = false;
      for (std::string_view k : kKeywords) keyword = keyword || key == k;
      if (!keyword) break;
      if (!second.empty()) h.pairs.emplace_back(key, std::string(second));
    }
    pos = end + 1;
  }
  h.data_start = std::min(pos, text.size());
  return h;
}

// One chunk of the data text, parsed in a single pass: every token as a
// double (NaN in place of an unreadable one), with what the header rules and
// the error report need to know.
struct Chunk {
  std::vector<double> values;
  bool floaty = false;     // a token holds ',', '.', 'E' or 'e'
  size_t first_wide = SIZE_MAX;  // local index of the first integer beyond 32 bits
  size_t first_huge = SIZE_MAX;  // local index of the first integer beyond 64 bits
  // Integers past 2^53, which their doubles do not hold: (local index, value).
  std::vector<std::pair<size_t, int64_t>> exact;
  bool utf8 = true;
  size_t first_bad = SIZE_MAX;   // local index of the first unreadable token
  size_t first_null = SIZE_MAX;  // local index of the first "null"
  std::string bad_text;
};

// Byte classes: 1 white space, 2 a character that makes the grid float.
constexpr auto kClass = [] {
  std::array<uint8_t, 256> c{};
  for (unsigned char s : {' ', '\t', '\n', '\r', '\f', '\v'}) c[s] = 1;
  for (unsigned char f : {',', '.', 'e', 'E'}) c[f] = 2;
  return c;
}();

bool plain_integer(std::string_view t, double& out, int64_t& exact, bool& beyond_32_bits) {
  size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (i == t.size() || t.size() - i > 18) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
  }
  if (t[0] == '-') v = -v;
  beyond_32_bits = v < INT32_MIN || v > INT32_MAX;
  out = static_cast<double>(v);
  exact = v;
  return true;
}

void parse_chunk(std::string_view text, Chunk& c) {
  c.values.reserve(text.size() / 4 + 1);
  const char* p = text.data();
  const char* end = p + text.size();
  bool high = false;
  while (true) {
    while (p < end && kClass[static_cast<unsigned char>(*p)] == 1) ++p;
    if (p == end) break;
    const char* start = p;
    uint8_t seen = 0;
    while (p < end && kClass[static_cast<unsigned char>(*p)] != 1) {
      seen |= kClass[static_cast<unsigned char>(*p)];
      high |= static_cast<unsigned char>(*p) >= 0x80;
      ++p;
    }
    const std::string_view t(start, static_cast<size_t>(p - start));
    c.floaty |= seen == 2;
    double v;
    int64_t whole = 0;
    bool wide = false;
    if (seen == 2 && kxraster::formats::header::fast_decimal(start, p, v)) {
    } else if (seen == 0 && plain_integer(t, v, whole, wide)) {
    } else if (t == "null") {
      v = std::numeric_limits<double>::lowest();
      if (c.first_null == SIZE_MAX) c.first_null = c.values.size();
    } else if (const std::optional<double> d = common::parse_token_f64(t)) {
      v = *d;
      // Integers too long for the fast path are still integers.
      wide = seen == 0 && std::isfinite(v) && (v < INT32_MIN || v > INT32_MAX);
      if (wide) {
        const char* digits = start + (*start == '+' ? 1 : 0);
        const auto [q, ec] = std::from_chars(digits, p, whole);
        if ((ec != std::errc() || q != p) && c.first_huge == SIZE_MAX) c.first_huge = c.values.size();
      }
    } else if (const std::optional<double> comma = decimal_comma(t)) {
      v = *comma;
    } else {
      v = NAN;
      if (c.first_bad == SIZE_MAX) {
        c.first_bad = c.values.size();
        c.bad_text = std::string(t);
      }
    }
    if (wide && c.first_wide == SIZE_MAX) c.first_wide = c.values.size();
    if (wide && (whole > (int64_t{1} << 53) || whole < -(int64_t{1} << 53))) c.exact.emplace_back(c.values.size(), whole);
    c.values.push_back(v);
  }
  if (high) c.utf8 = kxbase::is_valid_utf8(text);
}

bool is_integer_text(std::string_view t) {
  size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i == t.size()) return false;
  for (; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

int32_t saturate_i32(double d) {
  if (std::isnan(d)) return 0;
  if (d <= INT32_MIN) return INT32_MIN;
  if (d >= INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(d);
}

int64_t saturate_i64(double d) {
  if (std::isnan(d)) return 0;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  return static_cast<int64_t>(d);
}

float clamp_f32(double d) {
  return std::isnan(d) ? NAN : static_cast<float>(std::clamp(d, -double{FLT_MAX}, double{FLT_MAX}));
}

}  // namespace

Result<RasterDataset> read(const std::string& path) {
  auto bytes = par::read_file(path);
  if (!bytes.ok()) return kxbase::Err(Error(std::move(bytes).error()));
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const Error not_utf8(kxbase::IoError(kxbase::IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));

  const Header h = parse_header(text);
  if (!kxbase::is_valid_utf8(text.substr(0, h.data_start))) return kxbase::Err(not_utf8);
  const std::string_view data = text.substr(h.data_start);
  const std::vector<std::string_view> pieces =
      common::cut_text(data, common::text_parts(data.size()), [](char c) { return kxbase::ascii_is_space(c); });
  std::vector<Chunk> chunks(pieces.size());
  kxbase::global_pool().parallel_for(pieces.size(), [&](size_t c) { parse_chunk(pieces[c], chunks[c]); });
  bool floaty = false, wide = false;
  size_t tokens = 0;
  std::vector<size_t> first_index(chunks.size());
  for (size_t c = 0; c < chunks.size(); ++c) {
    if (!chunks[c].utf8) return kxbase::Err(not_utf8);
    floaty |= chunks[c].floaty;
    first_index[c] = tokens;
    tokens += chunks[c].values.size();
  }

  auto invalid = [&](const std::string& msg) { return kxbase::Err(Error::invalid_data(path + ": " + msg)); };
  const std::string* ncols_text = h.get("ncols");
  const std::optional<uint64_t> cols = ncols_text ? common::parse_count(*ncols_text) : std::nullopt;
  if (!cols) return invalid("missing ncols");
  const std::string* nrows_text = h.get("nrows");
  const std::optional<uint64_t> rows = nrows_text ? common::parse_count(*nrows_text) : std::nullopt;
  if (!rows) return invalid("missing nrows");

  double w, cell_h;
  if (const std::optional<double> cs = h.number("cellsize")) {
    w = cell_h = *cs;
  } else {
    const std::optional<double> dx = h.number("dx"), dy = h.number("dy");
    if (!dx || !dy) return invalid("missing cellsize");
    w = *dx;
    cell_h = *dy;
  }

  DataType type = floaty ? DataType::F32 : DataType::I32;
  std::optional<double> nodata;
  if (const std::string* n = h.get("nodata_value")) {
    if (*n == "null") {
      nodata = -double{FLT_MAX};
      type = DataType::F32;
    } else {
      const std::optional<double> v = common::parse_f64(*n);
      if (!v) return invalid("invalid NODATA_value");
      nodata = *v;
      const bool plain = n->find(',') == std::string::npos && n->find('.') == std::string::npos;
      if (plain && *v >= -2147483648.0 && *v <= 2147483647.0) {
        // type follows the data text
      } else if (is_integer_text(*n)) {
        // An integer beyond 32 bits: I64 holds it with integer data (F64
        // beside decimals); past 64 bits only F64 comes near.
        int64_t whole = 0;
        const char* digits = n->data() + ((*n)[0] == '+' ? 1 : 0);
        const auto [q, ec] = std::from_chars(digits, n->data() + n->size(), whole);
        type = floaty || ec != std::errc() || q != n->data() + n->size() ? DataType::F64 : DataType::I64;
      } else if (!std::isfinite(*v)) {
        type = DataType::F32;
      } else if (std::fabs(*v) > double{FLT_MAX} || (*v != 0 && std::fabs(*v) < double{FLT_MIN})) {
        type = DataType::F64;
      } else {
        type = DataType::F32;
        nodata = static_cast<double>(static_cast<float>(*v));
      }
    }
  }

  uint64_t needed = 0;
  if (__builtin_mul_overflow(*cols, *rows, &needed))
    return invalid(std::to_string(*cols) + " × " + std::to_string(*rows) + " cells cannot be held");
  // The values are counted before the grid is allocated: a size the text
  // cannot reach is refused without allocating it.
  bool huge = false;
  for (size_t c = 0; c < chunks.size(); ++c) {
    wide |= chunks[c].first_wide != SIZE_MAX && first_index[c] + chunks[c].first_wide < needed;
    huge |= chunks[c].first_huge != SIZE_MAX && first_index[c] + chunks[c].first_huge < needed;
  }
  for (size_t c = 0; c < chunks.size(); ++c) {
    // Only tokens within the grid count; "null" is no integer.
    const Chunk& k = chunks[c];
    size_t bad = k.first_bad;
    std::string bad_text = k.bad_text;
    if (type == DataType::I32 && !wide && k.first_null < bad) bad = k.first_null, bad_text = "null";
    if (bad != SIZE_MAX && first_index[c] + bad < needed) return invalid("invalid value '" + bad_text + "'");
  }
  if (tokens < needed) return invalid("expected " + std::to_string(needed) + " values");
  // Integers beyond 32 bits (our own U32 and I64 grids) read as I64, exactly;
  // beyond 64 bits only F64 comes near.
  if (type == DataType::I32 && wide) type = DataType::I64;
  if (type == DataType::I64 && huge) type = DataType::F64;

  kxraster::RasterData samples = kxraster::RasterData::new_filled(type, needed, 0.0);
  samples.visit([&](auto& vec) {
    using T = typename std::decay_t<decltype(vec)>::value_type;
    kxbase::global_pool().parallel_for(chunks.size(), [&](size_t c) {
      if (first_index[c] >= needed) return;
      const std::vector<double>& v = chunks[c].values;
      const size_t n = std::min<size_t>(v.size(), needed - first_index[c]);
      T* out = vec.data() + first_index[c];
      for (size_t i = 0; i < n; ++i) {
        if constexpr (std::is_same_v<T, int32_t>) out[i] = saturate_i32(v[i]);
        else if constexpr (std::is_same_v<T, int64_t>) out[i] = saturate_i64(v[i]);
        else if constexpr (std::is_same_v<T, float>) out[i] = clamp_f32(v[i]);
        else out[i] = static_cast<T>(v[i]);
      }
      if constexpr (std::is_same_v<T, int64_t>)
        for (const auto& [i, whole] : chunks[c].exact)
          if (i < n) out[i] = whole;
      std::vector<double>().swap(chunks[c].values);
    });
  });
  const double r = static_cast<double>(*rows);
  double west = 0, north = 0;
  const std::optional<double> xll = h.number("xllcorner"), yll = h.number("yllcorner");
  const std::optional<double> xc = h.number("xllcenter"), yc = h.number("yllcenter");
  if (xll && yll) {
    west = *xll;
    north = *yll + r * cell_h;
  } else if (xc && yc) {
    west = *xc - 0.5 * w;
    north = r * cell_h + (*yc - 0.5 * cell_h);
  }
  common::GeoTransform gt{west, w, 0, north, 0, -cell_h};
  common::make_north_up(samples, *cols, *rows, 1, gt);
  kxraster::CrsInfo crs = common::read_prj(path).value_or(kxraster::CrsInfo{});
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster,
                      common::make_raster(*cols, *rows, 1, std::move(samples), gt, nodata, std::move(crs)));
  // The header always places the grid, even on unit cells at the origin.
  raster.grid_stated = true;
  return RasterDataset{std::move(raster), nodata.has_value(), formats::RasterDriver::AAIGrid};
}

}  // namespace gorvex::drivers::aaigrid
