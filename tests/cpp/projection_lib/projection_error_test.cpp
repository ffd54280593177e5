#include "projection_lib/projection_error.h"

#include <gtest/gtest.h>

namespace kxprojection {
namespace {

TEST(ProjectionError, DisplaysEachVariantWithItsPrefix) {
  struct Row {
    ProjectionError error;
    const char* display;
    const char* debug;
  };
  const Row rows[] = {
      {ProjectionError::out_of_bounds("x"), "coordinate out of bounds: x", "OutOfBounds(\"x\")"},
      {ProjectionError::invalid_param("lat_1", "must be > 0"), "invalid parameter 'lat_1': must be > 0",
       "InvalidParameter { param: \"lat_1\", reason: \"must be > 0\" }"},
      {ProjectionError::convergence_failure(15),
       "inverse projection failed to converge after 15 iterations",
       "ConvergenceFailure { iterations: 15 }"},
      {ProjectionError::singular_point(""), "singular point: ", "SingularPoint(\"\")"},
      {ProjectionError::datum_error("grid registry lock poisoned"),
       "datum transformation error: grid registry lock poisoned",
       "DatumError(\"grid registry lock poisoned\")"},
      {ProjectionError::unsupported_projection("u"), "unsupported projection: u",
       "UnsupportedProjection(\"u\")"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.error.text(), r.display);
    EXPECT_EQ(r.error.debug(), r.debug);
  }
}

}  // namespace
}  // namespace kxprojection
