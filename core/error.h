// gorvex::Error: the one error type of the core library.
//
// Every core operation returns its value or an Error. Errors of the libraries
// below (I/O, kxraster, kxvector, kxprojection, the zip facility) convert into
// it implicitly, so KX_RETURN_IF_ERROR / KX_ASSIGN_OR_RETURN propagate them
// without glue. The Python layer picks the exception class from kind() and uses
// text() as the message, so both are observable behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/io_error.h"
#include "base/parquet/error.h"
#include "base/result.h"
#include "projection_lib/projection_error.h"
#include "raster_lib/raster_error.h"
#include "vector_lib/geo_error.h"

namespace gorvex {

class Error {
 public:
  // Declaration order is fixed: debug output and the exception mapping use it.
  enum class Kind : uint8_t { Io, Raster, Vector, Crs, Http, Unsupported, InvalidArgument, InvalidData };

  // Implicit conversions used by propagation. The source error is kept.
  Error(kxbase::IoError e);
  Error(kxraster::RasterError e);
  Error(kxvector::GeoError e);
  // Becomes Crs holding the projection error's display text; the projection
  // error itself is not kept.
  Error(const kxprojection::ProjectionError& e);
  // The Parquet engine's faults: InvalidData or Unsupported with its text.
  Error(const kxbase::parquet::ParquetError& e)
      : Error(e.kind() == kxbase::parquet::ParquetError::Kind::Unsupported ? Kind::Unsupported : Kind::InvalidData,
              e.text()) {}

  // Text variants. Texts are complete messages without their display prefix.
  static Error crs(std::string text);
  static Error http(std::string text);
  static Error unsupported(std::string text);
  static Error invalid_argument(std::string text);
  static Error invalid_data(std::string text);
  // Io of the not-found kind with a fixed message, for inputs the core finds missing.
  static Error not_found(std::string message);
  // An error of the zip archive facility: InvalidData "zip: " + its text.
  static Error zip(std::string archive_error_text);

  Kind kind() const { return kind_; }
  // The owned text of a text variant (without prefix); empty for Io/Raster/Vector.
  const std::string& message() const;

  // Display text: the inner error's text, "coordinate reference system: " before
  // a Crs text, "HTTP: " before an Http text, other texts alone.
  std::string text() const;
  // Variant name and payload debug form, e.g. `Crs("bad datum")`.
  std::string debug() const;

  // True only for Io errors of the not-found kind (the kind decides, never the text).
  bool is_not_found() const;

  // Source errors: non-null only for the matching variant.
  const kxbase::IoError* io() const;
  const kxraster::RasterError* raster() const;
  const kxvector::GeoError* vector() const;

 private:
  Error(Kind k, std::string text) : kind_(k), payload_(std::move(text)) {}

  Kind kind_;
  std::variant<std::string, kxbase::IoError, kxraster::RasterError, kxvector::GeoError> payload_;
};

// "Io", "Raster", ..., "InvalidData".
const char* kind_name(Error::Kind k);

inline std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.text(); }

template <class T>
using Result = kxbase::Result<T, Error>;

// The error of a parallel loop: the failure with the smallest index; among
// equal indices the first one in the list. Empty list: the loop succeeded.
std::optional<std::pair<size_t, Error>> first_error(std::vector<std::pair<size_t, Error>> failures);

}  // namespace gorvex
