// Store discovery: which directory is a store, group or array, and which
// array of it becomes the raster.
#include "core/drivers/zarr/store.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "base/text.h"
#include "base/utf8.h"

namespace gorvex::drivers::zarr {
namespace fs = std::filesystem;
namespace {

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory above a path; none for "/" and "".
std::optional<std::string> parent_of(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || p == "/") return std::nullopt;
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return std::string(".");
  if (slash == 0) return std::string("/");
  return p.substr(0, slash);
}

bool is_group_dir(const std::string& dir) {
  if (is_file(join(dir, ".zgroup"))) return true;
  const auto doc = read_json(join(dir, "zarr.json"));
  if (!doc || !doc->is_object()) return false;
  const auto it = doc->find("node_type");
  return it != doc->end() && it->is_string() && it->get_ref<const std::string&>() == "group";
}

std::optional<std::pair<std::string, Array>> first_2d(const std::string& dir) {
  for (auto& [name, array] : group_arrays(dir))
    if (array.shape.size() >= 2) return std::make_pair(name, std::move(array));
  return std::nullopt;
}

}  // namespace

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool is_store_relative(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

bool same_path(const std::string& a, const std::string& b) {
  auto norm = [](const std::string& s) {
    fs::path p = fs::path(s).lexically_normal();
    std::string t = p.string();
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    return t;
  };
  return norm(a) == norm(b);
}

std::optional<std::string> file_name(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || !kxbase::is_valid_utf8(last)) return std::nullopt;
  return last;
}

bool is_zarr(const std::string& path) {
  if (!is_dir(path)) return false;
  for (const char* marker : {".zgroup", ".zarray", "zarr.json"})
    if (is_file(join(path, marker))) return true;
  return false;
}

Json group_attrs(const std::string& dir) {
  if (auto attrs = read_json(join(dir, ".zattrs"))) return std::move(*attrs);
  if (auto doc = read_json(join(dir, "zarr.json")); doc && doc->is_object()) {
    const auto it = doc->find("attributes");
    if (it != doc->end() && it->is_object()) return *it;
  }
  return Json::object();
}

std::optional<Multiscales> multiscales(const std::string& dir) {
  const Json attrs = group_attrs(dir);
  if (!attrs.is_object()) return std::nullopt;
  const auto ms = attrs.find("multiscales");
  if (ms == attrs.end() || !ms->is_object()) return std::nullopt;
  const auto layout = ms->find("layout");
  if (layout == ms->end() || !layout->is_array() || layout->empty()) return std::nullopt;
  Multiscales out;
  out.path = dir;
  for (const auto& e : *layout) out.layout.push_back(e);
  return out;
}

std::vector<std::pair<std::string, Array>> group_arrays(const std::string& dir) {
  std::vector<std::pair<std::string, Array>> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  // Entries are bounded by the directory; each costs two small reads.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const std::string child = join(dir, name);
    if (!is_dir(child) || !kxbase::is_valid_utf8(name)) continue;
    auto array = read_array(child);
    if (array.ok()) out.emplace_back(name, std::move(*array));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::optional<std::string> layout_array(const std::string& group, const Json& entry,
                                        const std::optional<std::string>& name) {
  if (!entry.is_object()) return std::nullopt;
  const auto asset = entry.find("asset");
  if (asset == entry.end() || !asset->is_string()) return std::nullopt;
  // The asset names a directory inside the store; one that would leave it
  // (absolute, "..") is not followed.
  const std::string& rel = asset->get_ref<const std::string&>();
  if (!is_store_relative(rel)) return std::nullopt;
  const std::string d = join(group, rel);
  if (!is_group_dir(d)) {
    if (read_array(d).ok()) return d;
    return std::nullopt;
  }
  if (name) {
    const std::string child = join(d, *name);
    if (read_array(child).ok()) return child;
    return std::nullopt;
  }
  if (auto first = first_2d(d)) return join(d, first->first);
  return std::nullopt;
}

Result<LocatedArray> locate(const std::string& path) {
  // The reason an array's own metadata was refused; reported instead of "no
  // array" when nothing else is found, so that the user learns what is wrong.
  std::optional<Error> refused;
  if (auto array = read_array(path); array.ok()) {
    LocatedArray out{std::move(*array), parent_of(path), std::nullopt};
    if (out.group) {
      out.multiscales = multiscales(*out.group);
      if (!out.multiscales)
        if (const auto up = parent_of(*out.group)) out.multiscales = multiscales(*up);
    }
    return out;
  } else if (is_file(join(path, ".zarray")) || is_file(join(path, "zarr.json"))) {
    if (array.error().message().find(" is not a Zarr array") == std::string::npos) refused = array.error();
  }
  if (auto ms = multiscales(path)) {
    if (const auto dir = layout_array(path, ms->layout.front(), std::nullopt))
      if (auto array = read_array(*dir); array.ok())
        return LocatedArray{std::move(*array), parent_of(*dir), std::move(ms)};
  }
  if (auto first = first_2d(path)) {
    first->second.path = join(path, first->first);
    return LocatedArray{std::move(first->second), path, multiscales(path)};
  }
  if (refused) return kxbase::Err(std::move(*refused));
  return kxbase::Err(zarr_error(path + ": no array of two or more dimensions"));
}

Axes axes(const Array& a, const std::optional<std::pair<std::string, std::string>>& names) {
  const size_t n = a.shape.size();
  const auto& dims = a.dimension_names;
  auto find = [&](auto pred) -> std::optional<size_t> {
    for (size_t i = 0; i < dims.size(); ++i)
      if (pred(dims[i])) return i;
    return std::nullopt;
  };
  Axes out;
  std::optional<size_t> x, y;
  if (names && !dims.empty()) {
    x = find([&](const std::string& s) { return s == names->second; });
    y = find([&](const std::string& s) { return s == names->first; });
    if (!x || !y) x = y = std::nullopt;
  }
  if (!x) {
    x = find([&](const std::string& s) {
      const std::string l = kxbase::ascii_lower(s);
      return l == "x" || l == "lon" || l == "easting" || l == "longitude";
    });
    y = find([&](const std::string& s) {
      const std::string l = kxbase::ascii_lower(s);
      return l == "y" || l == "lat" || l == "northing" || l == "latitude";
    });
    if (!x) x = n - 1;
    if (!y) y = n - 2;
  }
  out.x = *x;
  out.y = *y;
  for (size_t i = 0; i < n; ++i)
    if (i != out.x && i != out.y) {
      out.band = i;
      break;
    }
  return out;
}

}  // namespace gorvex::drivers::zarr
