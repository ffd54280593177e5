// Reading of the "+nadgrids=" list against the grid registry.
#include "projection_lib/proj_string/grid_list.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "projection_lib/grid_formats.h"
#include "projection_lib/grid_shift.h"

namespace kxprojection::proj_string {

namespace {

struct NameTable {
  std::mutex mutex;
  // Node-based: an element keeps its address while others are added.
  std::unordered_set<std::string> names;
};

NameTable& name_table() {
  // Never destroyed: datums in static storage may still view its names
  // while the process exits.
  static NameTable* table = new NameTable;
  return *table;
}

struct Candidate {
  std::string_view name;
  std::shared_ptr<const GridShiftGrid> grid;
};

ProjectionError nadgrids_error(std::string reason) {
  return ProjectionError::invalid_param("nadgrids", reason);
}

// The entry list under which each point takes the first listed grid that
// covers it: roots only, precedence the list position.
std::vector<Ntv2HierarchyEntry> first_covering_grid(const std::vector<Candidate>& grids) {
  std::vector<Ntv2HierarchyEntry> entries;
  entries.reserve(grids.size());
  for (size_t i = 0; i < grids.size(); ++i) {
    const GridShiftGrid& g = *grids[i].grid;
    Ntv2HierarchyEntry e;
    e.grid_name = std::string(grids[i].name);
    e.subgrid_name = e.grid_name;
    e.lon_min = g.lon_min;
    e.lon_max = g.lon_min + static_cast<double>(g.cols - 1) * g.lon_step;
    e.lat_min = g.lat_min;
    e.lat_max = g.lat_min + static_cast<double>(g.rows - 1) * g.lat_step;
    e.precedence = static_cast<double>(i);
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace

ProjResult<std::string_view> intern_grid_name(std::string_view name) {
  if (name.size() > kMaxGridNameBytes) {
    return kxbase::Err(nadgrids_error("grid name longer than " + std::to_string(kMaxGridNameBytes) +
                                      " bytes"));
  }
  NameTable& table = name_table();
  const std::lock_guard<std::mutex> lock(table.mutex);
  const std::string key(name);
  if (const auto it = table.names.find(key); it != table.names.end()) return std::string_view(*it);
  if (table.names.size() >= kMaxGridNames) {
    return kxbase::Err(nadgrids_error("more than " + std::to_string(kMaxGridNames) +
                                      " distinct grid names in this process"));
  }
  return std::string_view(*table.names.insert(key).first);
}

ProjResult<Datum> apply_nadgrids(const KeyMap& keys, Datum datum) {
  const auto it = keys.find("nadgrids");
  if (it == keys.end() || !it->second || it->second->empty()) return datum;

  std::vector<Candidate> grids;
  bool reached_null = false;
  std::string_view rest = *it->second;
  // Bounded by the text: every round consumes at least one character.
  while (!rest.empty() && !reached_null) {
    const size_t comma = rest.find(',');
    std::string_view piece = trim_white_space(rest.substr(0, comma));
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    const bool optional = !piece.empty() && piece.front() == '@';
    if (optional) piece.remove_prefix(1);
    if (piece.empty()) continue;
    if (piece == "null") {
      reached_null = true;
      continue;
    }
    if (piece.size() > kMaxGridNameBytes) {
      return kxbase::Err(nadgrids_error("grid name longer than " +
                                        std::to_string(kMaxGridNameBytes) + " bytes"));
    }
    auto grid = grid_shift::shared_grid(piece);
    if (!grid) {
      if (optional) continue;
      // A required grid that is missing: transformations through the datum
      // report it by name rather than using a partial list.
      KX_ASSIGN_OR_RETURN(const std::string_view name, intern_grid_name(piece));
      datum.transform = DatumTransform::grid_shift(name);
      return datum;
    }
    KX_ASSIGN_OR_RETURN(const std::string_view name, intern_grid_name(piece));
    grids.push_back(Candidate{name, std::move(grid)});
  }

  if (grids.empty()) {
    if (reached_null) datum.transform = DatumTransform::none();
    return datum;
  }
  if (grids.size() == 1) {
    datum.transform = DatumTransform::grid_shift(grids.front().name);
    return datum;
  }
  std::string dataset = "nadgrids:";
  for (size_t i = 0; i < grids.size(); ++i) {
    if (i != 0) dataset += ',';
    dataset += grids[i].name;
  }
  KX_ASSIGN_OR_RETURN(const std::string_view dataset_name, intern_grid_name(dataset));
  KX_RETURN_IF_ERROR(
      grid_formats::register_ntv2_hierarchy(std::string(dataset_name), first_covering_grid(grids)));
  datum.transform = DatumTransform::ntv2_hierarchy(dataset_name);
  return datum;
}

}  // namespace kxprojection::proj_string
