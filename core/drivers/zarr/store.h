// Zarr stores on disk: which path is a store, which array of it becomes the
// raster, which of its dimensions are columns, rows and bands, and the raster
// read from it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dataset.h"
#include "core/drivers/zarr/array.h"

namespace gorvex::drivers::zarr {

struct Multiscales {
  std::string path;          // the group whose attributes hold the description
  std::vector<Json> layout;  // never empty
};

struct LocatedArray {
  Array array;
  std::optional<std::string> group;
  std::optional<Multiscales> multiscales;
};

struct Axes {
  size_t x = 0;
  size_t y = 0;
  std::optional<size_t> band;
};

// A directory holding ".zgroup", ".zarray" or "zarr.json".
bool is_zarr(const std::string& path);

// The attributes of a directory: ".zattrs", else the "attributes" object of
// "zarr.json", else an empty object.
Json group_attrs(const std::string& dir);
std::optional<Multiscales> multiscales(const std::string& dir);
// The child arrays of a group, sorted by name byte by byte.
std::vector<std::pair<std::string, Array>> group_arrays(const std::string& dir);
// The array directory a multiscales layout entry names. An "asset" that is
// absolute or holds a ".." component is not followed: paths from metadata
// stay inside the store.
std::optional<std::string> layout_array(const std::string& group, const Json& entry,
                                        const std::optional<std::string>& name);
Result<LocatedArray> locate(const std::string& path);
// `names`: the (y, x) dimension names a GeoZarr description gives.
Axes axes(const Array& a, const std::optional<std::pair<std::string, std::string>>& names);

// The raster of a store, group or array directory.
Result<RasterDataset> read(const std::string& path);

// A name from metadata used as a path component inside a store: not empty,
// not absolute, no "." or ".." component.
bool is_store_relative(const std::string& name);
// Paths joined with one "/".
std::string join(const std::string& dir, const std::string& name);
// Equal as paths, component by component.
bool same_path(const std::string& a, const std::string& b);
// The last component of a path (none for "", "/", "." or "..").
std::optional<std::string> file_name(const std::string& path);

}  // namespace gorvex::drivers::zarr
