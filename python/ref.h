// Ref: an owning reference to a Python object.
//
// Holds one strong reference and drops it on destruction, so early returns on
// error paths never leak. Every use happens with the interpreter lock held.
#pragma once

#include <Python.h>

#include <utility>

namespace _gorvex {

class Ref {
 public:
  Ref() = default;
  // Takes over a new (owned) reference; nullptr is allowed.
  static Ref steal(PyObject* o) { return Ref(o); }
  // Adds a reference to a borrowed one.
  static Ref borrow(PyObject* o) {
    Py_XINCREF(o);
    return Ref(o);
  }

  Ref(const Ref& o) : p_(o.p_) { Py_XINCREF(p_); }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands the reference to the caller (for returning to the interpreter).
  PyObject* release() { return std::exchange(p_, nullptr); }

 private:
  explicit Ref(PyObject* o) : p_(o) {}
  PyObject* p_ = nullptr;
};

// The attribute, or an empty Ref when the object has none; false with the
// exception set when the lookup fails otherwise (a property that raises
// something other than AttributeError).
inline bool optional_attr(PyObject* obj, const char* name, Ref& out) {
  out = Ref::steal(PyObject_GetAttrString(obj, name));
  if (out) return true;
  if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    return true;
  }
  return false;
}

}  // namespace _gorvex
