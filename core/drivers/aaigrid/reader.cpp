#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "base/thread_pool.h"
#include "core/drivers/aaigrid/aaigrid.h"
#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/header_text.h"
#include "core/drivers/common/side_files.h"
#include "core/drivers/common/text_chunks.h"
#include "core/drivers/common/utf8.h"
#include "core/par.h"

namespace gorvex::drivers::aaigrid {

namespace {

using common::is_ascii_space;
using kxraster::DataType;

constexpr std::string_view kKeywords[] = {"ncols",    "nrows",    "xllcorner", "yllcorner", "xllcenter",
                                          "yllcenter", "cellsize", "dx",        "dy",        "nodata_value"};

struct Header {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t data_start = 0;

  const std::string* get(std::string_view key) const {
    for (const auto& [k, v] : pairs)
      if (k == key) return &v;
    return nullptr;
  }
  std::optional<double> number(std::string_view key) const {
    const std::string* v = get(key);
    return v ? common::parse_f64(*v) : std::nullopt;
  }
};

// The first two whitespace-separated tokens of a line.
std::pair<std::string_view, std::string_view> two_tokens(std::string_view line) {
  std::string_view out[2];
  size_t i = 0;
  for (int t = 0; t < 2; ++t) {
    while (i < line.size() && is_ascii_space(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !is_ascii_space(line[i])) ++i;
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
      const std::string key = common::ascii_lower(first);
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

// What the first pass learns about one chunk of the data text.
struct ChunkScan {
  size_t tokens = 0;
  bool floaty = false;  // holds ',', '.', 'E' or 'e'
  bool utf8 = true;
};

ChunkScan scan(std::string_view chunk) {
  ChunkScan s;
  bool in_token = false;
  bool high = false;
  for (char c : chunk) {
    const bool space = is_ascii_space(c);
    s.tokens += !space && !in_token;
    in_token = !space;
    s.floaty |= c == ',' || c == '.' || c == 'e' || c == 'E';
    high |= static_cast<unsigned char>(c) >= 0x80;
  }
  if (high) s.utf8 = common::is_utf8(chunk);
  return s;
}

template <class F>
void for_each_token(std::string_view chunk, F&& f) {
  size_t i = 0;
  while (i < chunk.size()) {
    while (i < chunk.size() && is_ascii_space(chunk[i])) ++i;
    if (i == chunk.size()) break;
    const size_t start = i;
    while (i < chunk.size() && !is_ascii_space(chunk[i])) ++i;
    if (!f(chunk.substr(start, i - start))) return;
  }
}

// An integer token of the 32-bit grid. Integers beyond 32 bits set `wide`
// (the grid is then read as F64); other numbers saturate, NaN gives 0.
bool parse_i32(std::string_view t, int32_t& out, bool& wide) {
  size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    int64_t v = 0;
    size_t j = i;
    bool big = false;
    for (; j < t.size() && t[j] >= '0' && t[j] <= '9'; ++j) {
      v = v * 10 + (t[j] - '0');
      if (v > (int64_t{1} << 40)) big = true, v = int64_t{1} << 40;
    }
    if (j == t.size()) {
      if (t[0] == '-') v = -v;
      if (big || v < INT32_MIN || v > INT32_MAX) {
        wide = true;
        out = v < 0 ? INT32_MIN : INT32_MAX;
      } else {
        out = static_cast<int32_t>(v);
      }
      return true;
    }
  }
  const std::optional<double> d = common::parse_token_f64(t);
  if (!d) return false;
  if (std::isnan(*d)) out = 0;
  else if (*d <= INT32_MIN) out = INT32_MIN;
  else if (*d >= INT32_MAX) out = INT32_MAX;
  else out = static_cast<int32_t>(*d);
  return true;
}

bool parse_f32(std::string_view t, float& out) {
  if (t == "null") {
    out = -FLT_MAX;
    return true;
  }
  const std::optional<double> d = common::parse_token_f64(t);
  if (!d) return false;
  out = std::isnan(*d) ? NAN : static_cast<float>(std::clamp(*d, -double{FLT_MAX}, double{FLT_MAX}));
  return true;
}

bool parse_f64(std::string_view t, double& out) {
  if (t == "null") {
    out = std::numeric_limits<double>::lowest();
    return true;
  }
  const std::optional<double> d = common::parse_token_f64(t);
  if (!d) return false;
  out = *d;
  return true;
}

bool is_integer_text(std::string_view t) {
  size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i == t.size()) return false;
  for (; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

struct Parsed {
  kxraster::RasterData data;
  bool wide = false;  // an integer beyond 32 bits met in an I32 grid
};

// Parses the first `needed` tokens of the chunks into samples of `type`.
Result<Parsed> parse_values(const std::string& path, const std::vector<std::string_view>& chunks,
                            const std::vector<size_t>& first_index, size_t needed, DataType type) {
  Parsed p;
  p.data = kxraster::RasterData::new_filled(type, needed, 0.0);
  std::atomic<bool> wide{false};
  std::mutex mu;
  std::optional<std::pair<size_t, std::string>> bad;  // lowest chunk's first invalid token
  p.data.visit([&](auto& vec) {
    using T = typename std::decay_t<decltype(vec)>::value_type;
    T* out = vec.data();
    kxbase::global_pool().parallel_for(chunks.size(), [&](size_t c) {
      size_t idx = first_index[c];
      bool local_wide = false;
      for_each_token(chunks[c], [&](std::string_view t) {
        if (idx >= needed) return false;
        bool ok;
        if constexpr (std::is_same_v<T, int32_t>) ok = parse_i32(t, out[idx], local_wide);
        else if constexpr (std::is_same_v<T, float>) ok = parse_f32(t, out[idx]);
        else if constexpr (std::is_same_v<T, double>) ok = parse_f64(t, out[idx]);
        else ok = false;
        if (!ok) {
          std::lock_guard<std::mutex> lock(mu);
          if (!bad || bad->first > c) bad.emplace(c, std::string(t));
          return false;
        }
        ++idx;
        return true;
      });
      if (local_wide) wide = true;
    });
  });
  if (bad) return kxbase::Err(Error::invalid_data(path + ": invalid value '" + bad->second + "'"));
  p.wide = wide.load();
  return p;
}

}  // namespace

Result<RasterDataset> read(const std::string& path) {
  auto bytes = par::read_file(path);
  if (!bytes.ok()) return kxbase::Err(Error(std::move(bytes).error()));
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const Error not_utf8(kxbase::IoError(kxbase::IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));

  const Header h = parse_header(text);
  if (!common::is_utf8(text.substr(0, h.data_start))) return kxbase::Err(not_utf8);
  const std::string_view data = text.substr(h.data_start);
  const std::vector<std::string_view> chunks =
      common::cut_text(data, common::text_parts(data.size()), [](char c) { return is_ascii_space(c); });
  std::vector<ChunkScan> scans(chunks.size());
  kxbase::global_pool().parallel_for(chunks.size(), [&](size_t c) { scans[c] = scan(chunks[c]); });
  bool floaty = false;
  size_t tokens = 0;
  std::vector<size_t> first_index(chunks.size());
  for (size_t c = 0; c < chunks.size(); ++c) {
    if (!scans[c].utf8) return kxbase::Err(not_utf8);
    floaty |= scans[c].floaty;
    first_index[c] = tokens;
    tokens += scans[c].tokens;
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
        // An integer beyond 32 bits: only F64 holds it (and such data) exactly.
        type = DataType::F64;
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
  // Every value takes at least one character and one separator: a count the
  // text cannot reach is refused before anything is allocated.
  if (needed > data.size() / 2 + 1) return invalid("expected " + std::to_string(needed) + " values");

  KX_ASSIGN_OR_RETURN(Parsed parsed, parse_values(path, chunks, first_index, needed, type));
  if (parsed.wide) {
    KX_ASSIGN_OR_RETURN(Parsed wide, parse_values(path, chunks, first_index, needed, DataType::F64));
    parsed = std::move(wide);
  }
  if (tokens < needed) return invalid("expected " + std::to_string(needed) + " values");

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
  common::make_north_up(parsed.data, *cols, *rows, 1, gt);
  kxraster::CrsInfo crs = common::read_prj(path).value_or(kxraster::CrsInfo{});
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster,
                      common::make_raster(*cols, *rows, 1, std::move(parsed.data), gt, nodata, std::move(crs)));
  return RasterDataset{std::move(raster), nodata.has_value(), formats::RasterDriver::AAIGrid};
}

}  // namespace gorvex::drivers::aaigrid
