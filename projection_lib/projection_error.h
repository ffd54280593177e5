// ProjectionError: the single error type of the kxprojection library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace kxprojection {

class ProjectionError {
 public:
  enum class Kind : uint8_t {
    OutOfBounds, InvalidParameter, ConvergenceFailure, SingularPoint, DatumError,
    UnsupportedProjection,
  };

  static ProjectionError out_of_bounds(std::string s) { return ProjectionError(Kind::OutOfBounds, std::move(s)); }
  static ProjectionError invalid_param(std::string_view param, std::string_view reason) {
    ProjectionError e(Kind::InvalidParameter, std::string(param));
    e.reason_ = std::string(reason);
    return e;
  }
  static ProjectionError convergence_failure(uint64_t iterations) {
    ProjectionError e(Kind::ConvergenceFailure, {});
    e.iterations_ = iterations;
    return e;
  }
  static ProjectionError singular_point(std::string s) { return ProjectionError(Kind::SingularPoint, std::move(s)); }
  static ProjectionError datum_error(std::string s) { return ProjectionError(Kind::DatumError, std::move(s)); }
  static ProjectionError unsupported_projection(std::string s) { return ProjectionError(Kind::UnsupportedProjection, std::move(s)); }

  Kind kind() const { return kind_; }
  // The one text of a text variant; `param` of InvalidParameter.
  const std::string& message() const { return text_; }
  const std::string& reason() const { return reason_; }
  uint64_t iterations() const { return iterations_; }

  std::string text() const {
    switch (kind_) {
      case Kind::OutOfBounds: return "coordinate out of bounds: " + text_;
      case Kind::InvalidParameter: return "invalid parameter '" + text_ + "': " + reason_;
      case Kind::ConvergenceFailure:
        return "inverse projection failed to converge after " + std::to_string(iterations_) + " iterations";
      case Kind::SingularPoint: return "singular point: " + text_;
      case Kind::DatumError: return "datum transformation error: " + text_;
      case Kind::UnsupportedProjection: return "unsupported projection: " + text_;
    }
    return text_;
  }

  std::string debug() const {
    switch (kind_) {
      case Kind::OutOfBounds: return "OutOfBounds(\"" + text_ + "\")";
      case Kind::InvalidParameter:
        return "InvalidParameter { param: \"" + text_ + "\", reason: \"" + reason_ + "\" }";
      case Kind::ConvergenceFailure:
        return "ConvergenceFailure { iterations: " + std::to_string(iterations_) + " }";
      case Kind::SingularPoint: return "SingularPoint(\"" + text_ + "\")";
      case Kind::DatumError: return "DatumError(\"" + text_ + "\")";
      case Kind::UnsupportedProjection: return "UnsupportedProjection(\"" + text_ + "\")";
    }
    return text_;
  }

  bool operator==(const ProjectionError& o) const {
    return kind_ == o.kind_ && text_ == o.text_ && reason_ == o.reason_ && iterations_ == o.iterations_;
  }

 private:
  ProjectionError(Kind k, std::string s) : kind_(k), text_(std::move(s)) {}
  Kind kind_;
  std::string text_;
  std::string reason_;
  uint64_t iterations_ = 0;
};

template <class T>
using ProjResult = kxbase::Result<T, ProjectionError>;

}  // namespace kxprojection
