#include "python/binder.h"
#include "python/error_map.h"

#include <cstring>

#include "python/py_text.h"

namespace _gorvex {

// ---------------------------------------------------------------------------
// Signature

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits a parameter list at the commas outside quotes and brackets.
std::vector<std::string_view> split_params(std::string_view s) {
  std::vector<std::string_view> out;
  int depth = 0;
  char quote = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  std::string_view last = trim(s.substr(start));
  if (!last.empty()) out.push_back(last);
  return out;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool ok = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Signature::Signature(const char* qualname, const char* text_signature) : qualname_(qualname) {
  std::string_view s = trim(text_signature);
  if (s.size() < 2 || s.front() != '(' || s.back() != ')') {
    valid_ = false;
    return;
  }
  bool keyword_only = false;
  bool seen_default = false;
  std::vector<std::string_view> parts = split_params(s.substr(1, s.size() - 2));
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view p = parts[i];
    if (i == 0 && p == "$self") continue;
    if (p == "*") {
      if (keyword_only) valid_ = false;
      keyword_only = true;
      continue;
    }
    if (p.substr(0, 2) == "**") {
      if (var_keywords_ || i + 1 != parts.size() || !is_identifier(p.substr(2))) valid_ = false;
      var_keywords_ = true;
      continue;
    }
    Param param;
    size_t eq = p.find('=');
    param.name = std::string(trim(p.substr(0, eq)));
    if (eq != std::string_view::npos) {
      param.def = trim(p.substr(eq + 1)) == "None" ? Param::Default::None : Param::Default::Value;
    }
    param.keyword_only = keyword_only;
    if (!is_identifier(param.name) || index_of(param.name) >= 0) valid_ = false;
    // As in Python: a required positional parameter cannot follow one with a default.
    if (!keyword_only) {
      if (param.def != Param::Default::Required) seen_default = true;
      else if (seen_default) valid_ = false;
      ++n_positional_;
    }
    params_.push_back(std::move(param));
  }
}

int Signature::index_of(std::string_view name) const {
  for (size_t i = 0; i < params_.size(); ++i) {
    if (params_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Messages

bool raise_wrong_type(PyObject* o, const char* expected) {
  if (o == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
  } else {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", type_name(o).c_str(), expected);
  }
  return false;
}

bool raise_str_as_sequence() {
  PyErr_SetString(PyExc_TypeError, "a str cannot be taken as a sequence");
  return false;
}

void add_processing_note(std::string_view name) {
#if PY_VERSION_HEX >= 0x030B0000
  std::string note = "while processing '" + std::string(name) + "'";
#if PY_VERSION_HEX >= 0x030C0000
  PyObject* exc = PyErr_GetRaisedException();
  if (!exc) return;
  Ref r = Ref::steal(PyObject_CallMethod(exc, "add_note", "s", note.c_str()));
  if (!r) PyErr_Clear();
  PyErr_SetRaisedException(exc);
#else
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (!type) return;
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb && value) PyException_SetTraceback(value, tb);
  if (value) {
    Ref r = Ref::steal(PyObject_CallMethod(value, "add_note", "s", note.c_str()));
    if (!r) PyErr_Clear();
  }
  PyErr_Restore(type, value, tb);
#endif
#else
  (void)name;
#endif
}

// ---------------------------------------------------------------------------
// Binding

namespace {

// 'a'; 'a' and 'b'; 'a', 'b', and 'c' (the interpreter's own joining).
std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() == 2) out += " and ";
      else if (i + 1 == names.size()) out += ", and ";
      else out += ", ";
    }
    out += "'" + names[i] + "'";
  }
  return out;
}

}  // namespace

bool Args::bind_keyword(PyObject* key, PyObject* value, size_t nargs) {
  if (!PyUnicode_Check(key)) {
    PyErr_SetString(PyExc_TypeError, "keywords must be strings");
    return false;
  }
  Py_ssize_t len = 0;
  const char* k = PyUnicode_AsUTF8AndSize(key, &len);
  if (!k) return false;
  int idx = sig_->index_of(std::string_view(k, static_cast<size_t>(len)));
  if (idx < 0) {
    if (sig_->has_var_keywords()) {
      if (!extra_) extra_ = Ref::steal(PyDict_New());
      return extra_ && PyDict_SetItem(extra_.get(), key, value) == 0;
    }
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig_->qualname().c_str(), key);
    return false;
  }
  if (values_[static_cast<size_t>(idx)] != nullptr) {
    PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", sig_->qualname().c_str(), key);
    return false;
  }
  values_[static_cast<size_t>(idx)] = value;
  (void)nargs;
  return true;
}

bool Args::finish(size_t nargs) {
  const std::vector<Param>& params = sig_->params();
  const size_t np = sig_->positional_count();
  const char* qn = sig_->qualname().c_str();

  if (nargs > np) {
    size_t defcount = 0, kwonly_given = 0;
    for (size_t i = 0; i < params.size(); ++i) {
      if (i < np && params[i].def != Param::Default::Required) ++defcount;
      if (i >= np && values_[i] != nullptr) ++kwonly_given;
    }
    std::string range;
    bool plural;
    if (defcount > 0) {
      range = "from " + std::to_string(np - defcount) + " to " + std::to_string(np);
      plural = true;
    } else {
      range = std::to_string(np);
      plural = np != 1;
    }
    std::string kwonly;
    if (kwonly_given > 0) {
      kwonly = std::string(" positional argument") + (nargs != 1 ? "s" : "") + " (and " +
               std::to_string(kwonly_given) + " keyword-only argument" + (kwonly_given != 1 ? "s" : "") + ")";
    }
    PyErr_Format(PyExc_TypeError, "%s() takes %s positional argument%s but %zu%s %s given", qn, range.c_str(),
                 plural ? "s" : "", nargs, kwonly.c_str(), nargs == 1 && kwonly_given == 0 ? "was" : "were");
    return false;
  }

  for (int pass = 0; pass < 2; ++pass) {
    const bool kwonly = pass == 1;
    std::vector<std::string> missing;
    for (size_t i = 0; i < params.size(); ++i) {
      if (params[i].keyword_only == kwonly && params[i].def == Param::Default::Required && values_[i] == nullptr)
        missing.push_back(params[i].name);
    }
    if (!missing.empty()) {
      PyErr_Format(PyExc_TypeError, "%s() missing %zu required %s argument%s: %s", qn, missing.size(),
                   kwonly ? "keyword-only" : "positional", missing.size() == 1 ? "" : "s",
                   join_names(missing).c_str());
      return false;
    }
  }

  // An explicit None for a None default is the same as leaving it out.
  for (size_t i = 0; i < params.size(); ++i) {
    if (params[i].def == Param::Default::None && values_[i] == Py_None) values_[i] = nullptr;
  }
  if (sig_->has_var_keywords() && !extra_) {
    extra_ = Ref::steal(PyDict_New());
    if (!extra_) return false;
  }
  for (size_t i = 0; i < params.size(); ++i) {
    if (values_[i] && is_crs_parameter(params[i].name) && !crs_text(qn, params[i].name, values_[i])) return false;
    if (values_[i] && is_transform_parameter(params[i].name) && !gdal_order_transform(params[i].name, values_[i]))
      return false;
  }
  for (size_t i = 0; i < values_.size(); ++i) {
    PyObject*& v = values_[i];
    if (!v) continue;
    Ref text = path_text(v);
    if (PyErr_Occurred()) return false;
    // A bytes path, as os functions take one, where a parameter is a path.
    if (!text && PyBytes_Check(v) && is_path_parameter(params[i].name)) {
      text = fs_path_text(v);
      if (!text) return false;
    }
    if (text) {
      v = text.get();
      owned_.push_back(std::move(text));
    }
  }
  if (extra_) {
    // **inputs (calc's rasters by name): the dict is ours, its values are replaced in place.
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    std::vector<std::pair<PyObject*, Ref>> replaced;
    while (PyDict_Next(extra_.get(), &pos, &key, &value)) {
      Ref text = path_text(value);
      if (PyErr_Occurred()) return false;
      if (text) replaced.emplace_back(key, std::move(text));
    }
    for (auto& [key, text] : replaced) {
      if (PyDict_SetItem(extra_.get(), key, text.get()) != 0) return false;
    }
  }
  return true;
}

// Parameters that take a CRS are named so: crs, src_crs, dst_crs, and the
// *_srs options (s_srs, t_srs, a_srs, te_srs, spat_srs, projwin_srs).
bool is_crs_parameter(std::string_view name) {
  return name == "crs" || name == "src_crs" || name == "dst_crs" ||
         (name.size() > 4 && name.substr(name.size() - 4) == "_srs");
}

bool is_transform_parameter(std::string_view name) {
  return name == "transform" || (name.size() > 10 && name.substr(name.size() - 10) == "_transform");
}

// An affine object (affine.Affine is a 9-term sequence in another order) is
// given as the 6 terms of its to_gdal(); plain sequences pass as they are.
bool Args::gdal_order_transform(const std::string& name, PyObject*& value) {
  if (PyUnicode_Check(value) || PyBytes_Check(value) || PyObject_HasAttrString(value, "to_gdal") <= 0) return true;
  Ref terms = Ref::steal(PyObject_CallMethod(value, "to_gdal", nullptr));
  if (!terms) {
    add_processing_note(name);
    return false;
  }
  value = terms.get();
  owned_.push_back(std::move(terms));
  return true;
}

// A CRS argument that is not a str: an object with to_wkt() (pyproj.CRS and
// its look-alikes) is given as its WKT; anything else is refused with the
// forms a CRS may take.
bool Args::crs_text(const char* qualname, const std::string& name, PyObject*& value) {
  if (PyUnicode_Check(value)) return true;
  if (!PyLong_Check(value) && !PyBytes_Check(value) && PyObject_HasAttrString(value, "to_wkt") > 0) {
    Ref wkt = Ref::steal(PyObject_CallMethod(value, "to_wkt", nullptr));
    if (!wkt) return false;
    if (PyUnicode_Check(wkt.get())) {
      value = wkt.get();
      owned_.push_back(std::move(wkt));
      return true;
    }
  }
  const std::string got = type_name(value);
  const std::string hint = PyLong_Check(value) ? " (an EPSG code is written \"EPSG:4326\")" : "";
  PyErr_Format(PyExc_TypeError,
               "%s() argument '%s' must be a CRS text (\"EPSG:4326\", a URN, a PROJ string, WKT or PROJJSON) "
               "or an object with to_wkt() such as pyproj.CRS, not %s%s",
               qualname, name.c_str(), got.c_str(), hint.c_str());
  add_processing_note(name);
  return false;
}

Ref path_text(PyObject* o) {
  if (!o || PyUnicode_Check(o) || PyBytes_Check(o)) return Ref();
  // os.PathLike is any type with __fspath__; looked up on the type as os.fspath does.
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(o));
  int has = PyObject_HasAttrString(type, "__fspath__");
  if (has <= 0) return Ref();
  Ref text = Ref::steal(PyOS_FSPath(o));
  if (!text || PyUnicode_Check(text.get())) return text;
  return fs_path_text(text.get());
}

Ref fs_path_text(PyObject* bytes) {
  // os.fsdecode: bytes that are not UTF-8 come back as lone surrogates,
  // which Convert<std::string> turns back into the same bytes.
  return Ref::steal(PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes)));
}

bool Args::bind_fast(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const size_t n = static_cast<size_t>(nargs);
  const size_t np = sig_->positional_count();
  for (size_t i = 0; i < n && i < np; ++i) values_[i] = args[i];
  if (kwnames) {
    Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < nk; ++i) {
      if (!bind_keyword(PyTuple_GET_ITEM(kwnames, i), args[nargs + i], n)) return false;
    }
  }
  return finish(n);
}

bool Args::bind_tuple(PyObject* args, PyObject* kwargs) {
  const size_t n = static_cast<size_t>(PyTuple_GET_SIZE(args));
  const size_t np = sig_->positional_count();
  for (size_t i = 0; i < n && i < np; ++i) values_[i] = PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i));
  if (kwargs) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!bind_keyword(key, value, n)) return false;
    }
  }
  return finish(n);
}

bool Args::lookup(std::string_view name, PyObject*& o) const {
  int idx = sig_->index_of(name);
  if (idx < 0) {
    PyErr_Format(PyExc_SystemError, "%s() has no parameter '%.*s'", sig_->qualname().c_str(),
                 static_cast<int>(name.size()), name.data());
    return false;
  }
  o = values_[static_cast<size_t>(idx)];
  return true;
}

PyObject* Args::object(std::string_view name) const {
  int idx = sig_->index_of(name);
  return idx < 0 ? nullptr : values_[static_cast<size_t>(idx)];
}

// ---------------------------------------------------------------------------
// Conversions

bool Convert<std::string>::from(PyObject* o, std::string& out) {
  if (!PyUnicode_Check(o)) return raise_wrong_type(o, kPyType);
  if (str_utf8(o, out)) return true;
  // Lone surrogates are what os.fsdecode (and os.listdir, sys.argv) make of
  // the bytes of a file name that is not UTF-8: the file system encoding
  // gives those bytes back, as os.fsencode does, so such a name still opens
  // its file.
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
  PyErr_Clear();
  Ref bytes = Ref::steal(PyUnicode_EncodeFSDefault(o));
  if (!bytes) return false;
  out.assign(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())));
  return true;
}

namespace {
constexpr std::string_view kPathParams[] = {"path", "filename", "src", "dst", "color_file"};
}  // namespace

bool is_path_parameter(std::string_view name) {
  for (std::string_view p : kPathParams)
    if (p == name) return true;
  return false;
}

bool refuse_nul_in_path(std::string_view name, const std::string& text) {
  if (text.find('\0') == std::string::npos || !is_path_parameter(name)) return true;
  PyErr_SetString(PyExc_ValueError, "embedded null character");
  return false;
}

bool Convert<bool>::from(PyObject* o, bool& out) {
  if (o == Py_True || o == Py_False) {
    out = o == Py_True;
    return true;
  }
  // NumPy's boolean scalar, recognised by name so NumPy need not be imported.
  const char* tn = Py_TYPE(o)->tp_name;
  if (std::strcmp(tn, "numpy.bool") == 0 || std::strcmp(tn, "numpy.bool_") == 0) {
    int t = PyObject_IsTrue(o);
    if (t < 0) return false;
    out = t != 0;
    return true;
  }
  return raise_wrong_type(o, kPyType);
}

bool Convert<double>::from(PyObject* o, double& out) {
  if (PyFloat_Check(o)) {
    out = PyFloat_AS_DOUBLE(o);
    return true;
  }
  PyNumberMethods* nb = Py_TYPE(o)->tp_as_number;
  if (o == Py_None || !nb || (!nb->nb_float && !nb->nb_index)) return raise_wrong_type(o, kPyType);
  double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) return false;
  out = v;
  return true;
}

bool Convert<Bytes>::from(PyObject* o, Bytes& out) {
  if (PyBytes_Check(o)) {
    const auto* p = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(o));
    out.data.assign(p, p + PyBytes_GET_SIZE(o));
    return true;
  }
  if (PyByteArray_Check(o)) {
    const auto* p = reinterpret_cast<const uint8_t*>(PyByteArray_AS_STRING(o));
    out.data.assign(p, p + PyByteArray_GET_SIZE(o));
    return true;
  }
  if (PyUnicode_Check(o)) return raise_str_as_sequence();
  if (!PySequence_Check(o)) return raise_wrong_type(o, kPyType);
  std::vector<long long> values;
  if (!Convert<std::vector<long long>>::from(o, values)) return false;
  out.data.clear();
  out.data.reserve(values.size());
  for (long long v : values) {
    if (v < 0 || v > 255) {
      PyErr_SetString(PyExc_ValueError, "bytes must be in range(0, 256)");
      return false;
    }
    out.data.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Call entries

namespace {

PyObject* invalid_signature(const Signature& sig) {
  PyErr_Format(PyExc_SystemError, "%s(): unreadable text signature", sig.qualname().c_str());
  return nullptr;
}

}  // namespace

PyObject* raise_out_of_memory(const char* operation) noexcept {
  try {
    // Whatever the call held is released by now: the message is small.
    const std::string op = operation && *operation ? std::string(operation) + "()" : std::string("gorvex");
    return to_py(gorvex::Error::invalid_data(op + ": not enough memory for what the input asks for"));
  } catch (...) {
    return PyErr_NoMemory();
  }
}

PyObject* warn_notices(kxbase::Notices& notices, PyObject* result) noexcept {
  if (!result) return nullptr;
  for (const std::string& text : notices.take()) {
    if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) < 0) {
      Py_DECREF(result);
      return nullptr;
    }
  }
  return result;
}

PyObject* call_fast(const Signature& sig, FunctionBody body, PyObject* self, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guarded([&]() -> PyObject* {
    if (!sig.valid()) return invalid_signature(sig);
    Args bound(sig);
    if (!bound.bind_fast(args, nargs, kwnames)) return nullptr;
    return body(self, bound);
  }, sig.qualname().c_str());
}

PyObject* call_tuple(const Signature& sig, FunctionBody body, PyObject* self, PyObject* args,
                     PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    if (!sig.valid()) return invalid_signature(sig);
    Args bound(sig);
    if (!bound.bind_tuple(args, kwargs)) return nullptr;
    return body(self, bound);
  }, sig.qualname().c_str());
}

bool add_function(PyObject* module, PyMethodDef* def) {
  Ref modname = Ref::steal(PyModule_GetNameObject(module));
  if (!modname) return false;
  Ref fn = Ref::steal(PyCFunction_NewEx(def, module, modname.get()));
  if (!fn) return false;
  return PyObject_SetAttrString(module, def->ml_name, fn.get()) == 0;
}

}  // namespace _gorvex
