#include "python/transform_points.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <memory>
#include <new>
#include <string>

#include "base/thread_pool.h"
#include "core/crs/def_new.h"
#include "core/crs/spatial_ref.h"
#include "core/crs/transformer.h"
#include "core/crs/user_crs_cache.h"
#include "python/binder.h"
#include "python/doc_raises.h"
#include "python/error_map.h"
#include "python/gil.h"
#include "python/numpy_api.h"
#include "python/ref.h"

namespace _gorvex {
namespace {

// Doubles without a zero fill: every element is written before it is read,
// and the first writes happen on the worker threads, which also share the
// page faults of fresh memory.
struct Doubles {
  std::unique_ptr<double[]> data;
  size_t size = 0;

  void allocate(size_t n) {
    data.reset(n ? new double[n] : nullptr);
    size = n;
  }
  std::span<double> span() { return {data.get(), size}; }
};

// Copies n doubles in parallel chunks (memory bound; one thread cannot
// saturate the bus).
void parallel_copy(double* dst, const double* src, size_t n) {
  constexpr size_t kChunk = size_t{1} << 18;
  const size_t chunks = (n + kChunk - 1) / kChunk;
  if (chunks <= 1) {
    if (n) std::memcpy(dst, src, n * sizeof(double));
    return;
  }
  kxbase::global_pool().parallel_for(chunks, [&](size_t c) {
    const size_t begin = c * kChunk, len = std::min(kChunk, n - begin);
    std::memcpy(dst + begin, src + begin, len * sizeof(double));
  });
}

// The value as a flat float64 copy: numpy.ascontiguousarray(value, "float64")
// then ravel(), their errors raised as they are. False with the exception set.
// The copy keeps the transformation away from the caller's buffer, which
// another thread could change or free while the lock is released.
bool flat_doubles(PyObject* numpy, PyObject* value, Doubles& out) {
  // A C-contiguous float64 ndarray is what those calls would hand back
  // unchanged (a view of the same values); its values are copied directly,
  // saving four Python calls on every small call.
  if (PyArray_CheckExact(value)) {
    auto* a = reinterpret_cast<PyArrayObject*>(value);
    if (PyArray_TYPE(a) == NPY_DOUBLE && PyArray_IS_C_CONTIGUOUS(a) && PyArray_ISALIGNED(a) &&
        PyArray_ISNOTSWAPPED(a)) {
      const size_t n = static_cast<size_t>(PyArray_SIZE(a));
      out.allocate(n);
      parallel_copy(out.data.get(), static_cast<const double*>(PyArray_DATA(a)), n);
      return true;
    }
  }
  Ref contiguous = Ref::steal(PyObject_CallMethod(numpy, "ascontiguousarray", "Os", value, "float64"));
  if (!contiguous) return false;
  Ref flat = Ref::steal(PyObject_CallMethod(contiguous.get(), "ravel", nullptr));
  if (!flat) return false;
  // ravel() of a C-contiguous float64 array is one; anything else is
  // converted once more rather than read wrongly.
  Ref arr = Ref::steal(PyArray_FROM_OTF(flat.get(), NPY_DOUBLE, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED));
  if (!arr) return false;
  auto* a = reinterpret_cast<PyArrayObject*>(arr.get());
  const size_t n = static_cast<size_t>(PyArray_SIZE(a));
  out.allocate(n);
  parallel_copy(out.data.get(), static_cast<const double*>(PyArray_DATA(a)), n);
  return true;
}

void release_doubles(PyObject* capsule) {
  delete static_cast<Doubles*>(PyCapsule_GetPointer(capsule, "gorvex.points"));
}

// A new one-dimensional float64 array that takes over the values without
// copying them.
PyObject* to_array(Doubles&& values) {
  auto owner = std::make_unique<Doubles>(std::move(values));
  npy_intp dims[1] = {static_cast<npy_intp>(owner->size)};
  void* data = owner->data.get();
  Ref capsule = Ref::steal(PyCapsule_New(owner.get(), "gorvex.points", &release_doubles));
  if (!capsule) return nullptr;
  owner.release();
  Ref arr = Ref::steal(PyArray_New(&PyArray_Type, 1, dims, NPY_DOUBLE, nullptr, data, 0,
                                   NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_WRITEABLE, nullptr));
  if (!arr) return nullptr;
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(arr.get()), capsule.release()) != 0) return nullptr;
  return arr.release();
}

// The transformer between two built CRSs. The last pair a thread asked for
// is kept with its transformer (the kept CRSs hold their addresses), since
// callers mostly repeat one pair call after call.
gorvex::Result<std::shared_ptr<const gorvex::crs::Transformer>> transformer_of(
    const std::shared_ptr<const gorvex::crs::UserCrs>& src, const std::shared_ptr<const gorvex::crs::UserCrs>& dst) {
  struct Last {
    std::shared_ptr<const gorvex::crs::UserCrs> src, dst;
    std::shared_ptr<const gorvex::crs::Transformer> transformer;
  };
  thread_local Last last;
  if (last.transformer && last.src == src && last.dst == dst) return last.transformer;
  if (!src->def || !dst->def) {
    KX_ASSIGN_OR_RETURN(gorvex::crs::Transformer t, gorvex::crs::Transformer::make(src->ref, dst->ref));
    return std::make_shared<const gorvex::crs::Transformer>(std::move(t));  // def_of's error above, in practice
  }
  // Built definitions skip Transformer::make's check of CRSs that have no
  // horizontal coordinates (geocentric, vertical): made here instead.
  if (!src->ref.same_as(dst->ref))
    for (const gorvex::crs::SpatialRef* ref : {&src->ref, &dst->ref})
      if (const char* reason = gorvex::crs::no_plane_reason(*ref)) return kxbase::Err(gorvex::Error::crs(reason));
  auto t = std::make_shared<const gorvex::crs::Transformer>(
      gorvex::crs::Transformer::make(src->ref, *src->def, dst->ref, *dst->def));
  last = Last{src, dst, t};
  return t;
}

PyObject* transform_arrays(Args& args);

GX_FUNCTION(transform_points, "(xs, ys, src_crs, dst_crs)",
            "Transforms coordinates from one CRS to another.\n"
            "\n"
            "`xs` and `ys` are anything NumPy turns into float64 arrays (any shape, flattened in\n"
            "C order); x is the easting or longitude, y the northing or latitude, in each CRS's\n"
            "own units. The CRSs are EPSG codes, URNs, PROJ strings, WKT, PROJJSON or the path\n"
            "of a file holding one. Each point is transformed on its own: one with a NaN\n"
            "coordinate gives (nan, nan), one that cannot be transformed gives (inf, inf).\n"
            "\n"
            "Args:\n"
            "    xs, ys: The coordinates (see above).\n"
            "    src_crs: The CRS of the input coordinates.\n"
            "    dst_crs: The CRS to transform them into.\n"
            "\n"
            "Returns:\n"
            "    tuple[numpy.ndarray, numpy.ndarray]: The x and y arrays (float64).\n"
            "\n"
            "Raises:\n"
            "    CRSError: A CRS cannot be parsed, or a point cannot be transformed.\n"
            "    InvalidArgumentError: `xs` and `ys` differ in length.\n"
            GX_DOC_RAISES_WRONG_TYPE) {
  // The arrays are the caller's: memory running out for them (or for the
  // results as large) is MemoryError, not a fault of the data.
  try {
    return transform_arrays(args);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

PyObject* transform_arrays(Args& args) {
  Ref numpy = Ref::steal(PyImport_ImportModule("numpy"));
  if (!numpy) return nullptr;
  if (!ensure_numpy()) return nullptr;

  PyObject* xs_obj = args.object("xs");
  PyObject* ys_obj = args.object("ys");
  Doubles xs, ys;
  if (!flat_doubles(numpy.get(), xs_obj, xs)) return nullptr;
  if (!flat_doubles(numpy.get(), ys_obj, ys)) return nullptr;
  if (xs.size != ys.size)
    return raise_invalid_argument("xs and ys differ in length (" + std::to_string(xs.size) + " and " +
                                  std::to_string(ys.size) + ")");

  std::string src_text, dst_text;
  if (!args.get("src_crs", src_text) || !args.get("dst_crs", dst_text)) return nullptr;
  // Built once per text and kept: a caller transforming a few points per
  // call would otherwise spend most of each call parsing the two texts.
  auto src = gorvex::crs::user_crs(src_text);
  if (!src.ok()) return to_py(std::move(src).error());
  auto dst = gorvex::crs::user_crs(dst_text);
  if (!dst.ok()) return to_py(std::move(dst).error());

  Doubles out_x, out_y;
  gorvex::Result<void> done = without_gil([&]() -> gorvex::Result<void> {
    KX_ASSIGN_OR_RETURN(std::shared_ptr<const gorvex::crs::Transformer> t,
                        transformer_of(src.value(), dst.value()));
    out_x.allocate(xs.size);
    out_y.allocate(ys.size);
    t->transform_each(xs.span(), ys.span(), out_x.span(), out_y.span());
    return {};
  });
  if (!done.ok()) return to_py(std::move(done).error());

  Ref ax = Ref::steal(to_array(std::move(out_x)));
  if (!ax) return nullptr;
  Ref ay = Ref::steal(to_array(std::move(out_y)));
  if (!ay) return nullptr;
  return PyTuple_Pack(2, ax.get(), ay.get());
}

}  // namespace

PyMethodDef* ops::transform_points_def() { return &transform_points_def_; }

PyObject* ops::transform_points(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return transform_points_entry_(module, args, nargs, kwnames);
}

}  // namespace _gorvex
