#include "core/error.h"
#include "core/error_text.h"

#include <cstdio>

namespace gorvex {

namespace {

// A text payload in the debug form: double-quoted with quotes, backslashes and
// control characters escaped, so the debug line stays one unambiguous line.
std::string quoted(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", unsigned(c));
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
  return out;
}

const std::string& empty_text() {
  static const std::string empty;
  return empty;
}

}  // namespace

Error with_text(Error e, std::string text) {
  using K = Error::Kind;
  switch (e.kind()) {
    case K::Io:
      return e.is_not_found() ? Error::not_found(text) : Error(kxbase::IoError(e.io()->kind(), text));
    case K::Raster:
      return e.raster()->kind() == kxraster::RasterError::Kind::NotImplemented ? Error::unsupported(text)
                                                                              : Error::invalid_data(text);
    case K::Vector: {
      const auto kind = e.vector()->kind();
      return kind == kxvector::GeoError::Kind::NotImplemented || kind == kxvector::GeoError::Kind::UnsupportedWkbType ||
                     kind == kxvector::GeoError::Kind::UnsupportedShapeType
                 ? Error::unsupported(text)
                 : Error::invalid_data(text);
    }
    case K::Crs: return Error::crs(text);
    case K::Http: return Error::http(text);
    case K::Unsupported: return Error::unsupported(text);
    case K::InvalidArgument: return Error::invalid_argument(text);
    case K::InvalidData: return Error::invalid_data(text);
  }
  return e;
}

Error naming_path(Error e, std::string_view path) {
  std::string text = e.message().empty() ? e.text() : e.message();
  if (text.find(path) != std::string::npos) return e;
  return with_text(std::move(e), "'" + std::string(path) + "': " + text);
}

const char* kind_name(Error::Kind k) {
  switch (k) {
    case Error::Kind::Io: return "Io";
    case Error::Kind::Raster: return "Raster";
    case Error::Kind::Vector: return "Vector";
    case Error::Kind::Crs: return "Crs";
    case Error::Kind::Http: return "Http";
    case Error::Kind::Unsupported: return "Unsupported";
    case Error::Kind::InvalidArgument: return "InvalidArgument";
    case Error::Kind::InvalidData: return "InvalidData";
  }
  return "InvalidData";
}

Error::Error(kxbase::IoError e) : kind_(Kind::Io), payload_(std::move(e)) {}
Error::Error(kxraster::RasterError e) : kind_(Kind::Raster), payload_(std::move(e)) {}
Error::Error(kxvector::GeoError e) : kind_(Kind::Vector), payload_(std::move(e)) {}
Error::Error(const kxprojection::ProjectionError& e) : Error(Kind::Crs, e.text()) {}

Error Error::crs(std::string text) { return Error(Kind::Crs, std::move(text)); }
Error Error::http(std::string text) { return Error(Kind::Http, std::move(text)); }
Error Error::unsupported(std::string text) { return Error(Kind::Unsupported, std::move(text)); }
Error Error::invalid_argument(std::string text) { return Error(Kind::InvalidArgument, std::move(text)); }
Error Error::invalid_data(std::string text) { return Error(Kind::InvalidData, std::move(text)); }
Error Error::not_found(std::string message) {
  return Error(kxbase::IoError(kxbase::IoErrorKind::NotFound, std::move(message)));
}
Error Error::zip(std::string archive_error_text) {
  return Error(Kind::InvalidData, "zip: " + archive_error_text);
}

const std::string& Error::message() const {
  if (const auto* s = std::get_if<std::string>(&payload_)) return *s;
  return empty_text();
}

std::string Error::text() const {
  switch (kind_) {
    case Kind::Io: return std::get<kxbase::IoError>(payload_).text();
    case Kind::Raster: return std::get<kxraster::RasterError>(payload_).text();
    case Kind::Vector: return std::get<kxvector::GeoError>(payload_).text();
    case Kind::Crs: return "coordinate reference system: " + message();
    case Kind::Http: return "HTTP: " + message();
    case Kind::Unsupported:
    case Kind::InvalidArgument:
    case Kind::InvalidData: return message();
  }
  return message();
}

std::string Error::debug() const {
  std::string inner;
  switch (kind_) {
    case Kind::Io: inner = std::get<kxbase::IoError>(payload_).debug(); break;
    case Kind::Raster: inner = std::get<kxraster::RasterError>(payload_).debug(); break;
    case Kind::Vector: inner = std::get<kxvector::GeoError>(payload_).debug(); break;
    default: inner = quoted(message()); break;
  }
  return std::string(kind_name(kind_)) + "(" + inner + ")";
}

bool Error::is_not_found() const {
  const auto* e = io();
  return e != nullptr && e->is_not_found();
}

const kxbase::IoError* Error::io() const { return std::get_if<kxbase::IoError>(&payload_); }
const kxraster::RasterError* Error::raster() const { return std::get_if<kxraster::RasterError>(&payload_); }
const kxvector::GeoError* Error::vector() const { return std::get_if<kxvector::GeoError>(&payload_); }

std::optional<std::pair<size_t, Error>> first_error(std::vector<std::pair<size_t, Error>> failures) {
  if (failures.empty()) return std::nullopt;
  size_t best = 0;
  // Strictly smaller only: among equal indices the first one listed stays.
  for (size_t i = 1; i < failures.size(); ++i)
    if (failures[i].first < failures[best].first) best = i;
  return std::move(failures[best]);
}

}  // namespace gorvex
