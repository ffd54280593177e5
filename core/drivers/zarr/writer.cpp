// The store writer: creation options, overview levels, group documents,
// consolidated metadata, and the temporary sibling directory renamed into
// place when everything is written.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "base/atomic_file.h"
#include "base/text.h"
#include "core/drivers/common/crs_text.h"
#include "base/utf8.h"
#include "core/drivers/zarr/writer.h"
#include "core/ops/text_number.h"
#include "core/ops/translate.h"

namespace gorvex::drivers::zarr {
namespace fs = std::filesystem;
namespace {

using kxraster::DataType;

const char* method_name(ops::Resampling r) {
  static const char* const kNames[] = {"near", "bilinear", "cubic", "cubicspline", "lanczos", "average", "rms",
                                       "mode", "min",      "max",   "med",         "q1",      "q3",      "sum"};
  return kNames[static_cast<size_t>(static_cast<ops::Resampling::Value>(r))];
}

Result<void> write_text(const std::string& path, const Json& doc) {
  const std::string text = doc.dump(2, ' ', false, Json::error_handler_t::replace);
  FILE* f = ::fopen(path.c_str(), "wbe");
  if (!f) return kxbase::Err(Error(kxbase::write_failure(path, errno)));
  const bool ok = ::fwrite(text.data(), 1, text.size(), f) == text.size();
  const int saved = errno;
  if (::fclose(f) != 0 || !ok) return kxbase::Err(Error(kxbase::write_failure(path, ok ? errno : saved)));
  return {};
}

// Nearest decimation in the source's type: the sample nearest each output
// cell's top-left position, the extent kept.
kxraster::Raster decimate(const kxraster::Raster& src, uint64_t out_cols, uint64_t out_rows) {
  kxraster::Raster out;
  out.metadata = src.metadata;
  out.crs = src.crs;
  out.bands = src.bands;
  out.nodata = src.nodata;
  out.data_type = src.data_type;
  out.cols = out_cols;
  out.rows = out_rows;
  const double sx = static_cast<double>(src.cols) / static_cast<double>(out_cols);
  const double sy = static_cast<double>(src.rows) / static_cast<double>(out_rows);
  out.x_min = src.x_min;
  out.cell_size_x = src.cell_size_x * sx;
  out.cell_size_y = src.cell_size_y * sy;
  out.y_min = (src.y_min + static_cast<double>(src.rows) * src.cell_size_y) -
              static_cast<double>(out_rows) * src.cell_size_y * sy;
  std::vector<size_t> col_of(out_cols), row_of(out_rows);
  for (uint64_t j = 0; j < out_cols; ++j)
    col_of[j] = std::min<size_t>(static_cast<size_t>(std::floor(static_cast<double>(j) * sx + 0.5)), src.cols - 1);
  for (uint64_t i = 0; i < out_rows; ++i)
    row_of[i] = std::min<size_t>(static_cast<size_t>(std::floor(static_cast<double>(i) * sy + 0.5)), src.rows - 1);
  out.data = kxraster::RasterData::new_filled(src.data_type, out_cols * out_rows * src.bands, 0);
  out.data.visit([&](auto& dst) {
    using T = typename std::decay_t<decltype(dst)>::value_type;
    const T* s = src.data.get_if<T>()->data();
    kxbase::global_pool().parallel_for(src.bands * out_rows, [&](size_t br) {
      const size_t b = br / out_rows, i = br % out_rows;
      const T* row = s + (b * src.rows + row_of[i]) * src.cols;
      T* o = dst.data() + br * out_cols;
      for (uint64_t j = 0; j < out_cols; ++j) o[j] = row[col_of[j]];
    });
  });
  return out;
}

// Why the store at `path` may not be replaced: a folder that is no Zarr
// store (no .zgroup, .zarray or zarr.json at its top) and not empty may
// hold anything, and is left alone. Nothing there, a file or a store: none.
std::optional<Error> replaceable_store(const std::string& path) {
  const std::string target = kxbase::output_target(path);
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  for (const char* marker : {"/.zgroup", "/.zarray", "/zarr.json"})
    if (::lstat((target + marker).c_str(), &st) == 0) return std::nullopt;
  std::error_code ec;
  if (fs::is_empty(target, ec) && !ec) return std::nullopt;
  return Error::invalid_argument("'" + path + "' is a folder that is not a Zarr store: it is not replaced");
}

// A sibling directory of `path` made with mkdtemp; removed unless released.
class TempSibling {
 public:
  static Result<TempSibling> make(const std::string& path) {
    const fs::path p(path);
    fs::path parent = p.parent_path();
    if (parent.empty()) parent = ".";
    // The store's missing parent folders are made, as for any group folder.
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return kxbase::Err(Error(kxbase::write_failure(parent.string(), ec.value())));
    // A store is a normal folder: the mode of any new folder (0777 less the
    // umask, applied by the system as it makes the folder).
    auto made = kxbase::create_temp_sibling_dir((parent / p.filename()).string(), 0777);
    if (!made.ok()) return kxbase::Err(Error(std::move(made).error()));
    return TempSibling(std::move(made).value());
  }
  TempSibling(TempSibling&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  ~TempSibling() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  // Puts the folder at `target`, in one step over a store already there.
  Result<void> commit(const std::string& target) {
    auto done = kxbase::replace_with_folder(path_, target);
    path_.clear();  // moved into place, or removed
    if (!done.ok()) return kxbase::Err(Error(std::move(done).error()));
    return {};
  }

 private:
  explicit TempSibling(std::string p) : path_(std::move(p)) {}
  std::string path_;
};

// A failure to write a file of the store names the file by the store's
// own name (what the caller asked for), not by the temporary folder's,
// which is gone by the time the message is read.
Error named_in_store(Error e, const std::string& temp_dir, const std::string& store) {
  const kxbase::IoError* io = e.io();
  if (io == nullptr) return e;
  std::string text = io->text();
  const size_t at = text.find("'" + temp_dir);
  if (at == std::string::npos) return e;
  text.replace(at + 1, temp_dir.size(), store);
  return Error(kxbase::IoError(io->kind(), std::move(text)));
}

}  // namespace

std::optional<double> representable_fill(std::optional<double> nodata, DataType type) {
  if (!nodata) return std::nullopt;
  const double v = *nodata;
  const bool integral = v == std::trunc(v);
  auto in = [&](double lo, double hi) { return integral && v >= lo && v <= hi ? nodata : std::nullopt; };
  switch (type) {
    case DataType::U8: return in(0, 255);
    case DataType::I8: return in(-128, 127);
    case DataType::U16: return in(0, 65535);
    case DataType::I16: return in(-32768, 32767);
    case DataType::U32: return in(0, 4294967295.0);
    case DataType::I32: return in(-2147483648.0, 2147483647.0);
    // 2^64 and 2^63 themselves are not values of the types.
    case DataType::U64: return integral && v >= 0 && v < 18446744073709551616.0 ? nodata : std::nullopt;
    case DataType::I64:
      return integral && v >= -9223372036854775808.0 && v < 9223372036854775808.0 ? nodata : std::nullopt;
    case DataType::F32:
      if (std::isnan(v) || std::isinf(v)) return nodata;
      return std::fabs(v) <= std::numeric_limits<float>::max() && static_cast<double>(static_cast<float>(v)) == v
                 ? nodata
                 : std::nullopt;
    case DataType::F64:
      return nodata;
  }
  return nodata;
}

Result<std::vector<uint64_t>> overview_factors(std::string_view value) {
  std::vector<uint64_t> out;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find_first_of(", ", start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view piece = value.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    const auto v = ops::parse_unsigned(ops::trim_unicode(piece));
    if (!v || *v < 2) return kxbase::Err(Error::invalid_argument("invalid overview level '" + std::string(piece) + "'"));
    out.push_back(*v);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<uint64_t> auto_factors(uint64_t columns, uint64_t rows) {
  const uint64_t m = std::max(columns, rows);
  std::vector<uint64_t> out;
  for (uint64_t f = 2; f != 0 && (m + f / 2 - 1) / (f / 2) > 256; f *= 2) out.push_back(f);
  return out;
}

Result<void> write_group(const std::string& dir, const Json& attrs, bool v3, Json& consolidated,
                         const std::string& prefix) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return kxbase::Err(Error(kxbase::write_failure(dir, ec.value())));
  if (v3) {
    Json doc = Json::object();
    doc["zarr_format"] = 3;
    doc["node_type"] = "group";
    doc["attributes"] = attrs;
    return write_text(dir + "/zarr.json", doc);
  }
  const Json zgroup = Json::object({{"zarr_format", 2}});
  KX_RETURN_IF_ERROR(write_text(dir + "/.zgroup", zgroup));
  KX_RETURN_IF_ERROR(write_text(dir + "/.zattrs", attrs));
  set_member(consolidated, prefix + ".zgroup", zgroup);
  set_member(consolidated, prefix + ".zattrs", attrs);
  return {};
}

Result<void> write_with(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path,
                        const std::optional<std::string>& compress,
                        const std::vector<std::pair<std::string, std::string>>& options,
                        const std::vector<BandAttributes>& bands) {
  auto option = [&](std::string_view key) -> std::optional<std::string> {
    for (const auto& [k, v] : options)
      if (kxbase::ascii_iequals(k, key)) return v;
    return std::nullopt;
  };
  bool v3 = false;
  if (const auto f = option("FORMAT")) {
    const std::string u = kxbase::ascii_upper(*f);
    if (u == "2" || u == "V2" || u == "ZARR_V2") v3 = false;
    else if (u == "3" || u == "V3" || u == "ZARR_V3") v3 = true;
    else return kxbase::Err(Error::invalid_argument("Zarr format '" + u + "' is not supported (ZARR_V2, ZARR_V3)"));
  }
  GeoreferencingConvention conv = GeoreferencingConvention::Gdal;
  if (const auto c = option("GEOREFERENCING_CONVENTION")) {
    const std::string u = kxbase::ascii_upper(*c);
    if (u == "GDAL") conv = GeoreferencingConvention::Gdal;
    else if (u == "SPATIAL_PROJ" || u == "GEOZARR") conv = GeoreferencingConvention::SpatialProj;
    else if (u == "CF") conv = GeoreferencingConvention::Cf;
    else
      return kxbase::Err(Error::invalid_argument("Zarr georeferencing convention '" + u +
                                                 "' is not supported (GDAL, SPATIAL_PROJ, CF)"));
  }
  std::vector<uint64_t> factors;
  {
    const std::string levels = option("OVERVIEW_LEVELS").value_or("NONE");
    if (levels.size() == 4 && kxbase::ascii_iequals(levels, "none")) {
    } else if (levels.size() == 4 && kxbase::ascii_iequals(levels, "auto")) {
      factors = auto_factors(raster.cols, raster.rows);
    } else if (!levels.empty()) {
      KX_ASSIGN_OR_RETURN(factors, overview_factors(levels));
    }
  }
  ops::Resampling resampling = ops::Resampling::Nearest;
  if (const auto r = option("OVERVIEW_RESAMPLING")) {
    KX_ASSIGN_OR_RETURN(resampling, ops::Resampling::parse(*r));
  }
  if (auto c = compressor(compress, v3); !c.ok()) return kxbase::Err(std::move(c).error());
  // A store already there is replaced, as other writers replace their
  // files; a folder of anything else is not taken for one.
  if (auto refused = replaceable_store(path)) return kxbase::Err(std::move(*refused));
  std::string name = "data";
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (const auto fn = fs::path(trimmed).filename(); !fn.empty() && fn != "." && fn != ".." && fn != "/") {
    const std::string stem = fs::path(fn).stem().string();
    if (!stem.empty() && kxbase::is_valid_utf8(stem)) name = stem;
  }
  // The nodata value is the data arrays' fill value only when their type can
  // hold it; readers could never match a fill that no sample can equal.
  const std::optional<double> fill = representable_fill(nodata, raster.data_type);

  std::vector<std::pair<uint64_t, kxraster::Raster>> levels;
  if (raster.cols == 0 || raster.rows == 0) factors.clear();  // nothing to reduce
  if (!factors.empty()) {
    std::optional<RasterDataset> source;
    if (resampling != ops::Resampling::Nearest)
      source = RasterDataset{raster, nodata.has_value(), formats::RasterDriver::Zarr};
    if (source && nodata) source->raster.nodata = *nodata;
    for (uint64_t f : factors) {
      const uint64_t oc = (raster.cols + f - 1) / f, orows = (raster.rows + f - 1) / f;
      if (!source) {
        levels.emplace_back(f, decimate(raster, oc, orows));
        continue;
      }
      ops::translate::TranslateOptions t;
      t.outsize = std::make_pair(ops::translate::Size::of_pixels(oc), ops::translate::Size::of_pixels(orows));
      t.resampling = resampling;
      KX_ASSIGN_OR_RETURN(RasterDataset level, ops::translate::translate(*source, t));
      levels.emplace_back(f, std::move(level.raster));
    }
  }

  Json root = Json::object();
  if (!levels.empty()) {
    const bool three = raster.bands != 1;
    Json layout = Json::array();
    Json scale0 = three ? Json::array({1.0, 1.0, 1.0}) : Json::array({1.0, 1.0});
    layout.push_back(Json::object({{"asset", name}, {"transform", Json::object({{"scale", scale0}})}}));
    std::string previous = name;
    for (const auto& [f, r] : levels) {
      const std::string group = "ovr_" + std::to_string(f) + "x";
      Json scale = Json::array(), translation = Json::array();
      if (three) scale.push_back(1.0);
      scale.push_back(static_cast<double>(raster.rows) / static_cast<double>(r.rows));
      scale.push_back(static_cast<double>(raster.cols) / static_cast<double>(r.cols));
      for (size_t i = 0; i < (three ? 3u : 2u); ++i) translation.push_back(0.0);
      Json entry = Json::object();
      entry["asset"] = group;
      entry["derived_from"] = previous;
      entry["transform"] = Json::object({{"scale", scale}, {"translation", translation}});
      entry["resampling_method"] = method_name(resampling);
      if (conv == GeoreferencingConvention::SpatialProj) {
        Json s = Json::object();
        spatial_attrs(r, "Y", "X", s);
        entry["spatial:shape"] = s["spatial:shape"];
        entry["spatial:transform"] = s["spatial:transform"];
      }
      layout.push_back(std::move(entry));
      previous = group;
    }
    Json conventions = Json::array({convention("multiscales", kMultiscalesUuid)});
    if (conv == GeoreferencingConvention::SpatialProj) {
      const crs::SpatialRef ref = common::spatial_ref(raster.crs);
      if (ref.epsg || ref.wkt || ref.proj) {
        conventions.push_back(convention("proj", kProjUuid));
        proj_attrs(ref, root);
      }
      conventions.push_back(convention("spatial", kSpatialUuid));
      root["spatial:dimensions"] = Json::array({"Y", "X"});
    }
    root["zarr_conventions"] = conventions;
    root["multiscales"] = Json::object({{"layout", layout}, {"resampling_method", method_name(resampling)}});
  }

  // Everything goes into a temporary sibling folder renamed into place at
  // the end: a failure leaves neither a half-written store nor a damaged path.
  // Every band is one array or a slice of one: a scale and offset all bands
  // share are the arrays' packing, as xarray and netCDF readers unpack it.
  Json packing = Json::object();
  if (!bands.empty() && std::all_of(bands.begin(), bands.end(), [&](const BandAttributes& b) {
        return b.scale == bands.front().scale && b.offset == bands.front().offset;
      })) {
    if (bands.front().scale && *bands.front().scale != 1.0) packing["scale_factor"] = *bands.front().scale;
    if (bands.front().offset && *bands.front().offset != 0.0) packing["add_offset"] = *bands.front().offset;
  }
  KX_ASSIGN_OR_RETURN(TempSibling temp, TempSibling::make(path));
  const std::string& dir = temp.path();
  const auto fill_store = [&]() -> Result<void> {
    Json consolidated = Json::object();
    KX_RETURN_IF_ERROR(write_group(dir, root, v3, consolidated, ""));
    KX_RETURN_IF_ERROR(write_level(dir, name, raster, fill, compress, v3, conv, consolidated, "", packing));
    for (const auto& [f, r] : levels) {
      const std::string group = "ovr_" + std::to_string(f) + "x";
      KX_RETURN_IF_ERROR(write_group(dir + "/" + group, Json::object(), v3, consolidated, group + "/"));
      KX_RETURN_IF_ERROR(write_level(dir + "/" + group, name, r, fill, compress, v3, conv, consolidated, group + "/",
                                     packing));
    }
    if (!v3) {
      Json doc = Json::object();
      doc["metadata"] = consolidated;
      doc["zarr_consolidated_format"] = 1;
      KX_RETURN_IF_ERROR(write_text(dir + "/.zmetadata", doc));
    }
    return {};
  };
  if (auto filled = fill_store(); !filled.ok()) return kxbase::Err(named_in_store(std::move(filled).error(), dir, trimmed));
  return temp.commit(path);
}

}  // namespace gorvex::drivers::zarr
