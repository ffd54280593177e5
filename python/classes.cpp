#include "python/classes.h"

#include <cstring>

#include "python/ref.h"

namespace _gorvex {

PyTypeObject* class_type(PyObject*& cache, const ClassSpec& spec) {
  if (cache) return reinterpret_cast<PyTypeObject*>(cache);
  std::vector<PyType_Slot> slots = {
      {Py_tp_doc, const_cast<char*>(spec.doc)},
      {Py_tp_dealloc, reinterpret_cast<void*>(spec.dealloc)},
      {Py_tp_traverse, reinterpret_cast<void*>(spec.traverse)},
      {Py_tp_clear, reinterpret_cast<void*>(spec.clear)},
  };
  if (spec.methods) slots.push_back({Py_tp_methods, const_cast<PyMethodDef*>(spec.methods)});
  if (spec.getset) slots.push_back({Py_tp_getset, const_cast<PyGetSetDef*>(spec.getset)});
  if (spec.repr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(spec.repr)});
  for (const PyType_Slot& s : spec.extra_slots) slots.push_back(s);
  slots.push_back({0, nullptr});

  unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
#ifdef Py_TPFLAGS_DISALLOW_INSTANTIATION
  flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
#endif
  PyType_Spec type_spec = {spec.name, spec.basicsize, 0, flags, slots.data()};
  PyObject* type = PyType_FromSpec(&type_spec);
  if (!type) return nullptr;
#ifndef Py_TPFLAGS_DISALLOW_INSTANTIATION
  reinterpret_cast<PyTypeObject*>(type)->tp_new = nullptr;
#endif
  // Making the type may run Python code that lets another thread in; if that
  // thread made the type first, keep its object so there is only one.
  if (cache) {
    Py_DECREF(type);
    return reinterpret_cast<PyTypeObject*>(cache);
  }
  cache = type;
  return reinterpret_cast<PyTypeObject*>(type);
}

bool add_class(PyObject* module, PyTypeObject* type) {
  if (!type) return false;
  const char* name = std::strrchr(type->tp_name, '.');
  name = name ? name + 1 : type->tp_name;
  return PyObject_SetAttrString(module, name, reinterpret_cast<PyObject*>(type)) == 0;
}

}  // namespace _gorvex
