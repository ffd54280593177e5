#include "core/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace {

using gorvex::Error;
using Kind = Error::Kind;

struct DisplayCase {
  const char* label;
  std::function<Error()> make;
  Kind kind;
  std::string text;
  std::string debug;
};

std::vector<DisplayCase> display_cases() {
  const auto raster = kxraster::RasterError::corrupt_data("tile 3");
  const auto vector = kxvector::GeoError::field_not_found("pop");
  const auto proj = kxprojection::ProjectionError::singular_point("north pole");
  return {
      {"io_errno", [] { return Error(kxbase::IoError::from_errno(ENOENT)); }, Kind::Io,
       "No such file or directory (os error 2)", "Io(Os { code: 2, kind: NotFound })"},
      {"io_custom", [] { return Error(kxbase::IoError(kxbase::IoErrorKind::UnexpectedEof, "short read")); },
       Kind::Io, "short read", "Io(Custom { kind: UnexpectedEof, error: \"short read\" })"},
      {"raster", [=] { return Error(raster); }, Kind::Raster, raster.text(), "Raster(" + raster.debug() + ")"},
      {"vector", [=] { return Error(vector); }, Kind::Vector, vector.text(), "Vector(" + vector.debug() + ")"},
      {"projection", [=] { return Error(proj); }, Kind::Crs,
       "coordinate reference system: singular point: north pole", "Crs(\"singular point: north pole\")"},
      {"crs", [] { return Error::crs("unknown EPSG code 99999"); }, Kind::Crs,
       "coordinate reference system: unknown EPSG code 99999", "Crs(\"unknown EPSG code 99999\")"},
      {"http", [] { return Error::http("https://h/x.tif: 404"); }, Kind::Http, "HTTP: https://h/x.tif: 404",
       "Http(\"https://h/x.tif: 404\")"},
      {"unsupported", [] { return Error::unsupported("no writer for 'HFA'"); }, Kind::Unsupported,
       "no writer for 'HFA'", "Unsupported(\"no writer for 'HFA'\")"},
      {"invalid_argument", [] { return Error::invalid_argument("tap needs tr"); }, Kind::InvalidArgument,
       "tap needs tr", "InvalidArgument(\"tap needs tr\")"},
      {"invalid_data", [] { return Error::invalid_data("bad \"magic\"\n"); }, Kind::InvalidData,
       "bad \"magic\"\n", "InvalidData(\"bad \\\"magic\\\"\\n\")"},
      {"zip", [] { return Error::zip("invalid central directory"); }, Kind::InvalidData,
       "zip: invalid central directory", "InvalidData(\"zip: invalid central directory\")"},
  };
}

TEST(Error, DisplayKindAndDebugPerVariant) {
  for (const auto& c : display_cases()) {
    SCOPED_TRACE(c.label);
    const Error e = c.make();
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.text(), c.text);
    EXPECT_EQ(e.debug(), c.debug);
  }
}

TEST(Error, SourceOnlyForWrappedErrors) {
  for (const auto& c : display_cases()) {
    SCOPED_TRACE(c.label);
    const Error e = c.make();
    EXPECT_EQ(e.io() != nullptr, c.kind == Kind::Io);
    EXPECT_EQ(e.raster() != nullptr, c.kind == Kind::Raster);
    EXPECT_EQ(e.vector() != nullptr, c.kind == Kind::Vector);
    // Only text variants carry an own message.
    const bool wraps = c.kind == Kind::Io || c.kind == Kind::Raster || c.kind == Kind::Vector;
    EXPECT_EQ(e.message().empty(), wraps);
  }
}

TEST(Error, IoKeepsKindAndCode) {
  const Error e(kxbase::IoError::from_errno(EACCES));
  ASSERT_NE(e.io(), nullptr);
  EXPECT_EQ(e.io()->kind(), kxbase::IoErrorKind::PermissionDenied);
  EXPECT_EQ(e.io()->os_code(), EACCES);
}

TEST(Error, NotFoundOnlyForIoOfThatKind) {
  EXPECT_TRUE(Error(kxbase::IoError::from_errno(ENOENT)).is_not_found());
  EXPECT_TRUE(Error(kxbase::IoError(kxbase::IoErrorKind::NotFound, "gone")).is_not_found());
  EXPECT_TRUE(Error::not_found("no such dataset 'x.tif'").is_not_found());
  EXPECT_EQ(Error::not_found("no such dataset 'x.tif'").text(), "no such dataset 'x.tif'");
  EXPECT_FALSE(Error(kxbase::IoError::from_errno(EIO)).is_not_found());
  // The text never decides.
  EXPECT_FALSE(Error::invalid_data("No such file or directory (os error 2)").is_not_found());
  EXPECT_FALSE(Error::http("https://h/x: 404 Not Found").is_not_found());
}

// Lower layers' results propagate into Result<T> with the library macros.
gorvex::Result<int> through_macros(int which) {
  switch (which) {
    case 0: {
      kxvector::GeoResult<int> r = kxbase::Err(kxvector::GeoError::not_implemented("x"));
      KX_ASSIGN_OR_RETURN(int v, std::move(r));
      return v;
    }
    case 1: {
      kxprojection::ProjResult<int> r = kxbase::Err(kxprojection::ProjectionError::convergence_failure(15));
      KX_RETURN_IF_ERROR(r);
      return 1;
    }
    case 2: {
      kxraster::RasterResult<int> r = kxbase::Err(kxraster::RasterError::invalid_dimensions(0, 5));
      KX_RETURN_IF_ERROR(r);
      return 2;
    }
    default: {
      kxbase::Result<int, kxbase::IoError> r = kxbase::Err(kxbase::IoError::from_errno(ENOENT));
      KX_ASSIGN_OR_RETURN(int v, std::move(r));
      return v;
    }
  }
}

TEST(Error, LowerLayerErrorsPropagateAsTheirVariant) {
  EXPECT_EQ(through_macros(0).error().kind(), Kind::Vector);
  const auto crs = through_macros(1);
  EXPECT_EQ(crs.error().kind(), Kind::Crs);
  EXPECT_EQ(crs.error().text(),
            "coordinate reference system: inverse projection failed to converge after 15 iterations");
  EXPECT_EQ(through_macros(2).error().kind(), Kind::Raster);
  EXPECT_TRUE(through_macros(3).error().is_not_found());
}

std::vector<std::pair<size_t, Error>> failures(std::initializer_list<std::pair<size_t, const char*>> list) {
  std::vector<std::pair<size_t, Error>> out;
  for (const auto& [i, msg] : list) out.emplace_back(i, Error::invalid_data(msg));
  return out;
}

TEST(FirstError, PicksLowestIndexWhateverTheOrder) {
  EXPECT_FALSE(gorvex::first_error({}).has_value());
  for (auto list : {failures({{7, "seven"}, {3, "three"}}), failures({{3, "three"}, {7, "seven"}}),
                    failures({{250, "x"}, {9, "y"}, {3, "three"}, {4, "z"}})}) {
    const auto first = gorvex::first_error(std::move(list));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->first, 3u);
    EXPECT_EQ(first->second.text(), "three");
  }
}

TEST(FirstError, EqualIndicesKeepTheFirstListed) {
  const auto first = gorvex::first_error(failures({{5, "later"}, {2, "a"}, {2, "b"}, {2, "c"}}));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->second.text(), "a");
}

}  // namespace
