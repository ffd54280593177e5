#include "core/stac/subdataset_names.h"

namespace gorvex::stac {

namespace {

bool fits_option(std::string_view value) { return value.find_first_of(",=") == std::string_view::npos; }

}  // namespace

std::vector<info::Subdataset> stacit_subdatasets(std::string_view source, const Groups& groups, const Filters& user) {
  std::vector<info::Subdataset> out;
  if (source.find('"') != std::string_view::npos) return out;
  const bool with_collection = groups.size() >= 2 || user.collection.has_value();
  const std::string src(source);
  for (const auto& [collection, keys] : groups) {
    for (const auto& [key, group] : keys) {
      if (!fits_option(key) || (with_collection && !fits_option(collection))) continue;
      std::string filter = with_collection ? "collection=" + collection + ",asset=" + key : "asset=" + key;
      const std::string label = with_collection ? "Collection " + collection + ", Asset " + key : "Asset " + key;
      std::string tail;
      if (user.max_items) tail += ",max_items=" + std::to_string(*user.max_items);
      if (user.resolution && fits_option(*user.resolution)) tail += ",resolution=" + *user.resolution;
      const bool several = group.by_crs.size() > 1;
      for (const auto& [crs, items] : group.by_crs) {
        info::Subdataset s;
        if (several || user.crs) {
          s.name = "STACIT:\"" + src + "\":" + filter + ",crs=" + sanitize_crs(crs) + tail;
          s.description = label + " of " + src + " in CRS " + crs;
        } else {
          s.name = "STACIT:\"" + src + "\":" + filter + tail;
          s.description = label + " of " + src;
        }
        out.push_back(std::move(s));
      }
    }
  }
  return out;
}

}  // namespace gorvex::stac
