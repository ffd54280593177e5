// The frame shared by the module's classes.
//
// An instance is `Instance<State>`: the Python object header followed by a
// C++ State (which owns the core value and the borrow flag). Each class has
// one process-wide type object, made on first use from a ClassSpec and never
// freed: a heap type named "gorvex.<Class>", with cyclic-GC support and no
// constructor callable from Python.
#pragma once

#include <Python.h>

#include <new>
#include <utility>
#include <vector>

#include "python/borrow.h"

namespace _gorvex {

template <class State>
struct Instance {
  PyObject ob_base;
  State state;
};

template <class State>
State& state_of(PyObject* self) {
  return reinterpret_cast<Instance<State>*>(self)->state;
}

// What a class contributes; the frame adds allocation, deallocation and GC.
struct ClassSpec {
  const char* name;  // "gorvex.Raster": module "gorvex", qualified name "Raster"
  const char* doc;
  int basicsize;
  destructor dealloc;
  traverseproc traverse;
  inquiry clear;
  const PyMethodDef* methods = nullptr;  // terminated by a zeroed entry, or nullptr
  const PyGetSetDef* getset = nullptr;   // terminated by a zeroed entry, or nullptr
  reprfunc repr = nullptr;
  std::vector<PyType_Slot> extra_slots{};  // further slots (sequence, mapping, ...)
};

// The type object of a class, made from `spec` on first use and kept in
// `cache` for the life of the process. Returns a borrowed reference, or
// nullptr with a Python exception set.
PyTypeObject* class_type(PyObject*& cache, const ClassSpec& spec);

// Sets the class as the module attribute of its unqualified name.
bool add_class(PyObject* module, PyTypeObject* type);

// Allocates an instance of `type` and constructs its State from `args`.
// Returns a new reference, or nullptr with a Python exception set.
template <class State, class... A>
PyObject* new_instance(PyTypeObject* type, A&&... args) {
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  try {
    new (&state_of<State>(self)) State(std::forward<A>(args)...);
  } catch (...) {
    // The state was never built: free the memory without running its
    // destructor, then let the caller's guard report the failure.
    PyObject_GC_UnTrack(self);
    type->tp_free(self);
    Py_DECREF(type);
    throw;
  }
  return self;
}

// Generic slots for Instance<State>. State may define
//   int traverse(visitproc, void*) and void clear()
// when it holds Python references; most hold only core values.
template <class State>
void dealloc_instance(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  state_of<State>(self).~State();
  type->tp_free(self);
  Py_DECREF(type);
}

template <class State>
int traverse_instance(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if constexpr (requires(State& s) { s.traverse(visit, arg); }) {
    return state_of<State>(self).traverse(visit, arg);
  }
  return 0;
}

template <class State>
int clear_instance(PyObject* self) {
  if constexpr (requires(State& s) { s.clear(); }) {
    state_of<State>(self).clear();
  }
  return 0;
}

template <class State>
ClassSpec class_spec(const char* name, const char* doc) {
  return ClassSpec{name,
                   doc,
                   static_cast<int>(sizeof(Instance<State>)),
                   &dealloc_instance<State>,
                   &traverse_instance<State>,
                   &clear_instance<State>};
}

}  // namespace _gorvex
