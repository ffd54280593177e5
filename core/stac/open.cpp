#include "core/stac/open.h"

#include "core/drivers/vector/geojson/geojson.h"
#include "core/ops/toolkit.h"
#include "core/stac/href.h"
#include "core/stac/names.h"
#include "core/stac/open_lazy.h"
#include "core/stac/subdataset_names.h"

namespace gorvex::stac {

namespace {

constexpr uint64_t kFootprintItems = 1000;

VectorDataset footprint_vector(kxvector::Layer layer, const std::string& source) {
  VectorDataset ds;
  ds.layers.push_back(std::move(layer));
  ds.driver = formats::VectorDriver::GeoJSON;
  dataset::finish_vector(ds.layers, source, formats::VectorDriver::GeoJSON);
  return ds;
}

// The whole mosaic of a STACIT name in memory, after checking that it fits.
Result<Dataset> read_mosaic(lazy::LazyRaster raster, std::string_view path) {
  KX_ASSIGN_OR_RETURN(auto size, raster.level_size(std::nullopt));
  const double bytes = static_cast<double>(size.first) * static_cast<double>(size.second) *
                       static_cast<double>(raster.band_count()) *
                       static_cast<double>(raster.data_type().size_bytes());
  if (bytes > static_cast<double>(ops::memory_budget()))
    return kxbase::Err(Error::invalid_argument(
        "the mosaic of '" + shown(path) + "' is " + std::to_string(size.first) + "x" + std::to_string(size.second) +
        " pixels of " + std::to_string(raster.band_count()) +
        " band(s), more than fits in memory: open it with open_raster(..., lazy=True) and read windows"));
  KX_ASSIGN_OR_RETURN(RasterDataset ds, raster.read());
  return Dataset(std::move(ds));
}

bool string_in(const Json& v, std::initializer_list<std::string_view> set) {
  if (!v.is_string()) return false;
  for (std::string_view x : set)
    if (v.get_ref<const std::string&>() == x) return true;
  return false;
}

bool listed_asset(const Json& asset) {
  if (string_in(member(asset, "type"), {"text/html", "text/plain", "application/xml", "application/json"}))
    return false;
  const Json& roles = member(asset, "roles");
  if (roles.is_array())
    for (const Json& r : roles)
      if (string_in(r, {"metadata", "overview", "thumbnail", "info"})) return false;
  return true;
}

}  // namespace

std::string layer_name(const Json& document, std::string_view source) {
  const auto k = kind(document);
  if ((k == StacKind::Collection || k == StacKind::Catalog) && member(document, "id").is_string())
    return member(document, "id").get<std::string>();
  std::string_view s = source.substr(0, source.find_first_of("?#"));
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (const size_t p = s.find_last_of("/\\"); p != std::string_view::npos) s = s.substr(p + 1);
  s = s.substr(0, s.find('.'));
  return s.empty() ? std::string("items") : std::string(s);
}

Result<kxvector::Layer> footprints(const Items& items, const std::string& name) {
  Json doc = Json::object();
  doc["type"] = "FeatureCollection";
  Json features = Json::array();
  for (const ItemEntry& e : items) features.push_back(e.item);
  doc["features"] = std::move(features);
  std::string text;
  try {
    text = doc.dump();
  } catch (const std::exception& e) {
    return kxbase::Err(bad(e.what()));
  }
  return drivers::geojson::parse(text, name);
}

Result<std::pair<VectorDataset, Groups>> footprint_dataset(Json document, const std::string& source) {
  const std::string name = layer_name(document, source);
  KX_ASSIGN_OR_RETURN(Items items, load_items(std::move(document), source, kFootprintItems));
  Groups groups = group_assets(items, Filters{});
  KX_ASSIGN_OR_RETURN(kxvector::Layer layer, footprints(items, name));
  return std::make_pair(footprint_vector(std::move(layer), source), std::move(groups));
}

bool may_name_stac(std::string_view path) { return parse_name(path).has_value() || may_be_document(path); }

Result<std::optional<Dataset>> open(std::string_view path, bool take_other) {
  const std::optional<Name> name = parse_name(path);
  if (name) {
    if (const auto* a = std::get_if<AssetName>(&*name)) {
      KX_ASSIGN_OR_RETURN(std::string href, asset_href(a->source, a->asset));
      KX_ASSIGN_OR_RETURN(Dataset ds, dataset::open(href));
      return std::optional<Dataset>(std::move(ds));
    }
    KX_ASSIGN_OR_RETURN(std::optional<lazy::LazyRaster> raster, open_lazy(path));
    if (!raster) return std::optional<Dataset>();
    KX_ASSIGN_OR_RETURN(Dataset ds, read_mosaic(std::move(*raster), path));
    return std::optional<Dataset>(std::move(ds));
  }
  KX_ASSIGN_OR_RETURN(std::optional<Probe> probed, probe(path, take_other));
  if (!probed) return std::optional<Dataset>();
  if (auto* ds = std::get_if<Dataset>(&*probed)) return std::optional<Dataset>(std::move(*ds));
  KX_ASSIGN_OR_RETURN(auto fp, footprint_dataset(std::move(std::get<Json>(*probed)), std::string(path)));
  return std::optional<Dataset>(Dataset(std::move(fp.first)));
}

Result<std::optional<info::Info>> info(std::string_view path, bool statistics) {
  const std::optional<Name> name = parse_name(path);
  if (name) {
    if (const auto* a = std::get_if<AssetName>(&*name)) {
      KX_ASSIGN_OR_RETURN(std::string href, asset_href(a->source, a->asset));
      KX_ASSIGN_OR_RETURN(info::Info i, info::info_path(href, statistics));
      return std::optional<info::Info>(std::move(i));
    }
    const StacitName& n = std::get<StacitName>(*name);
    KX_ASSIGN_OR_RETURN(Json doc, fetch_json(n.source));
    const std::string lname = layer_name(doc, n.source);
    KX_ASSIGN_OR_RETURN(Items items, load_items(std::move(doc), n.source, n.filters.max_items.value_or(1000)));
    const Groups groups = group_assets(items, n.filters);
    if (mosaic_count(groups) >= 2) {
      KX_ASSIGN_OR_RETURN(kxvector::Layer layer, footprints(items, lname));
      info::VectorInfo summary = info::vector_info(footprint_vector(std::move(layer), n.source));
      summary.subdatasets = stacit_subdatasets(n.source, groups, n.filters);
      return std::optional<info::Info>(info::Info(std::move(summary)));
    }
    KX_ASSIGN_OR_RETURN(std::optional<lazy::LazyRaster> raster, open_lazy(path));
    if (!raster) return std::optional<info::Info>();
    KX_ASSIGN_OR_RETURN(info::RasterInfo r, info::lazy_raster_info(*raster, statistics));
    return std::optional<info::Info>(info::Info(std::move(r)));
  }
  KX_ASSIGN_OR_RETURN(std::optional<Probe> probed, probe(path));
  if (!probed) return std::optional<info::Info>();
  if (auto* ds = std::get_if<Dataset>(&*probed)) return std::optional<info::Info>(info::info(*ds, statistics));
  Json& doc = std::get<Json>(*probed);
  std::vector<std::pair<std::string, Json>> assets;
  if (kind(doc) == StacKind::Item) {
    const Json& a = member(doc, "assets");
    if (a.is_object())
      for (auto it = a.begin(); it != a.end(); ++it) assets.emplace_back(it.key(), it.value());
  }
  const bool item = kind(doc) == StacKind::Item;
  KX_ASSIGN_OR_RETURN(auto fp, footprint_dataset(std::move(doc), std::string(path)));
  info::VectorInfo summary = info::vector_info(fp.first);
  if (item) {
    summary.subdatasets.clear();
    // The quoted source cannot hold a double quote; its names are left out.
    if (std::string_view(path).find('"') == std::string_view::npos)
      for (const auto& [key, asset] : assets) {
        if (!listed_asset(asset)) continue;
        const Json& title = member(asset, "title");
        summary.subdatasets.push_back(
            {"STAC:\"" + std::string(path) + "\":" + key,
             title.is_string() ? "Asset " + key + ": " + title.get<std::string>() : "Asset " + key});
      }
  } else {
    summary.subdatasets = stacit_subdatasets(path, fp.second);
  }
  return std::optional<info::Info>(info::Info(std::move(summary)));
}

}  // namespace gorvex::stac
