#include "python/json.h"

#include "python/py_text.h"
#include "python/ref.h"

namespace _gorvex {

PyObject* json_loads(std::string_view text) {
  Ref json = Ref::steal(PyImport_ImportModule("json"));
  if (!json) return nullptr;
  Ref loads = Ref::steal(PyObject_GetAttrString(json.get(), "loads"));
  if (!loads) return nullptr;
  Ref s = Ref::steal(new_str(text));
  if (!s) return nullptr;
  return PyObject_CallOneArg(loads.get(), s.get());
}

}  // namespace _gorvex
