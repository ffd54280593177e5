#include "core/ops/dem/color_relief.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/text.h"
#include "core/ops/c_number.h"
#include "core/ops/text_number.h"
#include "core/ops/toolkit.h"
#include "core/pixel.h"

namespace gorvex::ops::dem {

using kxraster::DataType;

namespace {

// NaN first, then ascending; equal values keep their order.
void sort_entries(std::vector<ColorEntry>& e) {
  std::stable_sort(e.begin(), e.end(), [](const ColorEntry& a, const ColorEntry& b) {
    if (std::isnan(a.value)) return !std::isnan(b.value);
    if (std::isnan(b.value)) return false;
    return a.value < b.value;
  });
}

struct Named {
  const char* name;
  float r, g, b;
};
constexpr Named kNamed[] = {
    {"white", 1, 1, 1},        {"black", 0, 0, 0},       {"red", 1, 0, 0},         {"green", 0, 1, 0},
    {"blue", 0, 0, 1},         {"yellow", 1, 1, 0},      {"magenta", 1, 0, 1},     {"cyan", 0, 1, 1},
    {"aqua", 0, 0.75f, 0.75f}, {"grey", 0.75f, 0.75f, 0.75f}, {"gray", 0.75f, 0.75f, 0.75f},
    {"orange", 1, 0.5f, 0},    {"brown", 0.75f, 0.5f, 0.25f}, {"purple", 0.5f, 0, 1},  {"violet", 0.5f, 0, 1},
    {"indigo", 0, 0.5f, 1},
};

int32_t component(float f) { return static_cast<int32_t>(f * 255.0f); }

std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == ',' || line[i] == '\t' || line[i] == ':')) ++i;
    const size_t start = i;
    while (i < line.size() && !(line[i] == ' ' || line[i] == ',' || line[i] == '\t' || line[i] == ':')) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::optional<std::pair<double, double>> pam_statistics(const std::string& path, uint64_t band) {
  std::ifstream in(path + ".aux.xml", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();
  const size_t start = text.find("<PAMRasterBand band=\"" + std::to_string(band) + "\"");
  if (start == std::string::npos) return std::nullopt;
  size_t end = text.find("</PAMRasterBand>", start);
  if (end == std::string::npos) end = text.size();
  const std::string_view section = std::string_view(text).substr(start, end - start);
  const auto value = [&](std::string_view key) -> std::optional<double> {
    const std::string tag = "<MDI key=\"" + std::string(key) + "\">";
    const size_t at = section.find(tag);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t from = at + tag.size();
    const size_t lt = section.find('<', from);
    if (lt == std::string_view::npos) return std::nullopt;
    return parse_decimal(trim_unicode(section.substr(from, lt - from)));
  };
  const auto lo = value("STATISTICS_MINIMUM");
  const auto hi = value("STATISTICS_MAXIMUM");
  if (!lo || !hi) return std::nullopt;
  return std::make_pair(*lo, *hi);
}

Result<ColorMap> ColorMap::parse(std::string_view text, const RasterDataset& ds, uint64_t band,
                                 std::optional<std::pair<double, double>> stats) {
  ColorMap map;
  bool paired = false;
  const kxraster::Raster& r = ds.raster;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find_first_of("\r\n", pos);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (line.find("COLOR_MODEL") != std::string_view::npos) {
        if (line.find("COLOR_MODEL = RGB") == std::string_view::npos)
          return kxbase::Err(Error::invalid_argument("only COLOR_MODEL = RGB is supported"));
        paired = true;
      }
      continue;
    }
    if (line[0] == '/') continue;
    const std::vector<std::string_view> t = tokens(line);
    const size_t n = t.size();
    if (paired) {
      if (n == 8) {
        map.entries.push_back({c_atof(t[0]), {c_atoi(t[1]), c_atoi(t[2]), c_atoi(t[3]), 255}});
        map.entries.push_back({c_atof(t[4]), {c_atoi(t[5]), c_atoi(t[6]), c_atoi(t[7]), 255}});
      } else if (n == 4 && (t[0] == "N" || t[0] == "n") && ds.nodata_set) {
        map.entries.push_back({r.nodata, {c_atoi(t[1]), c_atoi(t[2]), c_atoi(t[3]), 255}});
      }
      continue;
    }
    if (n < 2) continue;
    double value;
    if (kxbase::ascii_iequals(t[0], "nv")) {
      if (!ds.nodata_set) continue;
      value = r.nodata;
    } else if (t[0].size() >= 2 && t[0].back() == '%') {
      const double p = c_atof(t[0]) / 100;
      if (std::isnan(p) || p < 0 || p > 1)
        return kxbase::Err(Error::invalid_argument("wrong value for a percentage: " + std::string(t[0])));
      if (!stats) {
        if (band == 0 || band > r.bands)
          return kxbase::Err(Error::invalid_argument("unable to fetch band #" + std::to_string(band)));
        const std::vector<double> v = band_f64(r, static_cast<size_t>(band - 1));
        double lo = INFINITY, hi = -INFINITY;
        for (double x : v) {
          if (std::isnan(x) || (ds.nodata_set && x == r.nodata)) continue;
          lo = std::min(lo, x);
          hi = std::max(hi, x);
        }
        if (lo > hi)
          return kxbase::Err(Error::invalid_argument("the band has no valid value to compute percentages from"));
        stats = std::make_pair(lo, hi);
      }
      value = stats->first + p * (stats->second - stats->first);
    } else {
      value = c_atof(t[0]);
    }
    ColorEntry e;
    e.value = value;
    if (n >= 4) {
      e.rgba = {c_atoi(t[1]), c_atoi(t[2]), c_atoi(t[3]), n >= 5 ? c_atoi(t[4]) : 255};
    } else {
      const Named* found = nullptr;
      for (const Named& c : kNamed)
        if (kxbase::ascii_iequals(t[1], c.name)) found = &c;
      if (!found) return kxbase::Err(Error::invalid_argument("unknown color: " + std::string(t[1])));
      e.rgba = {component(found->r), component(found->g), component(found->b), n == 3 ? c_atoi(t[2]) : 255};
    }
    map.entries.push_back(e);
  }
  if (map.entries.empty())
    return kxbase::Err(Error::invalid_argument("no color association found in the color file"));
  return map;
}

std::vector<ColorEntry> process_colors(const ColorMap& map, const RasterDataset& ds, ColorSelection sel) {
  std::vector<ColorEntry> e = map.entries;
  sort_entries(e);
  if (e.size() <= 1) return e;
  const bool nodata = ds.nodata_set && sel != ColorSelection::ExactEntry;
  const double nd = ds.raster.nodata;
  const size_t count = e.size();
  bool appended = false;
  std::optional<size_t> run;
  for (size_t i = 1; i < count; ++i) {
    const ColorEntry prev = e[i - 1], cur = e[i];
    if (nodata && cur.value == nd) {
      const double b = std::isinf(nd) ? nd : std::nextafter(nd, -INFINITY);
      if (b > prev.value) {
        e.push_back({b, prev.rgba});
        appended = true;
      }
      continue;
    }
    if (nodata && prev.value == nd) {
      const double a = std::isinf(nd) ? nd : std::nextafter(nd, INFINITY);
      if (cur.value > a) {
        e.push_back({a, cur.rgba});
        appended = true;
      }
      continue;
    }
    if (!run) {
      if (cur.value == prev.value) run = i - 1;
      continue;
    }
    if (cur.value == prev.value) continue;
    const size_t s = *run;
    const double c = static_cast<double>(i - s), v = e[s].value, w = cur.value;
    const double l = s > 0 ? e[s - 1].value : v;
    const double span = w - l, gap = v - l;
    if (span > std::fabs(v) * c * 0x1p-52) {
      double rr = 0.5 - gap * c / span;
      for (size_t k = s; k < i; ++k) {
        e[k].value = e[k].value + (std::fabs(v) * rr) * 0x1p-52;
        rr += 1;
      }
    }
    run.reset();
  }
  if (appended) sort_entries(e);
  return e;
}

std::array<int32_t, 4> rgba(const std::vector<ColorEntry>& e, ColorSelection sel, double x) {
  const size_t n = e.size();
  size_t start = 0;
  if (std::isnan(e[0].value)) {
    if (std::isnan(x)) return e[0].rgba;
    start = 1;
  }
  size_t i = n;
  if (start < n) {
    size_t lo = start, hi = n - 1;
    while (hi - lo >= 2) {
      const size_t mid = (lo + hi) / 2;
      if (e[mid].value >= x) hi = mid;
      else lo = mid;
    }
    i = e[lo].value >= x ? lo : (e[hi].value >= x ? hi : n);
  }
  const std::array<int32_t, 4> zero{0, 0, 0, 0};
  if (i == n) return sel == ColorSelection::ExactEntry ? zero : e[n - 1].rgba;
  if (i == 0) {
    if (sel == ColorSelection::ExactEntry) return x == e[0].value ? e[0].rgba : zero;
    return e[0].rgba;
  }
  const ColorEntry& prev = e[i - 1];
  const ColorEntry& cur = e[i];
  if (x == prev.value) return prev.rgba;
  if (x == cur.value) return cur.rgba;
  switch (sel) {
    case ColorSelection::NearestEntry: return cur.value - x > x - prev.value ? prev.rgba : cur.rgba;
    case ColorSelection::ExactEntry: return zero;
    case ColorSelection::Interpolate: break;
  }
  if (std::isnan(prev.value)) return cur.rgba;
  const double t = (x - prev.value) / (cur.value - prev.value);
  std::array<int32_t, 4> out{};
  for (int k = 0; k < 4; ++k) {
    const double v = prev.rgba[k] + 0.5 + t * (cur.rgba[k] - prev.rgba[k]);
    const double tv = std::isnan(v) ? 0 : std::trunc(std::clamp(v, -2147483648.0, 2147483647.0));
    out[k] = static_cast<int32_t>(std::clamp(tv, 0.0, 255.0));
  }
  return out;
}

Result<RasterDataset> color_relief(const RasterDataset& ds, const ColorMap& map, const DemOptions& o) {
  const kxraster::Raster& r = ds.raster;
  KX_RETURN_IF_ERROR(pixel::require_north_up(r, "color relief"));
  if (o.band == 0 || o.band > r.bands)
    return kxbase::Err(Error::invalid_argument("unable to fetch band #" + std::to_string(o.band)));
  if (map.entries.empty()) return kxbase::Err(Error::invalid_argument("the color map is empty"));
  const std::vector<ColorEntry> table = process_colors(map, ds, o.colors);
  const std::vector<double> v = band_f64(r, static_cast<size_t>(o.band - 1));
  const size_t nb = o.alpha ? 4 : 3;
  std::vector<std::vector<double>> bands(nb, std::vector<double>(v.size()));
  const DataType t = r.data_type;
  const auto put = [&](size_t i, const std::array<int32_t, 4>& c) {
    for (size_t k = 0; k < nb; ++k) bands[k][i] = static_cast<double>(static_cast<uint8_t>(c[k] & 0xFF));
  };
  if (t == DataType::U8 || t == DataType::U16 || t == DataType::I16) {
    const int32_t lo = t == DataType::I16 ? -32768 : 0;
    const size_t count = t == DataType::U8 ? 256 : 65536;
    std::vector<std::array<int32_t, 4>> lut(count);
    for (size_t k = 0; k < count; ++k) lut[k] = rgba(table, o.colors, static_cast<double>(lo + static_cast<int32_t>(k)));
    for (size_t i = 0; i < v.size(); ++i) put(i, lut[static_cast<size_t>(static_cast<int32_t>(v[i]) - lo)]);
  } else {
    for (size_t i = 0; i < v.size(); ++i) put(i, rgba(table, o.colors, static_cast<double>(static_cast<float>(v[i]))));
  }
  Grid grid;
  grid.geotransform = {r.x_min, r.cell_size_x, 0, r.y_min + static_cast<double>(r.rows) * r.cell_size_y, 0,
                       -r.cell_size_y};
  grid.width = r.cols;
  grid.height = r.rows;
  return build_raster(grid, std::move(bands), DataType::U8, std::nullopt, crs::SpatialRef::from_raster_crs(r.crs),
                      identity_value);
}

}  // namespace gorvex::ops::dem
