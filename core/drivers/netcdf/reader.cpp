// The netCDF raster reader: one variable of a classic or netCDF-4 file as a
// raster. Everything the library has to deliver is read first (variables,
// samples, coordinates, global attributes) and the file closed; the rest
// works on those values alone.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <type_traits>

#include "base/fd.h"
#include "base/text.h"
#include "core/drivers/common/side_files.h"
#include "core/drivers/netcdf/classic_header.h"
#include "core/drivers/netcdf/hdf5_heap_check.h"
#include "core/drivers/netcdf/hdf5_objects.h"
#include "core/drivers/netcdf/nc_file.h"
#include "core/drivers/netcdf/pinned_file.h"
#include "core/drivers/netcdf/netcdf.h"
#include "core/drivers/netcdf/reader_steps.h"

namespace gorvex::drivers::netcdf {

namespace {

bool is_true_text(const Variable& v, std::string_view name) {
  const Attribute* a = v.attr(name);
  if (!a) return false;
  const auto text = a->value.as_text();
  return text && kxbase::ascii_iequals(*text, "true");
}

std::optional<double> first_number(const Variable& v, std::string_view name) {
  const Attribute* a = v.attr(name);
  return a ? a->value.first_number() : std::nullopt;
}

// The 1-D variable named like a dimension, read as doubles and unpacked:
// a packed coordinate (int16 with a scale_factor, often negative) gives its
// orientation only once scaled.
std::optional<std::vector<double>> axis_values(const NcFile& file, const FileModel& model, std::string_view dim) {
  const Variable* v = model.find(dim);
  if (!v || v->dims.size() != 1) return std::nullopt;
  auto values = file.read_f64(*v);
  if (!values) return values;
  const double scale = first_number(*v, "scale_factor").value_or(1.0);
  const double offset = first_number(*v, "add_offset").value_or(0.0);
  if (scale != 1.0 || offset != 0.0)
    for (double& x : *values) x = x * scale + offset;
  return values;
}

// netCDF's default fill values (NC_FILL_*) of the numeric types. Bytes get
// none: a byte variable is as often unsigned data as signed, and the other
// readers take no default for them; nor for uint64, whose fill is no double.
std::optional<double> default_fill(int type) {
  switch (type) {
    case kShort: return -32767;
    case kInt: return -2147483647;
    case kFloat: return static_cast<double>(9.9692099683868690e+36f);
    case kDouble: return 9.9692099683868690e+36;
    case kUShort: return 65535;
    case kUInt: return 4294967295.0;
    case kInt64: return -9223372036854775806.0;
    default: return std::nullopt;
  }
}

// Geostationary coordinates are scan angles in radians (GOES); the
// projection's x and y are those angles times the satellite's height.
void scan_angles_to_metres(const FileModel& model, const Variable& var, const Variable* gm,
                           std::optional<std::vector<double>>& xs, std::optional<std::vector<double>>& ys) {
  if (!gm || !xs || !ys) return;
  const Attribute* name = gm->attr("grid_mapping_name");
  const auto text = name ? name->value.as_text() : std::nullopt;
  const auto height = first_number(*gm, "perspective_point_height");
  if (!text || *text != "geostationary" || !height) return;
  auto in_radians = [&](const std::string& dim) {
    const Variable* axis = model.find(dim);
    const Attribute* units = axis ? axis->attr("units") : nullptr;
    const auto u = units ? units->value.as_text() : std::nullopt;
    return u && kxbase::ascii_istarts_with(*u, "rad");
  };
  const size_t n = var.dims.size();
  if (!in_radians(var.dims[n - 1].name) || !in_radians(var.dims[n - 2].name)) return;
  for (double& v : *xs) v *= *height;
  for (double& v : *ys) v *= *height;
}

}  // namespace

namespace {

Result<RasterDataset> read_opened(const std::string& path, const std::optional<std::string>& variable,
                                  const std::string& shown) {
  auto invalid = [&](const std::string& message) { return kxbase::Err(Error::invalid_data(shown + ": " + message)); };

  // The object-header order and contiguous values come from HDF5 in an open
  // of its own, closed before libnetcdf opens the file.
  const bool hdf5 = starts_hdf5(path);
  const std::map<std::string, Hdf5Object> objects = hdf5 ? hdf5_objects(path) : std::map<std::string, Hdf5Object>{};
  if (hdf5) {
    // libnetcdf reads every variable's dimension list out of the global
    // heap; libhdf5 hangs or crashes on a damaged collection, so those are
    // refused first (dataset values are no heap and are not searched).
    std::vector<ByteRange> values;
    for (const auto& [name, o] : objects) {
      if (o.contiguous && o.contiguous->size <= ~uint64_t{0} - o.contiguous->offset)
        values.emplace_back(o.contiguous->offset, o.contiguous->offset + o.contiguous->size);
      if (o.chunked && o.chunked->chunks)
        for (const StoredChunk& c : *o.chunked->chunks)
          if (c.size <= ~uint64_t{0} - c.address) values.emplace_back(c.address, c.address + c.size);
    }
    if (auto problem = global_heap_problem(path, std::move(values))) return invalid(*problem);
    if (auto problem = string_attribute_problem(path)) return invalid(*problem);
  }

  // libnetcdf trusts the counts of a classic header: a damaged one is
  // refused here before the library reads past its buffers.
  ClassicHeaderCheck classic = inspect_classic_header(path);
  if (classic.problem) return invalid(*classic.problem);

  FileModel model;
  kxraster::RasterData samples;
  std::optional<std::vector<double>> xs, ys;
  std::vector<std::optional<std::vector<double>>> leading;  // coordinates of the band dimensions
  std::vector<Attribute> globals;
  std::vector<std::string> candidate_names;
  const Variable* chosen = nullptr;
  bool as_unsigned = false;
  {
    auto opened = NcFile::open(path, std::move(classic.header));
    if (!opened.ok()) return invalid(opened.error().message);
    const NcFile& file = *opened;
    model.kind = file.kind();
    auto vars = file.variables();
    if (!vars.ok()) return kxbase::Err(Error::invalid_data(vars.error().message));
    model.variables = std::move(*vars);
    if (model.kind == FileKind::NetCdf4)
      for (Variable& v : model.variables)
        if (auto it = objects.find(v.name); it != objects.end()) {
          v.header_address = it->second.header_address;
          v.contiguous = it->second.contiguous;
          v.chunked = it->second.chunked;
        }

    const std::vector<const Variable*> candidates = data_variables(model);
    for (const Variable* c : candidates) candidate_names.push_back(c->name);
    if (variable) {
      for (const Variable* c : candidates)
        if (c->name == *variable) {
          chosen = c;
          break;
        }
      if (!chosen) return invalid("no raster variable '" + *variable + "'");
    } else {
      chosen = default_variable(candidates, model.variables);
      if (!chosen) return invalid("no variable with two or more dimensions");
    }
    if (chosen->type == kString)
      return kxbase::Err(Error::unsupported(shown + ": NetCDF type String is not supported"));

    as_unsigned = is_true_text(*chosen, "_Unsigned");
    auto data = file.read(*chosen, as_unsigned);
    if (!data.ok()) return invalid(data.error().message);
    samples = std::move(*data);
    const size_t n = chosen->dims.size();
    xs = axis_values(file, model, chosen->dims[n - 1].name);
    ys = axis_values(file, model, chosen->dims[n - 2].name);
    for (size_t i = 0; i + 2 < n; ++i) leading.push_back(axis_values(file, model, chosen->dims[i].name));
    auto global = file.global_attributes();
    if (!global.ok()) return invalid(global.error().message);
    globals = std::move(*global);
  }  // the file is closed here

  const Variable& var = *chosen;
  const size_t n = var.dims.size();
  const size_t rows = var.dims[n - 2].length, cols = var.dims[n - 1].length;
  size_t bands = 1;
  for (size_t i = 0; i + 2 < n; ++i) bands *= var.dims[i].length;  // cannot overflow: the read counted them
  if (bands == 0) bands = 1;

  const Variable* gm = grid_mapping_variable(model, var);
  scan_angles_to_metres(model, var, gm, xs, ys);
  const Georeferencing geo = georeferencing(cols, rows, xs, ys, gm);
  std::optional<kxraster::CrsInfo> crs = grid_mapping_crs(model, var, gm);

  std::optional<double> nodata = first_number(var, "_FillValue");
  if (!nodata) nodata = first_number(var, "missing_value");
  // Without either attribute, cells never written hold netCDF's default fill
  // of the type: that value marks them, as other netCDF readers take it.
  if (!nodata) nodata = default_fill(var.type);
  if (nodata && as_unsigned && *nodata < 0) {
    if (var.type == kByte) *nodata += 256;
    else if (var.type == kShort) *nodata += 65536;
    else if (var.type == kInt) *nodata += 4294967296.0;
  }

  // NaN cells of a float variable whose nodata is a number are missing cells
  // too: they take the nodata value, so that one value marks every missing
  // cell, as other netCDF readers give them.
  if (nodata && !std::isnan(*nodata)) {
    samples.visit([&](auto& v) {
      using T = typename std::decay_t<decltype(v)>::value_type;
      if constexpr (std::is_floating_point_v<T>) {
        const T fill = static_cast<T>(*nodata);
        for (T& x : v)
          if (std::isnan(x)) x = fill;
      }
    });
  }
  // A rotated GeoTransform attribute is refused: which way its rows run in
  // the file is not settled among writers, so no row order is guessed.
  if (!(geo.transform[2] == 0.0 && geo.transform[4] == 0.0))
    return kxbase::Err(Error::unsupported("rotated geotransforms are not supported"));
  if (geo.ascending) flip(samples, cols, rows, bands);
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster, common::make_raster(cols, rows, bands, std::move(samples), geo.transform,
                                                                   nodata, crs.value_or(kxraster::CrsInfo{})));

  for (const char* key : {"scale_factor", "add_offset"})
    if (const auto v = first_number(var, key)) raster.metadata.emplace_back(key, number_text(*v));
  for (const Attribute& g : globals) raster.metadata.emplace_back("NC_GLOBAL#" + g.name, attr_text(g.value));
  if (candidate_names.size() >= 2)
    for (size_t i = 0; i < candidate_names.size(); ++i)
      raster.metadata.emplace_back("SUBDATASET_" + std::to_string(i + 1) + "_NAME",
                                   subdataset_name(shown, candidate_names[i]));
  // A packed variable's scale_factor and add_offset are every band's scale
  // and offset, so that the physical values survive a copy to a format that
  // keeps them per band and callers unpack as they would any other raster.
  std::vector<BandAttributes> attributes;
  const std::optional<double> scale = first_number(var, "scale_factor");
  const std::optional<double> offset = first_number(var, "add_offset");
  if (scale || offset || n > 2) attributes.assign(bands, BandAttributes{scale, offset, {}, {}});
  // Each band of a variable with leading dimensions (time, level) is named
  // by its place along them: the coordinate value where the dimension has a
  // coordinate variable, else the index counted from 1, as GDAL tags its
  // bands, so that a band still says which time it holds once it leaves
  // the file.
  bool counted = n > 2;
  for (size_t i = 0; i + 2 < n; ++i) counted = counted && var.dims[i].length > 0;
  if (counted) {
    for (size_t b = 0; b < bands; ++b) {
      kxraster::Metadata& m = attributes[b].metadata;
      m.emplace_back("NETCDF_VARNAME", var.name);
      std::vector<std::pair<std::string, std::string>> dims;
      size_t rest = b;
      for (size_t i = n - 2; i-- > 0;) {
        const size_t len = var.dims[i].length, k = rest % len;
        rest /= len;
        const auto& values = leading[i];
        const double at = values && k < values->size() ? (*values)[k] : static_cast<double>(k + 1);
        dims.emplace_back("NETCDF_DIM_" + var.dims[i].name, number_text(at));
      }
      m.insert(m.end(), dims.rbegin(), dims.rend());
    }
  }
  return RasterDataset{std::move(raster), nodata.has_value(), formats::RasterDriver::netCDF, std::move(attributes)};
}

}  // namespace

Result<RasterDataset> read(const std::string& path, const std::optional<std::string>& variable,
                           std::string_view shown_path) {
  const std::string shown(shown_path.empty() ? std::string_view(path) : shown_path);
  KX_ASSIGN_OR_RETURN(PinnedFile file, PinnedFile::open(path, shown));
  return read_opened(file.name(), variable, shown);
}

}  // namespace gorvex::drivers::netcdf
