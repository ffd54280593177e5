// The argument binder: every module function and method binds its Python
// arguments by the names of its text signature and converts them here.
//
// One declaration per function (GX_FUNCTION and friends below) yields the
// method-table entry, the docstring that starts with the text signature, and
// the parsed Signature the binder uses, so the names Python's introspection
// shows are the names the binder accepts.
//
// Binding failures raise TypeError with the interpreter's own wording for
// Python functions ("open() missing 1 required positional argument: 'path'").
// A conversion failure keeps its exception and gains the note
// "while processing '<parameter>'".
//
//   GX_FUNCTION(open_raster, "(path, lazy=False)", "Opens a raster.") {
//     std::string path;
//     bool lazy = false;
//     if (!args.get("path", path) || !args.get("lazy", lazy)) return nullptr;
//     ...
//   }
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/cancel.h"
#include "base/notices.h"
#include "python/interrupt.h"
#include "python/ref.h"

namespace _gorvex {

struct Param {
  std::string name;
  enum class Default : uint8_t { Required, None, Value } def = Default::Required;
  bool keyword_only = false;
};

// A parsed text signature such as "(src, dst=None, *, band=1, **inputs)".
// A leading "$self" (methods) is skipped.
class Signature {
 public:
  // `qualname` is what messages call the callable: "open" or "Raster.read".
  Signature(const char* qualname, const char* text_signature);

  const std::string& qualname() const { return qualname_; }
  const std::vector<Param>& params() const { return params_; }
  size_t positional_count() const { return n_positional_; }
  bool has_var_keywords() const { return var_keywords_; }
  // Index of a parameter, or -1.
  int index_of(std::string_view name) const;
  // False when the text could not be parsed (a programming error, reported
  // as SystemError at call time).
  bool valid() const { return valid_; }

 private:
  std::string qualname_;
  std::vector<Param> params_;
  size_t n_positional_ = 0;
  bool var_keywords_ = false;
  bool valid_ = true;
};

// Conversion of one Python value into a C++ value. Each specialisation's
// from() returns false with a Python exception set (without the note, which
// Args::get adds) and names its Python type for messages.
template <class T, class Enable = void>
struct Convert;

template <>
struct Convert<std::string> {
  static constexpr const char* kPyType = "str";
  static bool from(PyObject* o, std::string& out);
};
template <>
struct Convert<bool> {
  static constexpr const char* kPyType = "bool";
  static bool from(PyObject* o, bool& out);
};
template <class T>
struct Convert<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr const char* kPyType = "int";
  static bool from(PyObject* o, T& out);
};
template <>
struct Convert<double> {
  static constexpr const char* kPyType = "float";
  static bool from(PyObject* o, double& out);
};
template <class T, size_t N>
struct Convert<std::array<T, N>> {
  static constexpr const char* kPyType = "tuple";
  static bool from(PyObject* o, std::array<T, N>& out);
};
template <class T>
struct Convert<std::vector<T>> {
  static constexpr const char* kPyType = "Sequence";
  static bool from(PyObject* o, std::vector<T>& out);
};

// Bytes: bytes or bytearray (copied), or a sequence of integers 0 to 255.
struct Bytes {
  std::vector<uint8_t> data;
};
template <>
struct Convert<Bytes> {
  static constexpr const char* kPyType = "bytes";
  static bool from(PyObject* o, Bytes& out);
};

// Raises "'<type>' object is not an instance of '<expected>'" (or "'None' is
// not an instance of ..."). Returns false.
bool raise_wrong_type(PyObject* o, const char* expected);
// Raises the TypeError for a str offered as a sequence. Returns false.
bool raise_str_as_sequence();
// A file name holding NUL is refused with ValueError, as CPython's own file
// functions refuse it: the operating system and every C interface behind the
// core would end it at the NUL, so "a.tif\0.png" would reach a.tif. Other
// text (layer names, SQL, field values) keeps its NULs. Returns false with
// the exception set.
bool refuse_nul_in_path(std::string_view name, const std::string& text);
template <class T>
bool path_text_ok(std::string_view name, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) return refuse_nul_in_path(name, value);
  return true;
}
// Attaches "while processing '<name>'" to the pending exception (no-op on
// interpreters without exception notes).
void add_processing_note(std::string_view name);

// The bound arguments of one call. Values are borrowed from the call, which
// outlives this object.
class Args {
 public:
  explicit Args(const Signature& sig) : sig_(&sig), values_(sig.params().size(), nullptr) {}

  // The argument as given; nullptr when omitted, and also when None was
  // passed to a parameter whose default is None. An os.PathLike argument
  // (pathlib.Path) is given as its path text, so every path parameter and
  // every "a path or an object" input takes one.
  PyObject* object(std::string_view name) const;
  // Whether the argument was given (None for a None-default counts as not).
  bool given(std::string_view name) const { return object(name) != nullptr; }

  // Converts the argument into `out`. An omitted argument leaves `out`
  // untouched (callers initialise it with the documented default). None for
  // a parameter whose default is not None fails the conversion.
  template <class T>
  bool get(std::string_view name, T& out) const {
    PyObject* o = nullptr;
    if (!lookup(name, o)) return false;
    if (!o) return true;
    if (Convert<T>::from(o, out) && path_text_ok(name, out)) return true;
    add_processing_note(name);
    return false;
  }
  // Optional kinds: an omitted argument (or None for a None default) gives
  // std::nullopt.
  template <class T>
  bool get(std::string_view name, std::optional<T>& out) const {
    PyObject* o = nullptr;
    if (!lookup(name, o)) return false;
    if (!o) {
      out.reset();
      return true;
    }
    T v{};
    if (!Convert<T>::from(o, v) || !path_text_ok(name, v)) {
      add_processing_note(name);
      return false;
    }
    out = std::move(v);
    return true;
  }

  // Keywords that named no parameter (only with "**name" in the signature);
  // an empty dict otherwise. Borrowed.
  PyObject* extra_keywords() const { return extra_.get(); }

  // Binding (used by the call entries below).
  bool bind_fast(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
  bool bind_tuple(PyObject* args, PyObject* kwargs);

 private:
  bool lookup(std::string_view name, PyObject*& o) const;
  bool bind_keyword(PyObject* key, PyObject* value, size_t nargs);
  bool finish(size_t nargs);
  bool crs_text(const char* qualname, const std::string& name, PyObject*& value);
  bool gdal_order_transform(const std::string& name, PyObject*& value);

  const Signature* sig_;
  std::vector<PyObject*> values_;
  Ref extra_;
  // The path texts made for os.PathLike arguments (values_ borrows them).
  std::vector<Ref> owned_;
};

// The text of an os.PathLike other than str (pathlib.Path, ...): a new str,
// or nullptr with no exception set when `o` is not one. A PathLike giving
// bytes gives them decoded as os.fsdecode does.
Ref path_text(PyObject* o);
// Bytes of a file name as a str, as os.fsdecode gives it (lone surrogates
// for bytes that are not UTF-8); nullptr with the exception set on failure.
Ref fs_path_text(PyObject* bytes);
// Whether a parameter names a file by its name (path, src, dst, filename,
// color_file): such parameters also take bytes, and refuse NUL.
bool is_path_parameter(std::string_view name);

// Whether a parameter takes a CRS, by its name: such arguments also accept
// objects with to_wkt() (pyproj.CRS), and name the CRS forms when refused.
bool is_crs_parameter(std::string_view name);
// Whether a parameter takes a 6-term affine (transform, *_transform): such
// arguments also accept objects with to_gdal() (affine.Affine).
bool is_transform_parameter(std::string_view name);

using FunctionBody = PyObject* (*)(PyObject* self, Args& args);

// Sets the typed error of an allocation that failed inside `operation` (a
// size read from an input that no check refused, or memory running out):
// InvalidDataError "<operation>: not enough memory ...", as the refusals of
// sizes that could never fit are.
PyObject* raise_out_of_memory(const char* operation) noexcept;

// Issues each notice as a UserWarning when `result` is set; a warning that
// the filters turn into an error drops the result and returns nullptr.
PyObject* warn_notices(kxbase::Notices& notices, PyObject* result) noexcept;

// Runs `f` and turns any escaping C++ exception into a Python exception, so
// nothing unwinds into the interpreter. `operation` names the call in the
// message of a failed allocation. Every entry into the module passes here,
// so it is also where a call starts with no Ctrl-C of an earlier one pending.
// Notices the core posted during the call (kxbase::post_notice) become
// UserWarnings once it has succeeded.
template <class F>
PyObject* guarded(F&& f, const char* operation = nullptr) noexcept {
  begin_call();
  try {
    kxbase::Notices notices;
    kxbase::NoticeScope scope(&notices);
    return warn_notices(notices, f());
  } catch (const kxbase::Cancelled&) {
    return raise_interrupted();
  } catch (const std::bad_alloc&) {
    return raise_out_of_memory(operation);
  } catch (const std::exception& e) {
    PyErr_Format(PyExc_SystemError, "internal error: %s", e.what());
    return nullptr;
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "internal error");
    return nullptr;
  }
}

PyObject* call_fast(const Signature& sig, FunctionBody body, PyObject* self, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames) noexcept;
PyObject* call_tuple(const Signature& sig, FunctionBody body, PyObject* self, PyObject* args,
                     PyObject* kwargs) noexcept;

// Creates the built-in function object of `def`, owned by `module`, and adds
// it to the module under its name.
bool add_function(PyObject* module, PyMethodDef* def);

}  // namespace _gorvex

namespace _gorvex {

// Template conversions.

template <class T>
bool Convert<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>::from(PyObject* o,
                                                                                           T& out) {
  if (o == Py_None || !PyIndex_Check(o)) return raise_wrong_type(o, kPyType);
  Ref idx = Ref::steal(PyNumber_Index(o));
  if (!idx) return false;
  constexpr const char* kind = std::is_signed_v<T> ? "signed" : "unsigned";
  constexpr int bits = static_cast<int>(sizeof(T) * 8);
  if constexpr (std::is_signed_v<T>) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(idx.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) return false;
    if (overflow != 0 || v < static_cast<long long>(std::numeric_limits<T>::min()) ||
        v > static_cast<long long>(std::numeric_limits<T>::max())) {
      PyErr_Format(PyExc_OverflowError, "int out of range for a %d-bit %s integer", bits, kind);
      return false;
    }
    out = static_cast<T>(v);
  } else {
    int negative = PyObject_RichCompareBool(idx.get(), Py_False, Py_LT);  // Py_False == 0
    if (negative < 0) return false;
    if (negative) {
      PyErr_SetString(PyExc_OverflowError, "can't convert negative int to unsigned");
      return false;
    }
    unsigned long long v = PyLong_AsUnsignedLongLong(idx.get());
    bool too_big = v == static_cast<unsigned long long>(-1) && PyErr_Occurred();
    if (too_big) PyErr_Clear();
    if (too_big || v > static_cast<unsigned long long>(std::numeric_limits<T>::max())) {
      PyErr_Format(PyExc_OverflowError, "int out of range for a %d-bit %s integer", bits, kind);
      return false;
    }
    out = static_cast<T>(v);
  }
  return true;
}

template <class T, size_t N>
bool Convert<std::array<T, N>>::from(PyObject* o, std::array<T, N>& out) {
  if (!PyTuple_Check(o)) return raise_wrong_type(o, kPyType);
  Py_ssize_t n = PyTuple_GET_SIZE(o);
  if (n != static_cast<Py_ssize_t>(N)) {
    PyErr_Format(PyExc_ValueError, "expected a tuple of %zd items, got %zd", static_cast<Py_ssize_t>(N), n);
    return false;
  }
  for (size_t i = 0; i < N; ++i) {
    if (!Convert<T>::from(PyTuple_GET_ITEM(o, static_cast<Py_ssize_t>(i)), out[i])) return false;
  }
  return true;
}

template <class T>
bool Convert<std::vector<T>>::from(PyObject* o, std::vector<T>& out) {
  if (PyUnicode_Check(o)) return raise_str_as_sequence();
  if (!PySequence_Check(o)) return raise_wrong_type(o, kPyType);
  Py_ssize_t n = PySequence_Size(o);
  if (n < 0) return false;
  std::vector<T> items;
  items.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(o, i));
    if (!item) return false;
    T v{};
    if (!Convert<T>::from(item.get(), v)) return false;
    items.push_back(std::move(v));
  }
  out = std::move(items);
  return true;
}

}  // namespace _gorvex

#define GX_CFUNC_(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f))

// A module function with the fast call convention and keywords. `sig` is the
// parenthesised parameter list of the text signature; `doc` the prose.
// Defines `<fname>_def_` (its PyMethodDef) and opens the body, which sees
// `PyObject* module` and `::_gorvex::Args& args`.
#define GX_FUNCTION(fname, sig, doc)                                                            \
  static PyObject* fname##_body_(PyObject* module, ::_gorvex::Args& args);                      \
  static const ::_gorvex::Signature fname##_signature_(#fname, sig);                           \
  static PyObject* fname##_entry_(PyObject* self, PyObject* const* a, Py_ssize_t n,             \
                                  PyObject* kw) {                                               \
    return ::_gorvex::call_fast(fname##_signature_, fname##_body_, self, a, n, kw);             \
  }                                                                                             \
  static PyMethodDef fname##_def_ = {#fname, GX_CFUNC_(fname##_entry_),                         \
                                     METH_FASTCALL | METH_KEYWORDS, #fname sig "\n--\n\n" doc}; \
  static PyObject* fname##_body_([[maybe_unused]] PyObject* module,                             \
                                 [[maybe_unused]] ::_gorvex::Args& args)

// The same with the classic call (argument tuple and keyword dictionary), for
// functions that collect arbitrary keywords.
#define GX_FUNCTION_VARKW(fname, sig, doc)                                                       \
  static PyObject* fname##_body_(PyObject* module, ::_gorvex::Args& args);                       \
  static const ::_gorvex::Signature fname##_signature_(#fname, sig);                            \
  static PyObject* fname##_entry_(PyObject* self, PyObject* a, PyObject* kw) {                   \
    return ::_gorvex::call_tuple(fname##_signature_, fname##_body_, self, a, kw);                \
  }                                                                                              \
  static PyMethodDef fname##_def_ = {#fname, GX_CFUNC_(fname##_entry_),                          \
                                     METH_VARARGS | METH_KEYWORDS, #fname sig "\n--\n\n" doc};   \
  static PyObject* fname##_body_([[maybe_unused]] PyObject* module,                              \
                                 [[maybe_unused]] ::_gorvex::Args& args)

// A module function taking no arguments; the interpreter rejects any.
#define GX_FUNCTION_NOARGS(fname, doc)                                                     \
  static PyObject* fname##_body_(PyObject* module);                                        \
  static PyObject* fname##_entry_(PyObject* self, PyObject*) {                             \
    return ::_gorvex::guarded([&] { return fname##_body_(self); });                        \
  }                                                                                        \
  static PyMethodDef fname##_def_ = {#fname, GX_CFUNC_(fname##_entry_), METH_NOARGS,       \
                                     #fname "()\n--\n\n" doc};                             \
  static PyObject* fname##_body_([[maybe_unused]] PyObject* module)

// A method of class `cls` (its Python name) with the fast call convention;
// `sig` starts with "$self". Defines `<cls>_<mname>_def_` for the class's
// method table; the body sees `PyObject* self` and `args`.
#define GX_METHOD(cls, mname, sig, doc)                                                        \
  static PyObject* cls##_##mname##_body_(PyObject* self, ::_gorvex::Args& args);                \
  static const ::_gorvex::Signature cls##_##mname##_signature_(#cls "." #mname, sig);          \
  static PyObject* cls##_##mname##_entry_(PyObject* self, PyObject* const* a, Py_ssize_t n,     \
                                          PyObject* kw) {                                       \
    return ::_gorvex::call_fast(cls##_##mname##_signature_, cls##_##mname##_body_, self, a, n,  \
                                kw);                                                            \
  }                                                                                             \
  static const PyMethodDef cls##_##mname##_def_ = {                                             \
      #mname, GX_CFUNC_(cls##_##mname##_entry_), METH_FASTCALL | METH_KEYWORDS,                 \
      #mname sig "\n--\n\n" doc};                                                               \
  static PyObject* cls##_##mname##_body_([[maybe_unused]] PyObject* self,                       \
                                         [[maybe_unused]] ::_gorvex::Args& args)
