#include "python/pointcloud_values.h"

#include <cstring>

#include "base/huge_pages.h"
#include "base/thread_pool.h"

#include "python/error_map.h"
#include "python/json.h"
#include "python/numpy_api.h"
#include "python/py_text.h"
#include "python/ref.h"

namespace _gorvex::pointcloud {

namespace {

namespace pc = gorvex::pointcloud;

int numpy_type(pc::ValueType t) {
  static constexpr int kTypes[] = {NPY_UINT8, NPY_INT8,   NPY_UINT16, NPY_INT16,   NPY_UINT32,
                                   NPY_INT32, NPY_UINT64, NPY_INT64,  NPY_FLOAT32, NPY_FLOAT64};
  return kTypes[static_cast<size_t>(t)];
}

void release_values(PyObject* capsule) {
  delete static_cast<pc::Values*>(PyCapsule_GetPointer(capsule, "gorvex.point_values"));
}

}  // namespace

bool read_options(const Args& args, bool with_copc, pc::PointReadOptions& out) {
  std::optional<Bytes> classes;
  std::optional<std::vector<std::string>> returns;
  if (!args.get("bounds", out.bounds) || !args.get("z_range", out.z_range) || !args.get("classes", classes) ||
      !args.get("returns", returns))
    return false;
  if (with_copc && (!args.get("max_level", out.max_level) || !args.get("resolution", out.resolution) ||
                    !args.get("max_points", out.max_points)))
    return false;
  if (classes) out.classes = std::move(classes->data);
  if (returns) {
    for (const std::string& text : *returns) {
      auto kind = pc::parse_return_kind(text);
      if (!kind.ok()) {
        to_py(std::move(kind).error());
        return false;
      }
      out.returns.push_back(kind.value());
    }
  }
  return true;
}

PyObject* values_to_numpy(pc::Values values) {
  if (!ensure_numpy()) return nullptr;
  const pc::ValueType type = values.type();
  auto* owned = new pc::Values(std::move(values));
  Ref capsule = Ref::steal(PyCapsule_New(owned, "gorvex.point_values", &release_values));
  if (!capsule) {
    delete owned;
    return nullptr;
  }
  npy_intp dims[1] = {static_cast<npy_intp>(owned->size())};
  // An empty vector may have no storage; NumPy needs a pointer all the same.
  static uint64_t empty_storage = 0;
  void* data = owned->size() ? owned->data() : &empty_storage;
  const int flags = NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED | (owned->size() ? NPY_ARRAY_WRITEABLE : 0);
  Ref arr = Ref::steal(PyArray_New(&PyArray_Type, 1, dims, numpy_type(type), nullptr, data, 0, flags, nullptr));
  if (!arr) return nullptr;
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(arr.get()), capsule.release()) != 0) return nullptr;
  return arr.release();
}

PyObject* dimension_to_numpy(const pc::Dimension& dim) {
  if (dim.has_scaling()) return values_to_numpy(pc::Values(dim.to_f64()));
  return values_to_numpy(dim.values);
}

std::vector<PyObject*> dimensions_to_numpy(std::span<const pc::Dimension> dims, bool& ok) {
  // Copying touches fresh memory page by page: the copies are cut into
  // pieces of a few megabytes spread over the workers, so that a few large
  // columns (x, y, z) do not leave the other workers idle. No Python object
  // is used inside.
  constexpr size_t kPiece = size_t{4} << 20;
  std::vector<pc::Values> copies(dims.size());
  struct Piece {
    size_t dim, begin, end;  // bytes
  };
  std::vector<Piece> pieces;
  std::vector<std::pair<uint8_t*, size_t>> fresh;
  for (size_t i = 0; i < dims.size(); ++i) {
    if (dims[i].has_scaling()) {
      pieces.push_back({i, 0, 0});  // converted whole by its task
      continue;
    }
    copies[i] = pc::Values::with_capacity(dims[i].values.type(), 0);
    copies[i].resize(dims[i].values.size());
    const size_t bytes = dims[i].values.size() * pc::value_width(dims[i].values.type());
    for (size_t b = 0; b < bytes; b += kPiece) pieces.push_back({i, b, std::min(bytes, b + kPiece)});
    fresh.push_back({static_cast<uint8_t*>(copies[i].data()), bytes});
  }
  // As huge pages where the kernel has them free for every copy: a fault
  // per 2 MiB instead of per 4 KiB.
  kxbase::advise_huge_pages_if_free(fresh);
  kxbase::global_pool().parallel_for(pieces.size(), [&](size_t k) {
    const Piece& p = pieces[k];
    if (dims[p.dim].has_scaling()) {
      copies[p.dim] = pc::Values(dims[p.dim].to_f64());
      return;
    }
    // Mapped in one call first: one page fault per 4 KiB cost more than the copy.
    kxbase::prefault_for_write(static_cast<uint8_t*>(copies[p.dim].data()) + p.begin, p.end - p.begin);
    std::memcpy(static_cast<uint8_t*>(copies[p.dim].data()) + p.begin,
                static_cast<const uint8_t*>(dims[p.dim].values.data()) + p.begin, p.end - p.begin);
  });
  std::vector<PyObject*> out;
  ok = true;
  for (pc::Values& v : copies) {
    PyObject* arr = values_to_numpy(std::move(v));
    if (!arr) {
      for (PyObject* o : out) Py_DECREF(o);
      out.clear();
      ok = false;
      return out;
    }
    out.push_back(arr);
  }
  return out;
}

std::optional<pc::Values> values_from_numpy(PyObject* object) {
  auto* arr = reinterpret_cast<PyArrayObject*>(object);
  PyArray_Descr* descr = PyArray_DESCR(arr);
  const char kind = descr->kind;
  const auto size = PyArray_ITEMSIZE(arr);
  std::optional<pc::ValueType> type;
  if (PyArray_ISNOTSWAPPED(arr)) {
    if (kind == 'b' && size == 1) type = pc::ValueType::U8;
    if (kind == 'u' || kind == 'i') {
      const bool s = kind == 'i';
      switch (size) {
        case 1: type = s ? pc::ValueType::I8 : pc::ValueType::U8; break;
        case 2: type = s ? pc::ValueType::I16 : pc::ValueType::U16; break;
        case 4: type = s ? pc::ValueType::I32 : pc::ValueType::U32; break;
        case 8: type = s ? pc::ValueType::I64 : pc::ValueType::U64; break;
        default: break;
      }
    }
    if (kind == 'f' && size == 4) type = pc::ValueType::F32;
    if (kind == 'f' && size == 8) type = pc::ValueType::F64;
  }
  if (!type) {
    Ref text = Ref::steal(PyObject_Str(reinterpret_cast<PyObject*>(descr)));
    std::string name = "?";
    if (text) str_utf8(text.get(), name);
    PyErr_Clear();
    raise_invalid_argument("unsupported array dtype " + name);
    return std::nullopt;
  }
  const size_t n = static_cast<size_t>(PyArray_SIZE(arr));
  pc::Values v = pc::Values::with_capacity(*type, n);
  v.resize(n);
  if (n) std::memcpy(v.data(), PyArray_DATA(arr), n * pc::value_width(*type));
  return v;
}

PyObject* crs_text(const gorvex::crs::SpatialRef& ref) {
  if (ref.epsg) return new_str("EPSG:" + std::to_string(*ref.epsg));
  if (auto wkt = ref.to_wkt()) return new_str(*wkt);
  Py_RETURN_NONE;
}

PyObject* to_python(const std::string& json) { return json_loads(json); }

}  // namespace _gorvex::pointcloud
