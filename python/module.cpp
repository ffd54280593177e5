// The extension module _gorvex: its entry point, its definition with one
// execution step, and the builder that fills a new module object.
//
// Nothing else happens at import: no thread is started, and no file,
// environment variable or other Python module (NumPy, json, gorvex.errors)
// is read. Each is imported by the call that first needs it.
#include <Python.h>

#include "core/version.h"
#include "python/arrow.h"
#include "python/binder.h"
#include "python/classes.h"
#include "python/module.h"
#include "python/raster.h"
#include "python/ref.h"
#include "python/vector.h"

namespace _gorvex {

bool _gorvex(PyObject* module) {
  Ref version = Ref::steal(PyUnicode_FromString(gorvex::kVersion));
  if (!version || PyObject_SetAttrString(module, "__version__", version.get()) != 0) return false;
  if (!add_class(module, raster_type()) || !add_class(module, layer_type()) ||
      !add_class(module, vector_dataset_type()) || !add_class(module, arrow_table_type()))
    return false;
  if (!add_function(module, arrow::from_arrow_def())) return false;
  if (!ops::register_members(module) || !terrain::register_members(module) ||
      !pointcloud::register_members(module))
    return false;
  return testing::register_members(module);
}

}  // namespace _gorvex

namespace {

int exec_module(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_BadArgument();
    return -1;
  }
  PyObject* ok = _gorvex::guarded([&]() -> PyObject* { return _gorvex::_gorvex(module) ? Py_None : nullptr; });
  return ok ? 0 : -1;
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT,
    "_gorvex",
    "",       // docstring
    0,        // no per-module state
    nullptr,  // no method table: the execution step adds every function
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__gorvex(void) { return PyModuleDef_Init(&g_module); }
