// One dataset of a plain HDF5 file (no netCDF dimensions or conventions)
// read as a raster, as HDF5 subdataset names ("HDF5:path://group/dataset")
// address it: the values as stored, in pixel space.
#include <hdf5.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>

#include "base/fd.h"
#include "base/text.h"
#include "core/drivers/common/side_files.h"
#include "core/drivers/netcdf/pinned_file.h"
#include "core/drivers/netcdf/hdf5_objects.h"
#include "core/drivers/netcdf/library_guard.h"
#include "core/drivers/netcdf/netcdf.h"
#include "core/ops/toolkit.h"
#include "core/sample_buffer.h"

namespace gorvex::drivers::netcdf {

namespace {

using kxraster::DataType;

// Closes an HDF5 identifier with its own close function.
class Handle {
 public:
  Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (id_ >= 0) close_(id_);
  }
  hid_t get() const { return id_; }
  bool ok() const { return id_ >= 0; }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

// The sample type of a plain integer or IEEE float dataset type, with the
// native memory type HDF5 converts it to; none for anything else.
std::optional<std::pair<DataType, hid_t>> sample_type(hid_t type) {
  const H5T_class_t cls = H5Tget_class(type);
  const size_t size = H5Tget_size(type);
  if (cls == H5T_INTEGER) {
    if (H5Tget_precision(type) != size * 8 || H5Tget_offset(type) != 0) return std::nullopt;
    const bool sign = H5Tget_sign(type) == H5T_SGN_2;
    switch (size) {
      case 1: return std::pair{sign ? DataType::I8 : DataType::U8, sign ? H5T_NATIVE_INT8 : H5T_NATIVE_UINT8};
      case 2: return std::pair{sign ? DataType::I16 : DataType::U16, sign ? H5T_NATIVE_INT16 : H5T_NATIVE_UINT16};
      case 4: return std::pair{sign ? DataType::I32 : DataType::U32, sign ? H5T_NATIVE_INT32 : H5T_NATIVE_UINT32};
      case 8: return std::pair{sign ? DataType::I64 : DataType::U64, sign ? H5T_NATIVE_INT64 : H5T_NATIVE_UINT64};
      default: return std::nullopt;
    }
  }
  if (cls == H5T_FLOAT) {
    for (hid_t f : {H5T_IEEE_F32LE, H5T_IEEE_F32BE})
      if (H5Tequal(type, f) > 0) return std::pair{DataType(DataType::F32), H5T_NATIVE_FLOAT};
    for (hid_t f : {H5T_IEEE_F64LE, H5T_IEEE_F64BE})
      if (H5Tequal(type, f) > 0) return std::pair{DataType(DataType::F64), H5T_NATIVE_DOUBLE};
  }
  return std::nullopt;
}

// The dataset's _FillValue attribute as a number: one numeric value.
std::optional<double> fill_value(hid_t ds) {
  if (H5Aexists(ds, "_FillValue") <= 0) return std::nullopt;
  const Handle attr(H5Aopen(ds, "_FillValue", H5P_DEFAULT), H5Aclose);
  if (!attr.ok()) return std::nullopt;
  const Handle type(H5Aget_type(attr.get()), H5Tclose);
  const Handle space(H5Aget_space(attr.get()), H5Sclose);
  if (!type.ok() || !space.ok() || H5Sget_simple_extent_npoints(space.get()) != 1) return std::nullopt;
  const H5T_class_t cls = H5Tget_class(type.get());
  if (cls != H5T_INTEGER && cls != H5T_FLOAT) return std::nullopt;
  double v = 0;
  if (H5Aread(attr.get(), H5T_NATIVE_DOUBLE, &v) < 0) return std::nullopt;
  return v;
}

// Every link on the way to the dataset is a hard link inside this file:
// external links (and soft links, which may lead through one) would make the
// library open other files that a name in the data chose.
bool hard_links_only(hid_t file, const std::string& dataset) {
  for (size_t at = dataset.find('/', 1);; at = dataset.find('/', at + 1)) {
    const std::string prefix = dataset.substr(0, at);
    H5L_info_t link;
    if (H5Lget_info(file, prefix.c_str(), &link, H5P_DEFAULT) < 0 || link.type != H5L_TYPE_HARD) return false;
    if (at == std::string::npos) return true;
  }
}

// Values stored in this file, and filters the library itself decodes: no
// external raw-data files, no virtual dataset (its values live in other
// files), no filter the library would look for as a plugin.
std::optional<std::string> storage_problem(hid_t ds) {
  const Handle dcpl(H5Dget_create_plist(ds), H5Pclose);
  if (!dcpl.ok()) return "has no readable storage properties";
  const H5D_layout_t layout = H5Pget_layout(dcpl.get());
  if (layout != H5D_CONTIGUOUS && layout != H5D_CHUNKED && layout != H5D_COMPACT)
    return "keeps its values in other files (a virtual dataset)";
  if (H5Pget_external_count(dcpl.get()) != 0) return "keeps its values in external files";
  const int filters = H5Pget_nfilters(dcpl.get());
  for (int i = 0; i < filters; ++i) {
    unsigned flags = 0, config = 0;
    size_t n = 0;
    const H5Z_filter_t id =
        H5Pget_filter2(dcpl.get(), static_cast<unsigned>(i), &flags, &n, nullptr, 0, nullptr, &config);
    if (id != H5Z_FILTER_DEFLATE && id != H5Z_FILTER_SHUFFLE && id != H5Z_FILTER_FLETCHER32 &&
        id != H5Z_FILTER_SZIP && id != H5Z_FILTER_NBIT && id != H5Z_FILTER_SCALEOFFSET)
      return "is compressed with filter " + std::to_string(id) + ", which is not supported";
  }
  return std::nullopt;
}

}  // namespace

std::optional<Hdf5Subdataset> parse_hdf5_subdataset(std::string_view name) {
  constexpr std::string_view kPrefix = "hdf5:";
  if (!kxbase::ascii_istarts_with(name, kPrefix)) return std::nullopt;
  const std::string_view rest = name.substr(kPrefix.size());
  std::string_view path, dataset;
  if (rest.starts_with('"')) {
    const size_t end = rest.find("\":", 1);
    if (end == std::string_view::npos) return std::nullopt;
    path = rest.substr(1, end - 1);
    dataset = rest.substr(end + 2);
  } else {
    // The dataset follows the last "://": a path may itself be a URL.
    const size_t sep = rest.rfind("://");
    if (sep == std::string_view::npos) return std::nullopt;
    path = rest.substr(0, sep);
    dataset = rest.substr(sep + 1);
  }
  while (dataset.starts_with('/')) dataset.remove_prefix(1);
  if (path.empty() || dataset.empty()) return std::nullopt;
  return Hdf5Subdataset{std::string(path), "/" + std::string(dataset)};
}

static Result<RasterDataset> read_hdf5_opened(const std::string& path, const std::string& dataset,
                                               const std::string& shown);

Result<RasterDataset> read_hdf5_dataset(const std::string& path, const std::string& dataset,
                                        std::string_view shown_path) {
  const std::string shown(shown_path.empty() ? std::string_view(path) : shown_path);
  KX_ASSIGN_OR_RETURN(PinnedFile file, PinnedFile::open(path, shown));
  return read_hdf5_opened(file.name(), dataset, shown);
}

static Result<RasterDataset> read_hdf5_opened(const std::string& path, const std::string& dataset,
                                               const std::string& shown) {
  auto fail = [&](Error e) { return Result<RasterDataset>(kxbase::Err(std::move(e))); };
  if (!starts_hdf5(path)) return fail(Error::invalid_data(shown + ": not an HDF5 file"));

  DataType type = DataType::U8;
  size_t bands = 1, rows = 0, cols = 0;
  kxraster::RasterData samples;
  std::optional<double> nodata;
  {
    // Only the dataset's own header, its numeric values and one numeric
    // attribute are read: nothing reaches the global heap, whose damaged
    // collections the netCDF reader has to screen first.
    LibraryLock lock;
    const Handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!file.ok()) return fail(Error::invalid_data(shown + ": HDF5 cannot open the file"));
    if (!hard_links_only(file.get(), dataset))
      return fail(Error::invalid_data(shown + ": no HDF5 dataset '" + dataset + "' (only hard links are followed)"));
    H5O_info_t info;
    if (H5Oget_info_by_name2(file.get(), dataset.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0 ||
        info.type != H5O_TYPE_DATASET)
      return fail(Error::invalid_data(shown + ": no HDF5 dataset '" + dataset + "'"));
    const Handle ds(H5Dopen2(file.get(), dataset.c_str(), H5P_DEFAULT), H5Dclose);
    if (!ds.ok()) return fail(Error::invalid_data(shown + ": HDF5 cannot open the dataset '" + dataset + "'"));
    if (auto problem = storage_problem(ds.get()))
      return fail(Error::unsupported(shown + ": the HDF5 dataset '" + dataset + "' " + *problem));
    const Handle stored(H5Dget_type(ds.get()), H5Tclose);
    const auto kind = stored.ok() ? sample_type(stored.get()) : std::nullopt;
    if (!kind)
      return fail(Error::unsupported(shown + ": the HDF5 dataset '" + dataset +
                                     "' does not hold integers or floats"));
    type = kind->first;
    const Handle space(H5Dget_space(ds.get()), H5Sclose);
    const int rank = space.ok() ? H5Sget_simple_extent_ndims(space.get()) : -1;
    // Rows and columns, with bands first when there are three dimensions.
    if (rank != 2 && rank != 3)
      return fail(Error::unsupported(shown + ": the HDF5 dataset '" + dataset + "' has " + std::to_string(rank) +
                                     " dimensions; rasters have 2, or 3 with bands first"));
    hsize_t dims[3] = {1, 1, 1};
    if (H5Sget_simple_extent_dims(space.get(), dims, nullptr) != rank)
      return fail(Error::invalid_data(shown + ": the HDF5 dataset '" + dataset + "' has no readable shape"));
    if (rank == 2) dims[2] = dims[1], dims[1] = dims[0], dims[0] = 1;
    uint64_t n = 0, bytes = 0;
    if (__builtin_mul_overflow(dims[0], dims[1], &n) || __builtin_mul_overflow(n, dims[2], &n) ||
        __builtin_mul_overflow(n, type.size_bytes(), &bytes) || bytes > ops::memory_budget() || n == 0)
      return fail(Error::invalid_data(shown + ": the HDF5 dataset '" + dataset + "' of " + std::to_string(dims[0]) +
                                      "x" + std::to_string(dims[1]) + "x" + std::to_string(dims[2]) +
                                      " values is empty or does not fit in memory"));
    bands = static_cast<size_t>(dims[0]);
    rows = static_cast<size_t>(dims[1]);
    cols = static_cast<size_t>(dims[2]);
    samples = zeroed_samples(type, static_cast<size_t>(n));
    herr_t read = -1;
    samples.visit([&](auto& v) { read = H5Dread(ds.get(), kind->second, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()); });
    if (read < 0) return fail(Error::invalid_data(shown + ": HDF5 cannot read the dataset '" + dataset + "'"));
    nodata = fill_value(ds.get());
  }  // the file is closed here

  // HDF5 datasets carry no georeferencing: pixel space, row 0 at the top.
  const common::GeoTransform gt{0, 1, 0, static_cast<double>(rows), 0, -1};
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster,
                      common::make_raster(cols, rows, bands, std::move(samples), gt, nodata, kxraster::CrsInfo{}));
  return RasterDataset{std::move(raster), nodata.has_value(), formats::RasterDriver::netCDF};
}

}  // namespace gorvex::drivers::netcdf
