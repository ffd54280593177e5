#include "python/py_text.h"

#include "python/ref.h"

namespace _gorvex {

std::string type_name(PyObject* o) {
#if PY_VERSION_HEX >= 0x030B0000
  Ref name = Ref::steal(PyType_GetName(Py_TYPE(o)));
  const char* s = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
  if (s) return s;
  PyErr_Clear();
#endif
  std::string_view full = Py_TYPE(o)->tp_name;
  size_t dot = full.rfind('.');
  return std::string(dot == std::string_view::npos ? full : full.substr(dot + 1));
}

PyObject* new_str(std::string_view s) {
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

bool str_utf8(PyObject* s, std::string& out) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(s, &n);
  if (!p) return false;
  out.assign(p, static_cast<size_t>(n));
  return true;
}

}  // namespace _gorvex
