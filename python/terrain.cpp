// The terrain and calculator functions: dem, calc, proximity and sieve.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "core/lazy/lazy_raster.h"
#include "core/ops/calc/calc.h"
#include "core/ops/calc/row_source.h"
#include "core/ops/toolkit.h"
#include "core/formats.h"
#include "core/vfs.h"
#include "python/borrow.h"
#include "python/convert.h"
#include "python/dataset_io.h"
#include "python/doc_raises.h"
#include "python/raster.h"
#include "python/binder.h"
#include "python/classes.h"
#include "python/error_map.h"
#include "python/gil.h"
#include "python/module.h"
#include "python/op_inputs.h"
#include "python/ref.h"
#include "python/terrain_products.h"

namespace _gorvex {
namespace {

namespace calc_ns = gorvex::ops::calc;

// One calc input: its dataset (the header only when `rows` reads its samples
// chunk by chunk) and what keeps a lazy reader alive and exclusively ours.
struct CalcInputHold {
  std::string name;
  std::shared_ptr<const gorvex::RasterDataset> dataset;
  std::shared_ptr<gorvex::lazy::LazyRaster> owned;  // a local TIFF opened for this call
  std::shared_ptr<calc_ns::LazyRows> rows;
  std::shared_ptr<ExclusiveBorrow> hold;  // a lazy Raster object's
  PyObject* object = nullptr;             // that object (borrowed from the call's arguments)
  std::optional<std::string> path;        // the path it was read from
  std::optional<std::pair<dev_t, ino_t>> file;  // and the local file it names
};

// The local file a path names (through links), to know one file under two
// names or spellings.
std::optional<std::pair<dev_t, ino_t>> file_identity(const std::string& path) {
  const gorvex::vfs::Location loc = gorvex::vfs::Location::parse(path);
  const auto* local = loc.local();
  struct stat st {};
  if (!local || ::stat(local->path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

// A local GeoTIFF path or a lazy Raster object is read chunk by chunk, in place;
// other paths and in-memory Raster objects as input_raster_shared takes them.
bool open_calc_input(PyObject* value, CalcInputHold& in, const std::vector<CalcInputHold>& earlier) {
  PyTypeObject* type = raster_type();
  if (!type) return false;
  if (PyUnicode_Check(value)) {
    std::string path;
    if (!Convert<std::string>::from(value, path)) return false;
    // A file named twice (under two input names) is read once: the later
    // name shares the earlier one's dataset and row reader.
    in.path = path;
    in.file = file_identity(path);
    for (const CalcInputHold& e : earlier) {
      if (e.path && (in.file ? e.file == in.file : *e.path == path)) {
        in.dataset = e.dataset;
        in.owned = e.owned;
        in.rows = e.rows;
        return true;
      }
    }
    // Local files named as GeoTIFFs: the ones the whole read also takes as
    // plain TIFFs (no side files, no other driver).
    if (gorvex::vfs::Location::parse(path).is_local() &&
        gorvex::formats::for_extension<gorvex::formats::RasterDriver>(path) == gorvex::formats::RasterDriver::GTiff) {
      bool done = without_gil([&] {
        auto lazy = gorvex::lazy::LazyRaster::open_tiff(path);
        if (!lazy.ok() || !lazy.value()) return false;  // read whole below, with its own errors
        in.owned = std::make_shared<gorvex::lazy::LazyRaster>(std::move(*lazy.value()));
        auto src = calc_ns::LazyRows::of(*in.owned, [path] { return gorvex::lazy::LazyRaster::open_tiff(path); });
        if (!src) {
          in.owned.reset();
          return false;
        }
        in.rows = std::move(src->first);
        in.dataset = std::make_shared<const gorvex::RasterDataset>(std::move(src->second));
        return true;
      });
      if (done) return true;
    }
  } else if (PyObject_TypeCheck(value, type)) {
    // The same lazy object under two names shares one reader.
    for (const CalcInputHold& e : earlier) {
      if (e.object == value && e.rows) {
        in.dataset = e.dataset;
        in.rows = e.rows;
        return true;
      }
    }
    RasterState& state = state_of<RasterState>(value);
    if (auto* form = std::get_if<LazyForm>(&state.form)) {
      auto hold = std::make_shared<ExclusiveBorrow>(state.borrow);
      if (!hold->ok()) return false;
      auto src = without_gil([&] { return calc_ns::LazyRows::of(*form->raster); });
      if (src) {
        in.hold = std::move(hold);
        in.object = value;
        in.rows = std::move(src->first);
        in.dataset = std::make_shared<const gorvex::RasterDataset>(std::move(src->second));
        return true;
      }
    }
  }
  return ops::input_raster_shared(value, in.dataset);
}

GX_FUNCTION_VARKW(calc,
                  "(calc, dst=None, *, type=None, nodata=None, hide_nodata=False, extent=None, projwin=None, "
                  "all_bands=None, projection_check=False, format=None, compress=None, tile_size=None, "
                  "bigtiff=False, **inputs)",
                  "Evaluates band-math expressions over rasters, as GDAL's `gdal_calc.py` does; NumPy's\n"
                  "typing rules make the results match it.\n"
                  "\n"
                  "The inputs are keyword arguments, each a path or a Raster, named as the\n"
                  "expressions use them, with an optional band per input:\n"
                  "\n"
                  "    calc(\"(B.astype('float32') - A) / (B + A)\", A=red, B=nir, A_band=3, type=\"float32\")\n"
                  "\n"
                  "Integer inputs compute in their own type, as in NumPy: cast one operand to a\n"
                  "float type (`A.astype('float32')`, `float32(A)`) before a difference can go\n"
                  "negative, and give `type` for a float result.\n"
                  "\n"
                  "Args:\n"
                  "    calc: An expression in NumPy syntax, or a list of them (one per output band).\n"
                  "    dst: Also write the result to this path; a GeoTIFF or COG is written a block of\n"
                  "        rows at a time as they are computed.\n"
                  "    type: The output data type; by default the promotion of the inputs' types.\n"
                  "    nodata: The output nodata value, or \"none\" for none; by default the type's own.\n"
                  "    hide_nodata: Do not mask the pixels where an input is nodata.\n"
                  "    extent: ignore, fail, union or intersect: how inputs of different extents meet.\n"
                  "    projwin: An output window (ulx, uly, lrx, lry) on the first input's grid.\n"
                  "    all_bands: Evaluate once per band of this input.\n"
                  "    projection_check: Require the inputs to share one CRS.\n"
                  "    format, compress, tile_size, bigtiff: Output options for dst.\n"
                  "    **inputs: The input rasters by name, and <name>_band=N for their bands.\n"
                  "\n"
                  "Returns:\n"
                  "    Raster: The result, in memory; with a GeoTIFF or COG dst, that file read in place.\n"
                  "\n"
                  "Raises:\n"
                  GX_DOC_RAISES_INPUT
                  "    InvalidArgumentError: An option value that cannot be used; the message names it.\n"
                  "    InvalidArgumentError: Also an expression that cannot be parsed, or names an input\n"
                  "        that was not given.\n"
                  GX_DOC_RAISES_OUTPUT
                  GX_DOC_RAISES_UNWRITABLE
                  GX_DOC_RAISES_WRONG_TYPE) {
  std::optional<std::string> type, extent, all_bands;
  std::optional<std::array<double, 4>> projwin;
  bool hide_nodata = false, projection_check = false;
  ops::RasterOutput out;
  if (!args.get("dst", out.dst) || !args.get("type", type) || !args.get("hide_nodata", hide_nodata) ||
      !args.get("extent", extent) || !args.get("projwin", projwin) || !args.get("all_bands", all_bands) ||
      !args.get("projection_check", projection_check) || !args.get("format", out.format) ||
      !args.get("compress", out.compress) || !args.get("tile_size", out.tile_size) ||
      !args.get("bigtiff", out.bigtiff))
    return nullptr;
  calc_ns::CalcOptions options;
  options.hide_nodata = hide_nodata;
  options.projwin = projwin;
  options.all_bands = all_bands;
  options.projection_check = projection_check;

  // 1. The expressions.
  PyObject* calc_obj = args.object("calc");
  auto bad_calc = [] { return raise_invalid_argument("calc is an expression or a list of expressions"); };
  auto text_of = [](PyObject* o, std::string& s) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(o, &n);
    if (!p) {
      PyErr_Clear();
      return false;
    }
    s.assign(p, static_cast<size_t>(n));
    return true;
  };
  if (calc_obj && PyUnicode_Check(calc_obj)) {
    std::string s;
    if (!text_of(calc_obj, s)) return bad_calc();
    options.calc.push_back(std::move(s));
  } else if (calc_obj && PySequence_Check(calc_obj) && !PyBytes_Check(calc_obj) && !PyByteArray_Check(calc_obj)) {
    Ref seq = Ref::steal(PySequence_Fast(calc_obj, "calc"));
    if (!seq.get()) {
      PyErr_Clear();
      return bad_calc();
    }
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PySequence_Fast_GET_ITEM(seq.get(), i);
      std::string s;
      if (!PyUnicode_Check(item) || !text_of(item, s)) return bad_calc();
      options.calc.push_back(std::move(s));
    }
  } else {
    return bad_calc();
  }

  // 2. Inputs and <name>_band entries, in keyword order.
  using Named = CalcInputHold;
  std::vector<Named> inputs;
  std::vector<std::pair<std::string, size_t>> band_entries;
  PyObject* extra = args.extra_keywords();
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (extra && PyDict_Next(extra, &pos, &key, &value)) {
    std::string name;
    if (!text_of(key, name)) return raise_invalid_argument("input names must be text");
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, "_band") == 0 && PyIndex_Check(value)) {
      Ref index = Ref::steal(PyNumber_Index(value));
      if (!index.get()) return nullptr;
      int overflow = 0;
      const long long band = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
      if (band == -1 && PyErr_Occurred()) return nullptr;
      if (overflow == 0 && band >= 0) {
        band_entries.emplace_back(name.substr(0, name.size() - 5), static_cast<size_t>(band));
        continue;
      }
    }
    Named in;
    in.name = name;
    if (!open_calc_input(value, in, inputs)) return nullptr;
    inputs.push_back(std::move(in));
  }
  // 3-4.
  if (inputs.empty()) return raise_invalid_argument("no input: pass rasters as keyword arguments, such as A=\"a.tif\"");
  for (const auto& [name, band] : band_entries) {
    const bool known = std::any_of(inputs.begin(), inputs.end(), [&](const Named& in) { return in.name == name; });
    if (!known) return raise_invalid_argument("a band is given for " + name + ", which is not an input");
  }
  // 5. Single letters a-z, then A-Z, then every other name in call order.
  auto order_key = [](const std::string& n) {
    if (n.size() == 1 && n[0] >= 'a' && n[0] <= 'z') return n[0] - 'a';
    if (n.size() == 1 && n[0] >= 'A' && n[0] <= 'Z') return 26 + (n[0] - 'A');
    return 52;
  };
  std::stable_sort(inputs.begin(), inputs.end(),
                   [&](const Named& a, const Named& b) { return order_key(a.name) < order_key(b.name); });
  // 6. nodata: a number or the word none.
  if (PyObject* nd = args.object("nodata")) {
    const bool numeric = PyFloat_Check(nd) || PyLong_Check(nd) ||
                         (!PyUnicode_Check(nd) && Py_TYPE(nd)->tp_as_number &&
                          (Py_TYPE(nd)->tp_as_number->nb_float || Py_TYPE(nd)->tp_as_number->nb_index));
    std::string text;
    if (numeric) {
      const double v = PyFloat_AsDouble(nd);
      if (v == -1.0 && PyErr_Occurred()) return nullptr;
      options.nodata = {calc_ns::CalcNodata::Kind::Value, v};
    } else if (PyUnicode_Check(nd) && text_of(nd, text) && kxbase::ascii_iequals(text, "none")) {
      options.nodata.kind = calc_ns::CalcNodata::Kind::None;
    } else {
      return raise_invalid_argument("nodata is a number or 'none'");
    }
  }
  // 7.
  if (type) {
    auto t = gorvex::ops::parse_data_type(*type);
    if (!t.ok()) return to_py(std::move(t).error());
    options.type = t.value();
  }
  if (extent) {
    auto e = calc_ns::CalcExtent::parse(*extent);
    if (!e.ok()) return to_py(std::move(e).error());
    options.extent = e.value();
  }
  // 8-9.
  std::vector<calc_ns::CalcInput> list;
  list.reserve(inputs.size());
  for (const Named& in : inputs) {
    size_t band = 1;
    for (const auto& [name, b] : band_entries)
      if (name == in.name) band = b;
    list.push_back({in.name, in.dataset.get(), band, in.rows.get()});
  }
  if (out.dst) {
    // A GeoTIFF or COG output is written block by block as it is computed,
    // and the result is that file, read in place.
    gorvex::RasterWriteOptions write;
    if (!raster_write_options(out.format, out.compress, out.tile_size, out.bigtiff, write)) return nullptr;
    const std::string& dst = *out.dst;
    const auto driver = write.driver ? write.driver : gorvex::formats::for_extension<gorvex::formats::RasterDriver>(dst);
    const bool local = dst.find("://") == std::string::npos && !dst.starts_with("/vsi");
    if (local && (driver == gorvex::formats::RasterDriver::GTiff || driver == gorvex::formats::RasterDriver::COG)) {
      gorvex::Result<gorvex::lazy::LazyRaster> written = without_gil([&]() -> gorvex::Result<gorvex::lazy::LazyRaster> {
        KX_RETURN_IF_ERROR(calc_ns::calc_to_file(list, options, dst, write));
        return gorvex::lazy::LazyRaster::open(dst);
      });
      if (!written.ok()) return to_py(std::move(written).error());
      return new_raster(std::move(written).value());
    }
  }
  gorvex::Result<gorvex::RasterDataset> r = without_gil([&] { return calc_ns::calc(list, options); });
  if (!r.ok()) return to_py(std::move(r).error());
  return ops::finish_raster(std::move(r).value(), out);
}

}  // namespace

bool terrain::register_members(PyObject* module) {
  for (PyMethodDef* def : {dem_def(), &calc_def_, proximity_def(), sieve_def()}) {
    if (!add_function(module, def)) return false;
  }
  return true;
}

}  // namespace _gorvex
