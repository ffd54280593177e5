#include "python/error_map.h"

#include <utility>

#include "core/cancelled.h"
#include "python/interrupt.h"
#include "python/py_text.h"
#include "python/ref.h"

namespace _gorvex {

namespace {

// A library error that wraps a failure of the system (a full disk, a file
// too large, permissions) is an I/O error whichever library met it; a file
// that ends early or holds bad bytes stays bad data.
const char* os_failure_class(const kxbase::IoError* io) {
  if (!io) return nullptr;
  switch (io->kind()) {
    case kxbase::IoErrorKind::UnexpectedEof:
    case kxbase::IoErrorKind::InvalidData: return nullptr;
    case kxbase::IoErrorKind::NotFound: return "NotFoundError";
    case kxbase::IoErrorKind::PermissionDenied: return "PermissionDeniedError";
    default: return "GorvexIOError";
  }
}

}  // namespace

const char* exception_class_name(const gorvex::Error& e) {
  using K = gorvex::Error::Kind;
  switch (e.kind()) {
    case K::Io: return os_failure_class(e.io()) ? os_failure_class(e.io()) : "GorvexIOError";
    // What this build does not provide is unsupported, not bad data.
    case K::Raster:
      if (const char* io = os_failure_class(e.raster()->io_error())) return io;
      return e.raster()->kind() == kxraster::RasterError::Kind::NotImplemented ? "UnsupportedError"
                                                                              : "InvalidDataError";
    case K::Vector: {
      if (const char* io = os_failure_class(e.vector()->source())) return io;
      const auto kind = e.vector()->kind();
      // A geometry kind the library does not model is unsupported, not bad data.
      return kind == kxvector::GeoError::Kind::NotImplemented || kind == kxvector::GeoError::Kind::UnsupportedWkbType ||
                     kind == kxvector::GeoError::Kind::UnsupportedShapeType
                 ? "UnsupportedError"
                 : "InvalidDataError";
    }
    case K::InvalidData: return "InvalidDataError";
    case K::Crs: return "CRSError";
    case K::Http: return "GorvexIOError";
    case K::Unsupported: return "UnsupportedError";
    case K::InvalidArgument: return "InvalidArgumentError";
  }
  return "InvalidDataError";
}

namespace {

// Sets the exception with the interpreter lock held.
void set_mapped_exception(const char* class_name, const std::string& text) {
  Ref errors = Ref::steal(PyImport_ImportModule("gorvex.errors"));
  if (!errors) return;  // the import's own exception replaces the core error
  Ref cls = Ref::steal(PyObject_GetAttrString(errors.get(), class_name));
  if (!cls) return;  // AttributeError of the lookup
  if (!PyType_Check(cls.get())) {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'type'", type_name(cls.get()).c_str());
    return;
  }
  if (!PyExceptionClass_Check(cls.get())) {
    // What the interpreter says when such a class is raised.
    PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    return;
  }
  Ref msg = Ref::steal(new_str(text));
  if (!msg) return;
  PyErr_SetObject(cls.get(), msg.get());
}

}  // namespace

PyObject* to_py(gorvex::Error e) {
  // Work stopped by Ctrl-C raises what the signal's handler raises.
  if (gorvex::is_interrupted(e)) return raise_interrupted();
  const char* class_name = exception_class_name(e);
  std::string text = e.text();
  {
    gorvex::Error consumed = std::move(e);
    (void)consumed;
  }
  PyGILState_STATE gil = PyGILState_Ensure();
  set_mapped_exception(class_name, text);
  PyGILState_Release(gil);
  return nullptr;
}

PyObject* raise_invalid_argument(std::string message) {
  return to_py(gorvex::Error::invalid_argument(std::move(message)));
}

PyObject* raise_not_available(const char* name) {
  return to_py(gorvex::Error::unsupported(std::string(name) + " is not available yet"));
}

}  // namespace _gorvex
