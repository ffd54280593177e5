// Which variables of a file are rasters, and in which order.
#include <algorithm>
#include <limits>

#include "core/drivers/netcdf/reader_steps.h"

namespace gorvex::drivers::netcdf {

std::vector<std::string> bounds_names(const std::vector<Variable>& variables) {
  std::vector<std::string> out;
  for (const Variable& v : variables)
    if (const Attribute* a = v.attr("bounds"))
      if (auto text = a->value.as_text()) out.push_back(std::move(*text));
  return out;
}

std::vector<const Variable*> data_variables(const FileModel& model) {
  // Bounds and character variables are listed too: each can be opened by
  // its subdataset name, as other netCDF readers list them; only the
  // default choice passes them over.
  std::vector<const Variable*> out;
  for (const Variable& v : model.variables)
    if (v.dims.size() >= 2 && is_primitive(v.type)) out.push_back(&v);
  // netCDF-4 groups list their members by name (or by creation order only
  // when the file tracks it); the object headers follow creation order.
  if (model.kind == FileKind::NetCdf4) {
    std::stable_sort(out.begin(), out.end(), [](const Variable* a, const Variable* b) {
      return a->header_address.value_or(std::numeric_limits<uint64_t>::max()) <
             b->header_address.value_or(std::numeric_limits<uint64_t>::max());
    });
  }
  return out;
}

const Variable* default_variable(const std::vector<const Variable*>& candidates, const std::vector<Variable>& variables) {
  // Names listed by any variable's "coordinates" attribute (2-D latitude and
  // longitude grids, auxiliary axes) describe the data; they are not it.
  std::vector<std::string> coordinates;
  for (const Variable& v : variables) {
    const Attribute* a = v.attr("coordinates");
    if (!a) continue;
    const std::optional<std::string> text = a->value.as_text();
    if (!text) continue;
    size_t i = 0;
    while (i < text->size()) {
      while (i < text->size() && (*text)[i] == ' ') ++i;
      const size_t end = std::min(text->find(' ', i), text->size());
      if (end > i) coordinates.push_back(text->substr(i, end - i));
      i = end;
    }
  }
  const std::vector<std::string> bounds = bounds_names(variables);
  const auto named = [](const std::vector<std::string>& list, const Variable* v) {
    return std::find(list.begin(), list.end(), v->name) != list.end();
  };
  // Cell bounds describe the axes and are never the data. A character or
  // string array (station names, labels) is text: it is opened only when
  // the file holds no numeric grid, so that a list of names stored before
  // the grid does not hide it.
  const Variable* text = nullptr;
  const Variable* coordinate = nullptr;
  for (const Variable* c : candidates) {
    if (named(bounds, c)) continue;
    if (named(coordinates, c)) {
      if (!coordinate) coordinate = c;
    } else if (c->type == kChar || c->type == kString) {
      if (!text) text = c;
    } else {
      return c;
    }
  }
  return text ? text : coordinate;
}

}  // namespace gorvex::drivers::netcdf
