#include "python/raster.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <type_traits>

#include "base/number_format.h"
#include "base/pool_prefault.h"
#include "core/drivers/common/crs_text.h"
#include "core/formats.h"
#include "core/info.h"
#include "core/pixel.h"
#include "python/classes.h"
#include "python/dataset_io.h"
#include "python/doc_raises.h"
#include "python/error_map.h"
#include "python/gil.h"
#include "python/numpy_api.h"
#include "python/py_text.h"
#include "python/raster_bytes.h"
#include "python/ref.h"

namespace _gorvex {

namespace {

using gorvex::Error;
using gorvex::RasterDataset;
using kxraster::DataType;

PyObject* g_raster_type = nullptr;

const char kRasterDoc[] =
    "A raster dataset: a grid of pixels in one or more bands, with georeferencing.\n"
    "\n"
    "Rasters come from `gorvex.open`, `gorvex.open_raster`, the operations that return a\n"
    "raster, and `Raster.from_array`. A raster opened with `lazy=True` holds only its\n"
    "headers and reads the pixels of each window on demand, so reading a window of a remote\n"
    "Cloud-Optimized GeoTIFF fetches only the tiles it touches.\n"
    "\n"
    "Bands are numbered from 1 and overviews from 0, as in GDAL.\n"
    "\n"
    "Which pixels hold data is the raster's validity: its mask where the file has one (a\n"
    "GeoTIFF mask, of the dataset or per band, or a `.msk` side file), else its nodata value.\n"
    "`read_masks()`, `dataset_mask()` and `mask_flags` show it; statistics and operations\n"
    "leave invalid pixels out, and writers keep them invalid (a GeoTIFF or COG stores the\n"
    "mask, other formats a nodata value).";

RasterState& state(PyObject* self) { return state_of<RasterState>(self); }

int numpy_type(DataType t) {
  static constexpr int kTypes[] = {NPY_UINT8,  NPY_INT8,  NPY_UINT16, NPY_INT16,   NPY_UINT32,
                                   NPY_INT32,  NPY_UINT64, NPY_INT64, NPY_FLOAT32, NPY_FLOAT64};
  return kTypes[t.value()];
}

// --- reading ------------------------------------------------------------------

// Samples ready to become an array: a pointer into a buffer kept alive by
// `owner`, which the array's base object then holds.
struct ReadOut {
  std::shared_ptr<const void> owner;
  const void* data = nullptr;
  DataType type;
  uint64_t bands = 0, rows = 0, cols = 0;
  bool shares_raster = false;  // a view of the raster's own samples
};

bool is_empty_window(const std::array<uint64_t, 4>& w) { return w[2] == 0 || w[3] == 0; }

// The part of [off, off + len) inside [0, size).
uint64_t clipped(uint64_t off, uint64_t len, uint64_t size) {
  const uint64_t end = len > UINT64_MAX - off ? UINT64_MAX : off + len;
  return std::min(end, size) - std::min(off, size);
}

// A window without area reads as an empty array, wherever it lies, as the
// reference reader has it: the other side is what of it falls inside the
// image (a window 0 wide and 5 high over the image gives 5 rows of nothing).
ReadOut empty_read(const std::array<uint64_t, 4>& w, uint64_t cols, uint64_t rows, uint64_t bands,
                   DataType type) {
  static const uint64_t nothing = 0;
  ReadOut out;
  out.type = type;
  out.data = &nothing;
  out.bands = bands;
  out.cols = clipped(w[0], w[2], cols);
  out.rows = clipped(w[1], w[3], rows);
  return out;
}

// `share`: a whole read may be a read-only view of the raster's own samples
// (__array__); read() hands out arrays the caller may change, so copies.
gorvex::Result<ReadOut> read_form(const InMemoryRaster& form, const std::optional<std::array<uint64_t, 4>>& window,
                                  std::optional<uint64_t> overview, const std::vector<uint64_t>& bands,
                                  bool share) {
  const kxraster::Raster& r = form.dataset->raster;
  if (overview) return kxbase::Err(gorvex::pixel::overview_error(*overview, 0));
  if (window && is_empty_window(*window)) {
    KX_RETURN_IF_ERROR(gorvex::pixel::check_bands(bands, r.bands));
    return empty_read(*window, r.cols, r.rows, bands.empty() ? r.bands : bands.size(), r.data_type);
  }
  gorvex::pixel::Window w{0, 0, r.cols, r.rows};
  if (window) w = {(*window)[0], (*window)[1], (*window)[2], (*window)[3]};
  KX_RETURN_IF_ERROR(gorvex::pixel::check_window(w, r.cols, r.rows));
  KX_RETURN_IF_ERROR(gorvex::pixel::check_bands(bands, r.bands));
  ReadOut out;
  out.type = r.data_type;
  uint64_t first = 0, n = 0;
  if (share && w.col_off == 0 && w.row_off == 0 && w.width == r.cols && w.height == r.rows &&
      gorvex::pixel::contiguous_bands(bands, r.bands, first, n)) {
    // The whole grid of consecutive bands is one run of the band-sequential
    // storage: hand it out as it is.
    out.owner = form.dataset;
    out.data = static_cast<const uint8_t*>(r.data.bytes()) + first * r.band_len() * r.data_type.size_bytes();
    out.bands = n;
    out.rows = r.rows;
    out.cols = r.cols;
    out.shares_raster = true;
    return out;
  }
  KX_ASSIGN_OR_RETURN(kxraster::Raster part, gorvex::pixel::read_window(r, w, bands));
  auto samples = std::make_shared<const kxraster::RasterData>(std::move(part.data));
  out.data = samples->bytes();
  out.owner = std::move(samples);
  out.bands = part.bands;
  out.rows = part.rows;
  out.cols = part.cols;
  return out;
}

gorvex::Result<ReadOut> read_form(const LazyForm& form, const std::optional<std::array<uint64_t, 4>>& window,
                                  std::optional<uint64_t> overview, const std::vector<uint64_t>& bands, bool) {
  gorvex::lazy::LazyRaster& lazy = *form.raster;
  gorvex::cog::Window w;
  if (window && is_empty_window(*window)) {
    KX_ASSIGN_OR_RETURN(auto size, lazy.level_size(overview));
    KX_RETURN_IF_ERROR(gorvex::pixel::check_bands(bands, lazy.band_count()));
    return empty_read(*window, size.first, size.second, bands.empty() ? lazy.band_count() : bands.size(),
                      lazy.data_type());
  }
  if (window) {
    w = {(*window)[0], (*window)[1], (*window)[2], (*window)[3]};
  } else {
    KX_ASSIGN_OR_RETURN(auto size, lazy.level_size(overview));
    w = {0, 0, size.first, size.second};
  }
  gorvex::lazy::ReadOptions options;
  options.overview = overview;
  options.bands = bands;
  KX_ASSIGN_OR_RETURN(RasterDataset part, lazy.read_window(w, options));
  auto samples = std::make_shared<const kxraster::RasterData>(std::move(part.raster.data));
  ReadOut out;
  out.type = part.raster.data_type;
  out.data = samples->bytes();
  out.owner = std::move(samples);
  out.bands = part.raster.bands;
  out.rows = part.raster.rows;
  out.cols = part.raster.cols;
  return out;
}

// The window of every listed band (empty: all) as a dataset, its mask cut
// to it, for the validity accessors.
gorvex::Result<RasterDataset> window_dataset(const InMemoryRaster& form, const gorvex::pixel::Window& w,
                                             const std::vector<uint64_t>& bands, std::optional<uint64_t> overview) {
  if (overview) return kxbase::Err(gorvex::pixel::overview_error(*overview, 0));
  const RasterDataset& ds = *form.dataset;
  KX_ASSIGN_OR_RETURN(kxraster::Raster part, gorvex::pixel::read_window(ds.raster, w, bands));
  std::vector<size_t> picked;
  for (uint64_t b = 1; b <= ds.raster.bands; ++b) picked.push_back(b);
  if (!bands.empty()) picked.assign(bands.begin(), bands.end());
  RasterDataset out{std::move(part), ds.nodata_set, ds.driver,
                    gorvex::pick_band_attributes(ds.band_attributes, picked)};
  out.mask = gorvex::cut_mask(ds.mask, ds.raster.cols, ds.raster.rows, {w.col_off, w.row_off, w.width, w.height},
                              bands);
  return out;
}

gorvex::Result<RasterDataset> window_dataset(const LazyForm& form, const gorvex::pixel::Window& w,
                                             const std::vector<uint64_t>& bands, std::optional<uint64_t> overview) {
  gorvex::lazy::ReadOptions options;
  options.bands = bands;
  options.overview = overview;
  return form.raster->read_window(gorvex::cog::Window{w.col_off, w.row_off, w.width, w.height}, options);
}

// The validity of a window as 0 (no data) or 255 (data) bytes: one plane
// per listed band (`per_band`), else the dataset's one plane.
template <class Form>
gorvex::Result<ReadOut> read_validity(const Form& form, uint64_t cols, uint64_t rows, uint64_t count,
                                      const std::optional<std::array<uint64_t, 4>>& window,
                                      const std::vector<uint64_t>& bands, bool per_band, bool alpha,
                                      std::optional<uint64_t> overview) {
  if (window && is_empty_window(*window)) {
    KX_RETURN_IF_ERROR(gorvex::pixel::check_bands(bands, count));
    return empty_read(*window, cols, rows, per_band ? (bands.empty() ? count : bands.size()) : 1, DataType::U8);
  }
  gorvex::pixel::Window w{0, 0, cols, rows};
  if (window) w = {(*window)[0], (*window)[1], (*window)[2], (*window)[3]};
  KX_RETURN_IF_ERROR(gorvex::pixel::check_window(w, cols, rows));
  KX_RETURN_IF_ERROR(gorvex::pixel::check_bands(bands, count));
  // An alpha band states the others' validity: every band is read.
  const bool some = per_band && !alpha;
  KX_ASSIGN_OR_RETURN(RasterDataset part,
                      window_dataset(form, w, some ? bands : std::vector<uint64_t>{}, overview));
  auto values = std::make_shared<std::vector<uint8_t>>(per_band ? gorvex::band_validity(part)
                                                                : gorvex::dataset_validity(part));
  if (per_band && alpha && !bands.empty()) {
    const size_t n = part.raster.band_len();
    std::vector<uint8_t> picked;
    picked.reserve(n * bands.size());
    for (uint64_t b : bands)
      picked.insert(picked.end(), values->begin() + static_cast<ptrdiff_t>((b - 1) * n),
                    values->begin() + static_cast<ptrdiff_t>(b * n));
    *values = std::move(picked);
    part.raster.bands = bands.size();
  }
  ReadOut out;
  out.type = DataType::U8;
  out.data = values->data();
  out.owner = std::move(values);
  out.bands = per_band ? part.raster.bands : 1;
  out.rows = part.raster.rows;
  out.cols = part.raster.cols;
  return out;
}

void release_owner(PyObject* capsule) {
  delete static_cast<std::shared_ptr<const void>*>(PyCapsule_GetPointer(capsule, "gorvex.samples"));
}

// The NumPy array over the samples, without copying them.
PyObject* to_array(ReadOut&& out, bool two_d) {
  if (!ensure_numpy()) return nullptr;
  npy_intp dims[3];
  int nd;
  if (two_d) {
    nd = 2;
    dims[0] = static_cast<npy_intp>(out.rows);
    dims[1] = static_cast<npy_intp>(out.cols);
  } else {
    nd = 3;
    dims[0] = static_cast<npy_intp>(out.bands);
    dims[1] = static_cast<npy_intp>(out.rows);
    dims[2] = static_cast<npy_intp>(out.cols);
  }
  // A Raster is immutable, so a view of its own samples is read-only; a
  // window copied for this call belongs to the array alone.
  const int flags = NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED | (out.shares_raster ? 0 : NPY_ARRAY_WRITEABLE);
  Ref capsule = Ref::steal(
      PyCapsule_New(new std::shared_ptr<const void>(std::move(out.owner)), "gorvex.samples", &release_owner));
  if (!capsule) return nullptr;
  Ref arr = Ref::steal(PyArray_New(&PyArray_Type, nd, dims, numpy_type(out.type), nullptr,
                                   const_cast<void*>(out.data), 0, flags, nullptr));
  if (!arr) return nullptr;
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(arr.get()), capsule.release()) != 0) return nullptr;
  return arr.release();
}

// The band argument: None (all bands, 3-D), a non-negative int (2-D), or a
// sequence of non-negative ints (3-D).
bool band_list(PyObject* band, std::vector<uint64_t>& bands, bool& two_d) {
  two_d = false;
  bands.clear();
  if (!band) return true;
  if (PyIndex_Check(band)) {
    Ref idx = Ref::steal(PyNumber_Index(band));
    if (idx) {
      const size_t v = PyLong_AsSize_t(idx.get());
      if (!(v == static_cast<size_t>(-1) && PyErr_Occurred())) {
        bands.push_back(v);
        two_d = true;
        return true;
      }
    }
    PyErr_Clear();
  }
  if (!PyUnicode_Check(band)) {
    std::vector<uint64_t> list;
    if (Convert<std::vector<uint64_t>>::from(band, list)) {
      bands = std::move(list);
      return true;
    }
    PyErr_Clear();
  }
  raise_invalid_argument("band must be an int or a sequence of ints");
  return false;
}

// Window and overview are taken as signed integers so that a negative value
// is refused as an invalid argument naming the parameter, not an
// OverflowError of the unsigned conversion.
bool window_argument(const Args& args, std::optional<std::array<uint64_t, 4>>& window) {
  std::optional<std::array<int64_t, 4>> given;
  if (!args.get("window", given)) {
    // Another library's window (an object, or ((row_start, row_stop), (col_start, col_stop)))
    // gets the form this one takes instead of a bare type or length error.
    // A value no pixel offset can have is a bad window, not an arithmetic fault.
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
      PyErr_Clear();
      raise_invalid_argument("window values must be pixel counts from 0 to 2**63 - 1");
      add_processing_note("window");
      return false;
    }
    if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError)) return false;
    PyErr_Clear();
    const std::string got = type_name(args.object("window"));
    PyErr_Format(PyExc_TypeError,
                 "Raster.read() argument 'window' must be (col_off, row_off, width, height) in pixels, a "
                 "tuple of 4 ints, not this %s; a rasterio Window w is (w.col_off, w.row_off, w.width, "
                 "w.height)",
                 got.c_str());
    add_processing_note("window");
    return false;
  }
  if (!given) return true;
  static constexpr const char* kNames[] = {"col_off", "row_off", "width", "height"};
  std::array<uint64_t, 4> w{};
  for (size_t i = 0; i < 4; ++i) {
    if ((*given)[i] < 0) {
      raise_invalid_argument("window " + std::string(kNames[i]) + " must not be negative, got " +
                             std::to_string((*given)[i]));
      return false;
    }
    w[i] = static_cast<uint64_t>((*given)[i]);
  }
  window = w;
  return true;
}

bool overview_argument(const Args& args, std::optional<uint64_t>& overview) {
  std::optional<int64_t> given;
  if (!args.get("overview", given)) return false;
  if (given && *given < 0) {
    raise_invalid_argument("overview must not be negative, got " + std::to_string(*given));
    return false;
  }
  if (given) overview = static_cast<uint64_t>(*given);
  return true;
}

GX_METHOD(Raster, read, "($self, band=None, window=None, overview=None)",
          "Reads pixels into a NumPy array.\n"
          "\n"
          "Args:\n"
          "    band: A band number (from 1) for a 2-D array, or a sequence of band numbers for a\n"
          "        3-D array; every band when omitted.\n"
          "    window: `(col_off, row_off, width, height)` in the pixels of the chosen level.\n"
          "    overview: The overview level to read (from 0); the full resolution when omitted.\n"
          "\n"
          "Returns:\n"
          "    numpy.ndarray: `(rows, cols)` for an int band, else `(bands, rows, cols)`; a fresh,\n"
          "    writable array (changing it leaves the raster as it is).\n"
          "\n"
          "Raises:\n"
          "    InvalidArgumentError: A band, window or overview level outside the raster; the\n"
          "        message names it.\n"
          "    GorvexIOError: Reading failed (operating system or network).\n"
          "    InvalidDataError: The file is damaged or not what its format says.\n"
          GX_DOC_RAISES_WRONG_TYPE) {
  RasterState& st = state(self);
  // Shared: reads from many threads wait for one another on st.reading
  // rather than fail.
  SharedBorrow hold(st.borrow);
  if (!hold.ok()) return nullptr;
  std::vector<uint64_t> bands;
  bool two_d = false;
  if (!band_list(args.object("band"), bands, two_d)) return nullptr;
  std::optional<std::array<uint64_t, 4>> window;
  std::optional<uint64_t> overview;
  if (!window_argument(args, window) || !overview_argument(args, overview)) return nullptr;
  if (!window && overview) {
    std::shared_lock query(st.reading, std::try_to_lock);
    if (!query.owns_lock()) {
      AllowThreads released;  // on this thread: the lock is released here too
      query.lock();
    }
    const RasterHeader h = raster_header(st);
    if (*overview >= h.overviews.size()) return to_py(gorvex::pixel::overview_error(*overview, h.overviews.size()));
  }
  gorvex::Result<ReadOut> out = without_gil([&] {
    const std::unique_lock turn(st.reading);
    return std::visit([&](const auto& form) { return read_form(form, window, overview, bands, false); }, st.form);
  });
  if (!out.ok()) return to_py(std::move(out).error());
  return to_array(std::move(out).value(), two_d);
}

// read_masks and dataset_mask: the validity of a window under the reading lock.
PyObject* validity_method(PyObject* self, const Args& args, bool per_band) {
  RasterState& st = state(self);
  SharedBorrow hold(st.borrow);
  if (!hold.ok()) return nullptr;
  std::vector<uint64_t> bands;
  bool two_d = false;
  if (per_band && !band_list(args.object("band"), bands, two_d)) return nullptr;
  std::optional<std::array<uint64_t, 4>> window;
  std::optional<uint64_t> overview;
  if (!window_argument(args, window) || !overview_argument(args, overview)) return nullptr;
  gorvex::Result<ReadOut> out = without_gil([&]() -> gorvex::Result<ReadOut> {
    const std::unique_lock turn(st.reading);
    const RasterHeader h = raster_header(st);
    uint64_t cols = h.width, rows = h.height;
    if (overview) {
      if (*overview >= h.overviews.size())
        return kxbase::Err(gorvex::pixel::overview_error(*overview, h.overviews.size()));
      cols = h.overviews[*overview].first;
      rows = h.overviews[*overview].second;
    }
    return std::visit(
        [&](const auto& form) {
          return read_validity(form, cols, rows, h.count, window, bands, per_band, h.alpha_band().has_value(),
                               overview);
        },
        st.form);
  });
  if (!out.ok()) return to_py(std::move(out).error());
  return to_array(std::move(out).value(), two_d || !per_band);
}

GX_METHOD(Raster, read_masks, "($self, band=None, window=None, overview=None)",
          "Reads which pixels of each band hold data, as the raster's validity.\n"
          "\n"
          "A pixel is valid (255) or not (0) by the raster's mask where the file has one (a\n"
          "GeoTIFF's internal mask, of the dataset or per band, or a `.msk` side file), else by\n"
          "the band's nodata value (NaN matching NaN), else by the opacity of the alpha band of a\n"
          "Byte or UInt16 grey-alpha or RGBA raster (0 to 255; the alpha band itself is valid),\n"
          "else every pixel is valid. Statistics and\n"
          "the operations (translate, warp, calc, ...) leave out the invalid pixels, and writers\n"
          "keep them invalid: a GeoTIFF or COG stores the mask, other formats a nodata value.\n"
          "\n"
          "Args:\n"
          "    band: A band number (from 1) for a 2-D array, or a sequence of band numbers for a\n"
          "        3-D array; every band when omitted.\n"
          "    window: `(col_off, row_off, width, height)` in pixels of the level read.\n"
          "    overview: The overview level (from 0): its mask image where the file has one (a\n"
          "        GeoTIFF's reduced-resolution mask, or the `.msk` file's), else its nodata.\n"
          "\n"
          "Returns:\n"
          "    numpy.ndarray: uint8, 0 or 255 (an alpha band's opacity: 0 to 255), shaped as\n"
          "        `read()` shapes the same arguments.\n"
          "\n"
          "Raises:\n"
          "    InvalidArgumentError: A band or window outside the raster; the message names it.\n"
          "    GorvexIOError: Reading failed (operating system or network).\n"
          "    InvalidDataError: The file is damaged or not what its format says.\n"
          GX_DOC_RAISES_WRONG_TYPE) {
  return validity_method(self, args, true);
}

GX_METHOD(Raster, dataset_mask, "($self, window=None, overview=None)",
          "Reads which pixels of the raster hold data in any band, as one plane.\n"
          "\n"
          "The raster's mask of the dataset where it has one, else its alpha band's opacity (as\n"
          "`read_masks()` has it); otherwise a pixel is valid (255) when `read_masks()` finds it\n"
          "valid in any band, else 0.\n"
          "\n"
          "Args:\n"
          "    window: `(col_off, row_off, width, height)` in pixels of the level read.\n"
          "    overview: The overview level (from 0), as `read_masks()` takes it.\n"
          "\n"
          "Returns:\n"
          "    numpy.ndarray: uint8 `(rows, cols)`, 0 or 255 (an alpha band's opacity: 0 to 255).\n"
          "\n"
          "Raises:\n"
          "    InvalidArgumentError: A window outside the raster; the message names it.\n"
          "    GorvexIOError: Reading failed (operating system or network).\n"
          "    InvalidDataError: The file is damaged or not what its format says.\n"
          GX_DOC_RAISES_WRONG_TYPE) {
  return validity_method(self, args, false);
}

GX_METHOD(Raster, __array__, "($self, dtype=None, copy=None)",
          "The raster as a NumPy array `(bands, rows, cols)`, converted to `dtype` when given.") {
  RasterState& st = state(self);
  SharedBorrow hold(st.borrow);
  if (!hold.ok()) return nullptr;
  std::optional<bool> copy;
  if (!args.get("copy", copy)) return nullptr;
  gorvex::Result<ReadOut> out = without_gil([&] {
    const std::unique_lock turn(st.reading);
    return std::visit([&](const auto& form) { return read_form(form, std::nullopt, std::nullopt, {}, !copy.value_or(false)); }, st.form);
  });
  if (!out.ok()) return to_py(std::move(out).error());
  Ref arr = Ref::steal(to_array(std::move(out).value(), false));
  if (!arr) return nullptr;
  PyObject* dtype = args.object("dtype");
  if (!dtype) return arr.release();
  return PyObject_CallMethod(arr.get(), "astype", "O", dtype);
}

// --- from_array ---------------------------------------------------------------

template <class T>
kxraster::RasterData copy_samples(PyArrayObject* contiguous) {
  // Filled from the range: one pass over the memory, no zero fill first. An
  // image's worth of fresh pages is faulted in on the pool beforehand (as
  // huge pages where the kernel has them): cleared by one thread page by
  // page, they cost several times the copy itself.
  const T* p = static_cast<const T*>(PyArray_DATA(contiguous));
  const size_t n = size_t(PyArray_SIZE(contiguous));
  std::vector<T> samples;
  samples.reserve(n);
  kxbase::prefault_for_write_on_pool(samples.data(), n * sizeof(T));
  samples.assign(p, p + n);
  return kxraster::RasterData(std::move(samples));
}

// The array's elements in logical C order as typed samples; nullopt with the
// exception set for dtypes without a sample type.
std::optional<kxraster::RasterData> from_numpy(PyArrayObject* arr) {
  struct Match { int numpy; int storage; };
  static constexpr Match kOrder[] = {{NPY_UINT8, NPY_UINT8},     {NPY_INT8, NPY_INT8},       {NPY_UINT16, NPY_UINT16},
                                     {NPY_INT16, NPY_INT16},     {NPY_UINT32, NPY_UINT32},   {NPY_INT32, NPY_INT32},
                                     {NPY_UINT64, NPY_UINT64},   {NPY_INT64, NPY_INT64},     {NPY_FLOAT32, NPY_FLOAT32},
                                     {NPY_FLOAT64, NPY_FLOAT64}, {NPY_BOOL, NPY_UINT8}};
  PyArray_Descr* descr = PyArray_DESCR(arr);
  int storage = -1;
  for (const Match& m : kOrder) {
    PyArray_Descr* candidate = PyArray_DescrFromType(m.numpy);
    const bool eq = candidate && PyArray_EquivTypes(descr, candidate);
    Py_XDECREF(candidate);
    if (eq) {
      storage = m.storage;
      break;
    }
  }
  if (storage < 0) {
    Ref text = Ref::steal(PyObject_Str(reinterpret_cast<PyObject*>(descr)));
    std::string name;
    if (!text || !str_utf8(text.get(), name)) return std::nullopt;
    raise_invalid_argument("unsupported array dtype " + name + ": use an integer or float32/float64 array");
    return std::nullopt;
  }
  // C order, aligned, in the storage type: the array itself when it already
  // is, else one converted copy (booleans become 0 and 1).
  Ref contiguous = Ref::steal(PyArray_FROM_OTF(reinterpret_cast<PyObject*>(arr), storage,
                                               NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED));
  if (!contiguous) return std::nullopt;
  auto* c = reinterpret_cast<PyArrayObject*>(contiguous.get());
  switch (storage) {
    case NPY_UINT8: return copy_samples<uint8_t>(c);
    case NPY_INT8: return copy_samples<int8_t>(c);
    case NPY_UINT16: return copy_samples<uint16_t>(c);
    case NPY_INT16: return copy_samples<int16_t>(c);
    case NPY_UINT32: return copy_samples<uint32_t>(c);
    case NPY_INT32: return copy_samples<int32_t>(c);
    case NPY_UINT64: return copy_samples<uint64_t>(c);
    case NPY_INT64: return copy_samples<int64_t>(c);
    case NPY_FLOAT32: return copy_samples<float>(c);
    default: return copy_samples<double>(c);
  }
}

// The mask of a NumPy masked array as C-ordered booleans (one per element),
// or an empty Ref for any other array; false with the exception set when
// numpy.ma cannot be asked.
bool mask_of(PyObject* array, Ref& mask) {
  Ref ma = Ref::steal(PyImport_ImportModule("numpy.ma"));
  if (!ma) return false;
  Ref cls = Ref::steal(PyObject_GetAttrString(ma.get(), "MaskedArray"));
  if (!cls) return false;
  const int is_masked = PyObject_IsInstance(array, cls.get());
  if (is_masked < 0) return false;
  if (!is_masked) return true;
  Ref full = Ref::steal(PyObject_CallMethod(ma.get(), "getmaskarray", "O", array));
  if (!full) return false;
  mask = Ref::steal(PyArray_FROM_OTF(full.get(), NPY_BOOL, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED));
  return bool(mask);
}

// The value as the sample type T holds it: integers exactly (a fraction or a
// value out of range has no form), floats rounded to their width (infinite
// when out of range); none for no form.
template <class T>
std::optional<double> as_sample(double v) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(v)) return v;
    if (std::isfinite(v) && std::fabs(v) > double(std::numeric_limits<T>::max())) return std::nullopt;
    return double(static_cast<T>(v));
  } else {
    // 2^64 and 2^63 are exact doubles; the top of a 64-bit range is not.
    const double lo = double(std::numeric_limits<T>::min());
    const double past = std::ldexp(1.0, std::numeric_limits<T>::digits);
    if (!(v >= lo && v < past) || std::trunc(v) != v) return std::nullopt;
    return v;
  }
}

// Masked cells take the nodata value: `nodata` when given, else the array's
// fill value. A value the sample type cannot hold is refused, as is a fill
// value that unmasked cells also hold (they would turn into nodata).
bool apply_mask(PyObject* array, PyArrayObject* mask, kxraster::RasterData& samples, std::optional<double>& nodata) {
  const auto* m = static_cast<const npy_bool*>(PyArray_DATA(mask));
  const size_t n = size_t(PyArray_SIZE(mask));
  bool any = false;
  for (size_t i = 0; i < n && !any; ++i) any = m[i];
  if (!any) return true;
  const bool chosen = !nodata;
  if (chosen) {
    Ref fill = Ref::steal(PyObject_GetAttrString(array, "fill_value"));
    if (!fill) return false;
    const double v = PyFloat_AsDouble(fill.get());
    if (v == -1.0 && PyErr_Occurred()) return false;
    nodata = v;
  }
  const std::string type_name(gorvex::info::data_type_name(samples.data_type()));
  return samples.visit([&](auto& vec) {
    using T = typename std::decay_t<decltype(vec)>::value_type;
    const std::optional<double> held = as_sample<T>(*nodata);
    if (!held) {
      raise_invalid_argument("the masked cells need a nodata value that " + type_name + " holds, and " +
                             (chosen ? "the array's fill value " : "nodata ") + kxbase::format_shortest(*nodata) +
                             " is not one: pass nodata=");
      return false;
    }
    nodata = *held;
    const T value = static_cast<T>(*held);
    const auto same = [&](T a) { return a == value || (std::isnan(double(a)) && std::isnan(double(value))); };
    for (size_t i = 0; i < n && i < vec.size(); ++i) {
      if (m[i]) continue;
      if (chosen && same(vec[i])) {
        raise_invalid_argument("unmasked cells hold the array's fill value " + kxbase::format_shortest(*nodata) +
                               ", which would make them nodata: pass another nodata=");
        return false;
      }
    }
    for (size_t i = 0; i < n && i < vec.size(); ++i)
      if (m[i]) vec[i] = value;
    return true;
  });
}

GX_METHOD(Raster, from_array, "(array, transform, crs=None, nodata=None)",
          "Creates an in-memory raster from a NumPy array.\n"
          "\n"
          "Args:\n"
          "    array: `(rows, cols)` or `(bands, rows, cols)`, of an integer, float32, float64 or\n"
          "        bool dtype (bool is stored as uint8).\n"
          "    transform: The GDAL-style geotransform `(x_origin, pixel_width, 0, y_origin, 0,\n"
          "        -pixel_height)` of a north-up grid, or a rotated or sheared affine (terms 2 and\n"
          "        4 not zero), which only GeoTIFF outputs and reads keep.\n"
          "    crs: The CRS, as EPSG:xxxx, WKT or a PROJ string.\n"
          "    nodata: The nodata value. The masked cells of a NumPy masked array get it (the\n"
          "        array's fill value when none is given).\n"
          "\n"
          "Returns:\n"
          "    Raster: The raster, holding a copy of the array.\n"
          "\n"
          "Raises:\n"
          "    InvalidArgumentError: The array has another number of dimensions, or a\n"
          "        transform that is neither north-up nor an invertible rotated affine.\n"
          "    UnsupportedError: The dtype cannot be stored (complex, object, strings).\n"
          "    CRSError: A CRS cannot be parsed, or the coordinates cannot be transformed.\n"
          GX_DOC_RAISES_WRONG_TYPE) {
  if (!ensure_numpy()) return nullptr;
  PyObject* array = args.object("array");
  if (!array || !PyArray_Check(array)) {
    raise_wrong_type(array ? array : Py_None, "ndarray");
    add_processing_note("array");
    return nullptr;
  }
  std::vector<double> t;
  std::optional<std::string> crs;
  std::optional<double> nodata;
  if (!args.get("transform", t)) return nullptr;
  if (t.size() != 6) {
    PyErr_Format(PyExc_ValueError, "expected a sequence of 6 floats, got %zu", t.size());
    add_processing_note("transform");
    return nullptr;
  }
  if (!args.get("crs", crs) || !args.get("nodata", nodata)) return nullptr;

  auto* arr = reinterpret_cast<PyArrayObject*>(array);
  const int nd = PyArray_NDIM(arr);
  if (nd != 2 && nd != 3) {
    return raise_invalid_argument("expected a 2-D or 3-D array, got " + std::to_string(nd) + " dimensions");
  }
  const npy_intp* shape = PyArray_DIMS(arr);
  const size_t bands = nd == 3 ? static_cast<size_t>(shape[0]) : 1;
  const size_t rows = static_cast<size_t>(shape[nd - 2]);
  const size_t cols = static_cast<size_t>(shape[nd - 1]);
  if (bands == 0 || rows == 0 || cols == 0) return raise_invalid_argument("the array is empty");
  const bool rotated = !(t[2] == 0 && t[4] == 0);
  if (rotated) {
    bool finite = true;
    for (double v : t) finite = finite && std::isfinite(v);
    if (!finite || !(std::fabs(t[1] * t[5] - t[2] * t[4]) > 0))
      return raise_invalid_argument("a rotated transform must have finite terms and be invertible");
  } else if (!(t[1] > 0) || !(t[5] < 0)) {
    return raise_invalid_argument(
        "only north-up transforms (no rotation, positive pixel width, negative pixel height) are supported");
  }
  kxraster::CrsInfo crs_info;
  if (crs) {
    gorvex::Result<kxraster::CrsInfo> parsed = gorvex::drivers::common::parse_crs_text(*crs);
    if (!parsed.ok()) return to_py(std::move(parsed).error());
    crs_info = std::move(parsed).value();
  }
  Ref mask;
  if (!mask_of(array, mask)) return nullptr;
  std::optional<kxraster::RasterData> samples = from_numpy(arr);
  if (!samples) return nullptr;
  if (mask && !apply_mask(array, reinterpret_cast<PyArrayObject*>(mask.get()), *samples, nodata)) return nullptr;
  kxraster::RasterConfig config;
  config.cols = cols;
  config.rows = rows;
  config.bands = bands;
  config.nodata = nodata.value_or(-9999.0);
  config.data_type = samples->data_type();
  config.crs = std::move(crs_info);
  kxraster::RasterResult<kxraster::Raster> built =
      kxraster::Raster::from_data_native(std::move(config), std::move(*samples));
  if (!built.ok()) return to_py(Error(std::move(built).error()));
  kxraster::Raster r = std::move(built).value();
  if (rotated) {
    r.set_geotransform({t[0], t[1], t[2], t[3], t[4], t[5]});
  } else {
    r.grid_stated = true;
    r.x_min = t[0];
    r.cell_size_x = t[1];
    r.cell_size_y = -t[5];
    r.y_min = t[3] + static_cast<double>(rows) * t[5];
  }
  return new_raster(RasterDataset{std::move(r), nodata.has_value(), gorvex::formats::RasterDriver::GTiff});
}

// --- writing ------------------------------------------------------------------

// The driver named by the user, checked before any pixel is touched.
bool check_driver(const std::optional<std::string>& driver) {
  if (!driver || gorvex::formats::from_name<gorvex::formats::RasterDriver>(*driver)) return true;
  raise_invalid_argument("unknown raster format '" + *driver + "'");
  return false;
}

GX_METHOD(Raster, write, "($self, path, driver=None, compress=None, tile_size=None, bigtiff=False, options=None)",
          "Writes the raster to a file.\n"
          "\n"
          "Args:\n"
          "    path: The output path; its extension chooses the format unless `driver` is given.\n"
          "    driver: A format name such as GTiff, COG or PNG.\n"
          "    compress: The compression, such as DEFLATE, LZW or ZSTD; for 8-bit GeoTIFF and COG\n"
          "        also JPEG (1 or 3 bands) and WEBP (3 or 4 bands); for .pmtiles and .mbtiles\n"
          "        outputs the tile image format (PNG, JPEG or WEBP).\n"
          "    tile_size: The tile size in pixels.\n"
          "    bigtiff: Write a BigTIFF.\n"
          "    options: Creation options of the format, as a dict of str to str; a name the format\n"
          "        does not take is refused (InvalidArgumentError naming the ones it takes). Tile archives\n"
          "        take NAME, DESCRIPTION, TYPE, TILE_FORMAT, MINZOOM, MAXZOOM, RESAMPLING,\n"
          "        ZOOM_LEVEL_STRATEGY (AUTO, LOWER, UPPER) and QUALITY; a 1 to 4 band Byte raster\n"
          "        is reprojected to EPSG:3857 and cut into 256 x 256 tiles.\n"
          "\n"
          "Returns:\n"
          "    None\n"
          "\n"
          "Raises:\n"
          GX_DOC_RAISES_OUTPUT
          GX_DOC_RAISES_UNWRITABLE
          "    InvalidArgumentError: An option has a value that cannot be used.\n"
          "    CRSError: A CRS cannot be parsed, or the coordinates cannot be transformed.\n"
          GX_DOC_RAISES_WRONG_TYPE) {
  ExclusiveBorrow hold(state(self).borrow);
  if (!hold.ok()) return nullptr;
  std::string path;
  std::optional<std::string> driver, compress;
  std::optional<uint32_t> tile_size;
  bool bigtiff = false;
  if (!args.get("path", path) || !args.get("driver", driver) || !args.get("compress", compress) ||
      !args.get("tile_size", tile_size) || !args.get("bigtiff", bigtiff))
    return nullptr;
  PyObject* options = args.object("options");
  if (options && !PyDict_Check(options)) {
    raise_wrong_type(options, "dict");
    add_processing_note("options");
    return nullptr;
  }
  if (!check_driver(driver)) return nullptr;
  return raster_write_method(state(self), path, driver, compress, tile_size, bigtiff, options);
}

GX_METHOD(Raster, to_bytes, "($self, filename=\"raster.tif\", driver=None, compress=None, tile_size=None)",
          "Encodes the raster in a file format, in memory.\n"
          "\n"
          "Args:\n"
          "    filename: A file name whose extension chooses the format (raster.tif by default).\n"
          "    driver: A format name, overriding the extension.\n"
          "    compress: The compression, as for `write`.\n"
          "    tile_size: The tile size in pixels for tiled formats.\n"
          "\n"
          "Returns:\n"
          "    bytes: The file (a zip archive for formats made of several files).\n"
          "\n"
          "Raises:\n"
          GX_DOC_RAISES_UNWRITABLE
          "    InvalidArgumentError: An option has a value that cannot be used.\n"
          GX_DOC_RAISES_WRONG_TYPE) {
  ExclusiveBorrow hold(state(self).borrow);
  if (!hold.ok()) return nullptr;
  std::string filename = "raster.tif";
  std::optional<std::string> driver, compress;
  std::optional<uint32_t> tile_size;
  if (!args.get("filename", filename) || !args.get("driver", driver) || !args.get("compress", compress) ||
      !args.get("tile_size", tile_size))
    return nullptr;
  if (!check_driver(driver)) return nullptr;
  return raster_to_bytes_method(state(self), filename, driver, compress, tile_size);
}

// --- properties -----------------------------------------------------------------

template <class F>
PyObject* with_header(PyObject* self, F&& f) {
  return guarded([&]() -> PyObject* {
    RasterState& st = state(self);
    SharedBorrow hold(st.borrow);
    if (!hold.ok()) return nullptr;
    std::shared_lock query(st.reading, std::try_to_lock);
    if (!query.owns_lock()) {
      AllowThreads released;  // on this thread: the lock is released here too
      query.lock();
    }
    return f(raster_header(st));
  });
}

PyObject* optional_str(const std::optional<std::string>& s) {
  if (!s) Py_RETURN_NONE;
  return new_str(*s);
}

#define GX_RASTER_GETTER(name, ...)                                                            \
  PyObject* get_##name(PyObject* self, void*) {                                                 \
    return with_header(self, [](const RasterHeader& h) -> PyObject* __VA_ARGS__);               \
  }

GX_RASTER_GETTER(width, { return PyLong_FromUnsignedLongLong(h.width); })
GX_RASTER_GETTER(height, { return PyLong_FromUnsignedLongLong(h.height); })
GX_RASTER_GETTER(count, { return PyLong_FromUnsignedLongLong(h.count); })
GX_RASTER_GETTER(shape, { return Py_BuildValue("(KKK)", (unsigned long long)h.count, (unsigned long long)h.height,
                                               (unsigned long long)h.width); })
GX_RASTER_GETTER(dtype, { return PyUnicode_FromString(h.data_type.name()); })
GX_RASTER_GETTER(nodata, {
  if (!h.nodata) Py_RETURN_NONE;
  return PyFloat_FromDouble(*h.nodata);
})
GX_RASTER_GETTER(nodatavals, {
  Ref out = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(h.count)));
  for (uint64_t b = 0; out && b < h.count; ++b) {
    const std::optional<double> v = h.band_nodata(b);
    PyObject* item = v ? PyFloat_FromDouble(*v) : Py_NewRef(Py_None);
    if (!item) return nullptr;
    PyTuple_SET_ITEM(out.get(), static_cast<Py_ssize_t>(b), item);
  }
  return out.release();
})
GX_RASTER_GETTER(mask_flags, {
  // Per band: where its validity comes from (the same for every band but
  // an alpha band, which is all valid itself, and bands with a nodata of
  // their own).
  Ref out = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(h.count)));
  const std::optional<size_t> alpha = h.alpha_band();
  const char* flag = h.mask_planes == 1 ? "per_dataset" : h.mask_planes > 1 ? "per_band" : h.nodata ? "nodata"
                     : alpha ? "per_dataset|alpha" : "all_valid";
  for (uint64_t b = 0; out && b < h.count; ++b) {
    const char* own = flag;
    if (h.mask_planes == 0 && b < h.bands.size() && h.bands[b].own_nodata)
      own = h.bands[b].nodata ? "nodata" : "all_valid";
    PyObject* item = PyUnicode_FromString(alpha && b == *alpha ? "all_valid" : own);
    if (!item) return nullptr;
    PyTuple_SET_ITEM(out.get(), static_cast<Py_ssize_t>(b), item);
  }
  return out.release();
})
GX_RASTER_GETTER(crs, { return optional_str(gorvex::drivers::common::crs_display(h.crs)); })
GX_RASTER_GETTER(crs_wkt, { return optional_str(gorvex::drivers::common::wkt_of(h.crs)); })
GX_RASTER_GETTER(transform, {
  const auto& g = h.geotransform;
  return Py_BuildValue("(dddddd)", g[0], g[1], g[2], g[3], g[4], g[5]);
})
GX_RASTER_GETTER(res, {
  const auto& g = h.geotransform;
  if (g[2] == 0 && g[4] == 0) return Py_BuildValue("(dd)", std::fabs(g[1]), std::fabs(g[5]));
  // A rotated grid: the lengths of a cell's sides.
  return Py_BuildValue("(dd)", std::hypot(g[1], g[4]), std::hypot(g[2], g[5]));
})
GX_RASTER_GETTER(bounds, {
  const auto b = gorvex::pixel::affine_bounds(h.geotransform, h.width, h.height);
  return Py_BuildValue("(dddd)", b[0], b[1], b[2], b[3]);
})
GX_RASTER_GETTER(driver, { return new_str(h.driver); })
GX_RASTER_GETTER(overviews, {
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const auto& [w, ht] : h.overviews) {
    Ref item = Ref::steal(Py_BuildValue("(KK)", (unsigned long long)w, (unsigned long long)ht));
    if (!item || PyList_Append(list.get(), item.get()) != 0) return nullptr;
  }
  return list.release();
})
GX_RASTER_GETTER(is_lazy, { return PyBool_FromLong(h.lazy); })
GX_RASTER_GETTER(scales, {
  Ref out = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(h.count)));
  for (uint64_t b = 0; out && b < h.count; ++b) {
    const double v = b < h.bands.size() ? h.bands[b].scale.value_or(1.0) : 1.0;
    PyObject* item = PyFloat_FromDouble(v);
    if (!item) return nullptr;
    PyTuple_SET_ITEM(out.get(), static_cast<Py_ssize_t>(b), item);
  }
  return out.release();
})
GX_RASTER_GETTER(offsets, {
  Ref out = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(h.count)));
  for (uint64_t b = 0; out && b < h.count; ++b) {
    const double v = b < h.bands.size() ? h.bands[b].offset.value_or(0.0) : 0.0;
    PyObject* item = PyFloat_FromDouble(v);
    if (!item) return nullptr;
    PyTuple_SET_ITEM(out.get(), static_cast<Py_ssize_t>(b), item);
  }
  return out.release();
})
GX_RASTER_GETTER(descriptions, {
  Ref out = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(h.count)));
  for (uint64_t b = 0; out && b < h.count; ++b) {
    PyObject* item = nullptr;
    if (b < h.bands.size() && !h.bands[b].description.empty()) {
      item = new_str(h.bands[b].description);
    } else {
      item = Py_None;
      Py_INCREF(item);
    }
    if (!item) return nullptr;
    PyTuple_SET_ITEM(out.get(), static_cast<Py_ssize_t>(b), item);
  }
  return out.release();
})
PyObject* items_dict(const kxraster::Metadata& items) {
  Ref d = Ref::steal(PyDict_New());
  if (!d) return nullptr;
  for (const auto& [k, v] : items) {
    Ref key = Ref::steal(new_str(k)), value = Ref::steal(new_str(v));
    if (!key || !value || PyDict_SetItem(d.get(), key.get(), value.get()) != 0) return nullptr;
  }
  return d.release();
}
GX_RASTER_GETTER(metadata, { return items_dict(h.metadata); })
GX_RASTER_GETTER(band_metadata, {
  Ref out = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(h.count)));
  for (uint64_t b = 0; out && b < h.count; ++b) {
    PyObject* item = items_dict(b < h.bands.size() ? h.bands[b].metadata : kxraster::Metadata{});
    if (!item) return nullptr;
    PyTuple_SET_ITEM(out.get(), static_cast<Py_ssize_t>(b), item);
  }
  return out.release();
})

#undef GX_RASTER_GETTER

PyObject* raster_repr(PyObject* self) {
  return with_header(self, [](const RasterHeader& h) -> PyObject* {
    const std::string text = "<gorvex.Raster " + std::to_string(h.count) + "x" + std::to_string(h.height) + "x" +
                             std::to_string(h.width) + " " + h.data_type.name() +
                             " crs=" + gorvex::drivers::common::crs_label(h.crs) + " driver=" + h.driver +
                             (h.lazy ? " lazy" : "") + ">";
    return new_str(text);
  });
}

PyGetSetDef g_getset[] = {
    {"width", get_width, nullptr, "The width in pixels.", nullptr},
    {"height", get_height, nullptr, "The height in pixels.", nullptr},
    {"count", get_count, nullptr, "The number of bands.", nullptr},
    {"shape", get_shape, nullptr, "The shape of the array `read()` returns: `(count, height, width)`.", nullptr},
    {"dtype", get_dtype, nullptr, "The pixel type, as a NumPy dtype name such as uint8 or float32.", nullptr},
    {"nodata", get_nodata, nullptr,
     "The nodata value (band 1's where bands differ), or `None` when the raster declares none.", nullptr},
    {"nodatavals", get_nodatavals, nullptr,
     "Each band's nodata value, or `None` for a band without (the bands of a VRT may differ).", nullptr},
    {"mask_flags", get_mask_flags, nullptr,
     "How each band's validity is stated: \"per_dataset\" (a mask of the dataset), \"per_band\"\n"
     "(a mask per band), \"nodata\" (its nodata value), \"per_dataset|alpha\" (the opacity of\n"
     "the alpha band of a Byte or UInt16 grey-alpha or RGBA raster; the alpha band itself is\n"
     "\"all_valid\") or \"all_valid\". `read_masks()` and `dataset_mask()` read it.", nullptr},
    {"crs", get_crs, nullptr,
     "The CRS: `EPSG:xxxx` when its EPSG code is known, otherwise its WKT, or `None`.", nullptr},
    {"crs_wkt", get_crs_wkt, nullptr, "The CRS as WKT, or `None` when it is unknown.", nullptr},
    {"transform", get_transform, nullptr,
     "The GDAL-style geotransform `(x_origin, pixel_width, 0, y_origin, 0, -pixel_height)`; terms 2\n"
     "and 4 are not zero for a rotated or sheared grid.", nullptr},
    {"res", get_res, nullptr,
     "The pixel size `(x_resolution, y_resolution)`, both positive (a rotated cell's side lengths).", nullptr},
    {"bounds", get_bounds, nullptr,
     "The extent `(min_x, min_y, max_x, max_y)` in CRS units (around all four corners of a rotated grid).",
     nullptr},
    {"driver", get_driver, nullptr, "The name of the format driver that read the raster, such as GTiff.", nullptr},
    {"overviews", get_overviews, nullptr,
     "The overview sizes `[(width, height), ...]`, largest first. Empty unless lazy.", nullptr},
    {"scales", get_scales, nullptr,
     "Each band's scale (1.0 when it has none): physical value = stored value x scale + offset.", nullptr},
    {"offsets", get_offsets, nullptr, "Each band's offset (0.0 when it has none).", nullptr},
    {"descriptions", get_descriptions, nullptr, "Each band's description, or `None`.", nullptr},
    {"metadata", get_metadata, nullptr, "The dataset's metadata items, as a dict of str.", nullptr},
    {"band_metadata", get_band_metadata, nullptr, "Each band's metadata items, a dict of str per band.", nullptr},
    {"is_lazy", get_is_lazy, nullptr, "Whether pixels are read on demand from the file, rather than held in memory.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef static_method(PyMethodDef def) {
  def.ml_flags |= METH_STATIC;
  return def;
}

PyMethodDef g_methods[] = {
    Raster_read_def_,  Raster_read_masks_def_, Raster_dataset_mask_def_, static_method(Raster_from_array_def_), Raster_write_def_, Raster_to_bytes_def_,
    Raster___array___def_, {nullptr, nullptr, 0, nullptr},
};

}  // namespace

RasterHeader raster_header(const RasterState& st) {
  if (const auto* lazy = std::get_if<LazyForm>(&st.form)) {
    const gorvex::lazy::LazyRaster& r = *lazy->raster;
    RasterHeader h;
    const auto size = r.level_size(std::nullopt);
    const auto gt = r.level_geo_transform(std::nullopt);
    if (size.ok()) {
      h.width = size->first;
      h.height = size->second;
    }
    if (gt.ok()) h.geotransform = gt.value();
    h.count = r.band_count();
    h.data_type = r.data_type();
    h.nodata = r.nodata();
    h.driver = std::string(gorvex::formats::name(r.driver()));
    h.crs = r.crs_info();
    h.overviews = r.overviews();
    h.lazy = true;
    h.metadata = r.metadata();
    h.bands = r.band_attributes();
    h.mask_planes = r.mask_planes();
    return h;
  }
  const RasterDataset& ds = *std::get<InMemoryRaster>(st.form).dataset;
  const kxraster::Raster& r = ds.raster;
  RasterHeader h;
  h.width = r.cols;
  h.height = r.rows;
  h.count = r.bands;
  h.data_type = r.data_type;
  if (ds.nodata_set) h.nodata = r.nodata;
  h.geotransform = r.geotransform();
  h.driver = std::string(gorvex::formats::name(ds.driver));
  h.crs = r.crs;
  h.metadata = r.metadata;
  h.bands = ds.band_attributes;
  h.mask_planes = ds.mask.planes;
  return h;
}

std::optional<double> RasterHeader::band_nodata(size_t band) const {
  if (band < bands.size() && bands[band].own_nodata) return bands[band].nodata;
  return nodata;
}

std::optional<size_t> RasterHeader::alpha_band() const {
  std::array<bool, 4> alpha{};
  const size_t known = std::min(alpha.size(), bands.size());
  for (size_t b = 0; b < known; ++b) alpha[b] = bands[b].alpha;
  return gorvex::alpha_band(count, data_type, nodata.has_value(), mask_planes,
                            std::span<const bool>(alpha.data(), known));
}

PyTypeObject* raster_type() {
  static const ClassSpec spec = [] {
    ClassSpec s = class_spec<RasterState>("gorvex.Raster", kRasterDoc);
    s.methods = g_methods;
    s.getset = g_getset;
    s.repr = raster_repr;
    return s;
  }();
  return class_type(g_raster_type, spec);
}

PyObject* new_raster(RasterDataset dataset) {
  PyTypeObject* type = raster_type();
  if (!type) return nullptr;
  return new_instance<RasterState>(type, std::move(dataset));
}

PyObject* new_raster(gorvex::lazy::LazyRaster raster) {
  PyTypeObject* type = raster_type();
  if (!type) return nullptr;
  if (const auto* held = raster.in_memory()) return new_instance<RasterState>(type, RasterForm(InMemoryRaster{*held}));
  return new_instance<RasterState>(
      type, RasterForm(LazyForm{std::make_unique<gorvex::lazy::LazyRaster>(std::move(raster))}));
}

PyObject* take_raster(const Args& args, std::string_view name, std::optional<ExclusiveBorrow>& hold) {
  PyTypeObject* type = raster_type();
  if (!type) return nullptr;
  PyObject* o = args.object(name);
  if (!o || !PyObject_TypeCheck(o, type)) {
    raise_wrong_type(o ? o : Py_None, "Raster");
    add_processing_note(name);
    return nullptr;
  }
  hold.emplace(state_of<RasterState>(o).borrow);
  if (!hold->ok()) {
    hold.reset();
    add_processing_note(name);
    return nullptr;
  }
  return o;
}

}  // namespace _gorvex
