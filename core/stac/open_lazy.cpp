#include "core/stac/open_lazy.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/dates.h"
#include "base/text.h"
#include "core/stac/document.h"
#include "core/stac/grouping.h"
#include "core/stac/href.h"
#include "core/stac/items.h"
#include "core/stac/mosaic.h"
#include "core/stac/names.h"
#include "core/stac/subdataset_names.h"

namespace gorvex::stac {

namespace {

// The item limit of a mosaic: the max_items option, else a "&limit=" of the
// source when it asks for more than 1000, else 1000.
uint64_t item_limit(const StacitName& n) {
  if (n.filters.max_items) return *n.filters.max_items;
  const std::string lower = kxbase::ascii_lower(n.source);
  const size_t p = lower.find("&limit=");
  if (p == std::string::npos) return 1000;
  uint64_t v = 0;
  bool overflow = false;
  for (size_t i = p + 7; i < n.source.size() && n.source[i] >= '0' && n.source[i] <= '9'; ++i) {
    const uint64_t d = static_cast<uint64_t>(n.source[i] - '0');
    if (v > (UINT64_MAX - d) / 10) overflow = true;
    else v = v * 10 + d;
  }
  return std::max<uint64_t>(overflow ? 0 : v, 1000);
}

std::string several_mosaics(const std::string& source, const Groups& groups, const Filters& filters, size_t count) {
  // Names in a message show the source redacted, as every message does.
  const auto names = stacit_subdatasets(shown(source), groups, filters);
  std::string joined;
  for (size_t i = 0; i < names.size() && i < 8; ++i) {
    if (i) joined += ", ";
    joined += names[i].name;
  }
  return "'" + shown(source) + "' holds " + std::to_string(count) + " mosaics (assets or CRSs): choose one, such as " +
         joined + (names.size() >= 9 ? ", ..." : "");
}

double round_half_away(double v) { return std::round(v); }

Result<std::optional<lazy::LazyRaster>> open_stacit(const StacitName& n) {
  KX_ASSIGN_OR_RETURN(Json doc, fetch_json(n.source));
  KX_ASSIGN_OR_RETURN(Items items, load_items(std::move(doc), n.source, item_limit(n)));
  const Groups groups = group_assets(items, n.filters);
  const size_t count = mosaic_count(groups);
  if (count == 0) return kxbase::Err(bad("no compatible asset found in '" + shown(n.source) + "'"));
  if (count > 1) return kxbase::Err(Error::invalid_argument(several_mosaics(n.source, groups, n.filters, count)));
  const AssetGroup& group = groups.begin()->second.begin()->second;
  const std::string& crs_text = group.by_crs.begin()->first;
  std::vector<AssetItem> list = group.by_crs.begin()->second;

  // Every asset reference is checked before any asset is opened.
  const Scope scope = Scope::of(n.source);
  for (const AssetItem& a : list) KX_RETURN_IF_ERROR(scope.check(a.base, a.href));

  // Cell size. Modes other than the three are refused rather than summed.
  const std::string mode = n.filters.resolution.value_or("AVERAGE");
  if (mode != "HIGHEST" && mode != "LOWEST" && mode != "AVERAGE")
    return kxbase::Err(Error::invalid_argument("resolution must be highest, lowest or average, not '" +
                                               *n.filters.resolution + "'"));
  double acc_x = 0, acc_y = 0;
  for (const AssetItem& a : list) {
    const double rx = (a.max_x - a.min_x) / static_cast<double>(a.width);
    const double ry = (a.max_y - a.min_y) / static_cast<double>(a.height);
    if (acc_x == 0) {
      acc_x += rx;
      acc_y += ry;
    } else if (mode == "HIGHEST") {
      if (!std::isnan(rx)) acc_x = std::min(acc_x, rx);
      if (!std::isnan(ry)) acc_y = std::min(acc_y, ry);
    } else if (mode == "LOWEST") {
      if (!std::isnan(rx)) acc_x = std::max(acc_x, rx);
      if (!std::isnan(ry)) acc_y = std::max(acc_y, ry);
    } else {
      acc_x += rx;
      acc_y += ry;
    }
  }
  if (mode == "AVERAGE") {
    acc_x /= static_cast<double>(list.size());
    acc_y /= static_cast<double>(list.size());
  }
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  for (const AssetItem& a : list) {
    if (!std::isnan(a.min_x)) min_x = std::min(min_x, a.min_x);
    if (!std::isnan(a.min_y)) min_y = std::min(min_y, a.min_y);
    if (!std::isnan(a.max_x)) max_x = std::max(max_x, a.max_x);
    if (!std::isnan(a.max_y)) max_y = std::max(max_y, a.max_y);
  }
  const double cols_f = round_half_away((max_x - min_x) / acc_x);
  const double rows_f = round_half_away((max_y - min_y) / acc_y);
  if (!(acc_x > 0) || !(acc_y > 0) || !(cols_f >= 1) || !(rows_f >= 1) || !(cols_f < 2147483647.0) ||
      !(rows_f < 2147483647.0))
    return kxbase::Err(bad("invalid computed dataset dimensions"));
  const auto cols = static_cast<size_t>(cols_f), rows = static_cast<size_t>(rows_f);

  KX_ASSIGN_OR_RETURN(lazy::LazyRaster first, lazy::LazyRaster::open(list.front().href));
  const std::string first_href = list.front().href;
  // Paint order: by the instant each date names (offsets and fractions
  // taken into account), undated or unreadable dates first, by their text.
  auto instant = [](const AssetItem& a) { return kxbase::dates::parse_datetime(a.datetime); };
  std::stable_sort(list.begin(), list.end(), [&](const AssetItem& a, const AssetItem& b) {
    const auto ta = instant(a), tb = instant(b);
    if (ta.has_value() != tb.has_value()) return !ta.has_value();
    if (ta && *ta != *tb) return *ta < *tb;
    return a.datetime < b.datetime;
  });

  auto mosaic = std::make_unique<Mosaic>();
  mosaic->nodata = first.nodata();
  mosaic->data_type = first.data_type();
  mosaic->geo_transform = {min_x, acc_x, 0, max_y, 0, -acc_y};
  const uint64_t band_count = first.band_count();

  RasterDataset header;
  kxraster::Raster& r = header.raster;
  r.data = kxraster::RasterData::new_filled(first.data_type(), 0, 0);
  r.data_type = first.data_type();
  r.cols = cols;
  r.rows = rows;
  r.bands = band_count;
  r.x_min = min_x;
  r.y_min = max_y - static_cast<double>(rows) * acc_y;
  r.cell_size_x = acc_x;
  r.cell_size_y = acc_y;
  r.nodata = first.nodata().value_or(-9999.0);
  r.crs = crs_of(crs_text).to_crs_info();
  header.nodata_set = first.nodata().has_value();
  header.driver = formats::RasterDriver::STACIT;
  if (group.bands.is_array()) {
    uint64_t i = 0;
    for (const Json& b : group.bands) {
      ++i;
      const Json& name = member(b, "name");
      if (name.is_string()) r.metadata.emplace_back("BAND_" + std::to_string(i) + "_NAME", name.get<std::string>());
      if (i == band_count) break;
    }
  }

  bool placed = false;
  for (const AssetItem& a : list) {
    MosaicEntry e{a, std::nullopt};
    if (!placed && a.href == first_href) {
      e.reader.emplace(std::move(first));
      placed = true;
    }
    mosaic->items.push_back(std::move(e));
  }
  return std::optional<lazy::LazyRaster>(lazy::LazyRaster::from_window_source(std::move(header), std::move(mosaic)));
}

}  // namespace

Result<std::optional<lazy::LazyRaster>> open_lazy(std::string_view text) {
  const std::optional<Name> name = parse_name(text);
  if (!name) return std::optional<lazy::LazyRaster>();
  if (const auto* a = std::get_if<AssetName>(&*name)) {
    KX_ASSIGN_OR_RETURN(std::string href, asset_href(a->source, a->asset));
    KX_ASSIGN_OR_RETURN(lazy::LazyRaster r, lazy::LazyRaster::open(href));
    return std::optional<lazy::LazyRaster>(std::move(r));
  }
  return open_stacit(std::get<StacitName>(*name));
}

}  // namespace gorvex::stac
