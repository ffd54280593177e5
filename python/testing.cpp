// Private helpers for the module's own tests. Their names start with "_" and
// they are not part of the public members.
//
//   _raise_error(kind, text, released=False)
//                                  raises the exception a core Error of that
//                                  variant maps to, mapped with the
//                                  interpreter lock released when asked
//   _numpy_zeros(n)                a NumPy array made through the lazily
//                                  imported C API
//   _release_gil_sleep(seconds, pool=False)
//                                  sleeps with the interpreter lock released
//                                  until done or cancelled (Ctrl-C)
//   _borrow_probe()                an object whose hold() method keeps a
//                                  shared or exclusive borrow while sleeping
//   _input_rasters(obj)            the names the shared raster input helper
//                                  gives the inputs
//   _input_layers(obj, names=None) the names of the layers the shared vector
//                                  input helper yields
//   _nodata_arg(obj=None)          the nodata keyword as the helper reads
//                                  it: None (automatic), "none" or a list
//   _library_open(path, driver)    the local file read by the raster or
//                                  vector library's reader of the driver's
//                                  format, whatever the core would choose,
//                                  so tests can set it beside the core's
//   _library_write_vector(obj, path, format)
//                                  writes one layer with the vector
//                                  library's writer of the format named
//                                  ("GML", "GPX", ...), which the core's own
//                                  writers otherwise hide
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/cancel.h"
#include "base/thread_pool.h"
#include "core/dataset.h"
#include "core/dataset_backends.h"
#include "core/drivers/jp2/jp2.h"
#include "core/cancelled.h"
#include "core/error.h"
#include "core/formats.h"
#include "python/binder.h"
#include "python/classes.h"
#include "python/error_map.h"
#include "python/gil.h"
#include "python/module.h"
#include "python/numpy_api.h"
#include "python/op_inputs.h"
#include "python/py_text.h"
#include "python/raster.h"
#include "python/vector.h"
#include "python/ref.h"
#include "vector_lib/registry/vector_registry.h"

namespace _gorvex {
namespace {

std::optional<gorvex::Error> make_error(const std::string& kind, const std::string& text) {
  using kxbase::IoError;
  using kxbase::IoErrorKind;
  if (kind == "not_found") return gorvex::Error(IoError::from_errno(ENOENT));
  if (kind == "io") return gorvex::Error(IoError(IoErrorKind::PermissionDenied, text));
  if (kind == "raster") return gorvex::Error(kxraster::RasterError::other(text));
  if (kind == "raster_not_built") return gorvex::Error(kxraster::RasterError::not_implemented(text));
  if (kind == "vector") return gorvex::Error(kxvector::GeoError::unknown_format(text));
  if (kind == "vector_not_built") return gorvex::Error(kxvector::GeoError::not_implemented(text));
  if (kind == "crs") return gorvex::Error::crs(text);
  if (kind == "http") return gorvex::Error::http(text);
  if (kind == "unsupported") return gorvex::Error::unsupported(text);
  if (kind == "invalid_argument") return gorvex::Error::invalid_argument(text);
  if (kind == "invalid_data") return gorvex::Error::invalid_data(text);
  return std::nullopt;
}

GX_FUNCTION(_raise_error, "(kind, text, released=False)",
            "Raises the exception for a core error of the given kind: not_found, io, raster,\n"
            "raster_not_built, vector, vector_not_built, crs, http, unsupported, invalid_argument\n"
            "or invalid_data.") {
  std::string kind, text;
  bool released = false;
  if (!args.get("kind", kind) || !args.get("text", text) || !args.get("released", released)) return nullptr;
  std::optional<gorvex::Error> e = make_error(kind, text);
  if (!e) {
    PyErr_Format(PyExc_ValueError, "unknown error kind '%s'", kind.c_str());
    return nullptr;
  }
  if (released) {
    // On this thread: to_py takes the interpreter lock for the caller's state.
    AllowThreads unlocked;
    return to_py(std::move(*e));
  }
  return to_py(std::move(*e));
}

GX_FUNCTION(_numpy_zeros, "(n)", "A float64 array of n zeros, made through NumPy's C API.") {
  uint32_t n = 0;
  if (!args.get("n", n)) return nullptr;
  if (!ensure_numpy()) return nullptr;
  npy_intp dims[1] = {static_cast<npy_intp>(n)};
  return PyArray_ZEROS(1, dims, NPY_FLOAT64, 0);
}

void sleep_for(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool check_seconds(double seconds) {
  if (seconds >= 0 && seconds <= 60) return true;
  PyErr_SetString(PyExc_ValueError, "seconds must be between 0 and 60");
  return false;
}

GX_FUNCTION(_release_gil_sleep, "(seconds, pool=False)",
            "Sleeps with the interpreter lock released, stopping early when cancelled: in one loop on\n"
            "the calling thread, or in 5 ms steps spread over the worker pool when `pool` is true.") {
  double seconds = 0;
  bool pool = false;
  if (!args.get("seconds", seconds) || !args.get("pool", pool) || !check_seconds(seconds)) return nullptr;
  const auto step = std::chrono::milliseconds(5);
  const auto steps = static_cast<size_t>(seconds * 1000 / 5);
  gorvex::Result<void> done = without_gil([&]() -> gorvex::Result<void> {
    if (pool) {
      // One step per pool thread at a time: the loop lasts about `seconds`.
      const size_t width = kxbase::global_pool().size();
      for (size_t i = 0; i < steps; ++i) {
        kxbase::global_pool().parallel_for(width, [&](size_t) { std::this_thread::sleep_for(step); });
      }
      return {};
    }
    for (size_t i = 0; i < steps; ++i) {
      if (kxbase::cancel_requested()) return kxbase::Err(gorvex::cancelled_error());
      std::this_thread::sleep_for(step);
    }
    return {};
  });
  if (!done.ok()) return to_py(std::move(done).error());
  Py_RETURN_NONE;
}

struct ProbeState {
  BorrowFlag borrow{"_BorrowProbe"};
};

PyObject* g_probe_type = nullptr;

GX_METHOD(_BorrowProbe, hold, "($self, seconds, exclusive=True, nested=None)",
          "Holds a borrow of the object for `seconds` with the interpreter lock released; with\n"
          "`nested` (True: exclusive, False: shared) it then takes a second borrow on the same thread.") {
  double seconds = 0;
  bool exclusive = true;
  std::optional<bool> nested;
  if (!args.get("seconds", seconds) || !args.get("exclusive", exclusive) || !args.get("nested", nested) ||
      !check_seconds(seconds))
    return nullptr;
  BorrowFlag& flag = state_of<ProbeState>(self).borrow;
  auto hold = [&]() -> bool {
    without_gil([&] { sleep_for(seconds); });
    if (!nested) return true;
    if (*nested) return ExclusiveBorrow(flag).ok();
    return SharedBorrow(flag).ok();
  };
  if (exclusive) {
    ExclusiveBorrow b(flag);
    if (!b.ok() || !hold()) return nullptr;
  } else {
    SharedBorrow b(flag);
    if (!b.ok() || !hold()) return nullptr;
  }
  Py_RETURN_NONE;
}

PyMethodDef g_probe_methods[] = {_BorrowProbe_hold_def_, {nullptr, nullptr, 0, nullptr}};

PyTypeObject* probe_type() {
  static const ClassSpec spec = [] {
    ClassSpec s = class_spec<ProbeState>("gorvex._BorrowProbe", "An object to test borrow flags with.");
    s.methods = g_probe_methods;
    return s;
  }();
  return class_type(g_probe_type, spec);
}

GX_FUNCTION(_borrow_probe, "()", "Makes a new borrow probe.") {
  PyTypeObject* type = probe_type();
  return type ? new_instance<ProbeState>(type) : nullptr;
}

PyObject* str_list(const std::vector<std::string>& names) {
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const std::string& n : names) {
    Ref item = Ref::steal(new_str(n));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

GX_FUNCTION(_input_rasters, "(obj)", "The names ops::input_rasters gives the inputs.") {
  std::vector<ops::NamedRaster> inputs;
  if (!ops::input_rasters(args.object("obj"), inputs)) return nullptr;
  std::vector<std::string> names;
  for (const auto& in : inputs) names.push_back(in.name);
  return str_list(names);
}

GX_FUNCTION(_input_layers, "(obj, names=None)", "The layer names ops::input_layers yields.") {
  std::optional<std::vector<std::string>> names;
  if (!args.get("names", names)) return nullptr;
  std::vector<kxvector::Layer> layers;
  if (!ops::input_layers(args.object("obj"), names, layers)) return nullptr;
  std::vector<std::string> out;
  for (const auto& l : layers) out.push_back(l.name);
  return str_list(out);
}

GX_FUNCTION(_nodata_arg, "(obj=None)", "The nodata keyword as ops::nodata_arg reads it.") {
  gorvex::ops::warp::Nodata n;
  if (!ops::nodata_arg(args.object("obj"), n)) return nullptr;
  using K = gorvex::ops::warp::Nodata::Kind;
  if (n.kind == K::Auto) Py_RETURN_NONE;
  if (n.kind == K::None) return PyUnicode_FromString("none");
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (double v : n.values) {
    Ref item = Ref::steal(PyFloat_FromDouble(v));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

GX_FUNCTION(_write_jp2_library, "(raster, path)",
            "Writes a raster (or the raster at a path) through the JPEG 2000 codec library's writer.") {
  std::string path;
  if (!args.get("path", path)) return nullptr;
  gorvex::RasterDataset ds;
  if (!ops::input_raster(args.object("raster"), ds)) return nullptr;
  gorvex::Result<void> r = without_gil([&] { return gorvex::drivers::jp2::write_with_library(ds.raster, path); });
  if (!r.ok()) return to_py(std::move(r).error());
  Py_RETURN_NONE;
}

GX_FUNCTION(_library_open, "(path, driver)", "The file read by the library's reader of the driver's format.") {
  std::string path, driver;
  if (!args.get("path", path) || !args.get("driver", driver)) return nullptr;
  if (const auto v = gorvex::formats::from_name<gorvex::formats::VectorDriver>(driver)) {
    const auto format = gorvex::formats::to_kx(*v);
    if (!format) return to_py(gorvex::Error::invalid_argument("the library reads no " + driver + " files"));
    auto r = without_gil([&] { return gorvex::dataset::read_vector_with_library(path, *format); });
    if (!r.ok()) return to_py(std::move(r).error());
    return new_vector_dataset(std::move(r).value());
  }
  const auto d = gorvex::formats::from_name<gorvex::formats::RasterDriver>(driver);
  if (!d) return to_py(gorvex::Error::invalid_argument("no driver named " + driver));
  auto r = without_gil([&] { return gorvex::dataset::read_raster_with_library(path, gorvex::formats::to_kx(*d)); });
  if (!r.ok()) return to_py(std::move(r).error());
  return new_raster(std::move(r).value());
}

GX_FUNCTION(_library_write_vector, "(obj, path, format)",
            "Writes the one layer of obj with the vector library's writer of the named format.") {
  std::string path, format;
  if (!args.get("path", path) || !args.get("format", format)) return nullptr;
  std::optional<kxvector::VectorFormat> chosen;
  for (uint8_t i = 0; i <= static_cast<uint8_t>(kxvector::VectorFormat::Shapefile); ++i) {
    const auto f = static_cast<kxvector::VectorFormat>(i);
    if (kxvector::vector_format::name(f) == format) chosen = f;
  }
  if (!chosen) {
    PyErr_Format(PyExc_ValueError, "unknown vector library format '%s'", format.c_str());
    return nullptr;
  }
  std::vector<kxvector::Layer> layers;
  if (!ops::input_layers(args.object("obj"), std::nullopt, layers)) return nullptr;
  if (layers.size() != 1) {
    PyErr_SetString(PyExc_ValueError, "exactly one layer is written");
    return nullptr;
  }
  gorvex::Result<void> r = without_gil([&] { return gorvex::backends::library_write_vector(*chosen, layers[0], path); });
  if (!r.ok()) return to_py(std::move(r).error());
  Py_RETURN_NONE;
}

}  // namespace

bool testing::register_members(PyObject* module) {
  for (PyMethodDef* def : {&_raise_error_def_, &_release_gil_sleep_def_, &_borrow_probe_def_, &_numpy_zeros_def_,
                           &_input_rasters_def_, &_input_layers_def_, &_nodata_arg_def_, &_library_open_def_,
                           &_library_write_vector_def_, &_write_jp2_library_def_}) {
    if (!add_function(module, def)) return false;
  }
  return true;
}

}  // namespace _gorvex
