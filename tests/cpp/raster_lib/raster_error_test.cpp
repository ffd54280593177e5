#include "raster_lib/raster_error.h"

#include <gtest/gtest.h>

namespace {

using kxraster::RasterError;

struct DisplayCase {
  RasterError error;
  const char* text;
  const char* debug;
};

TEST(RasterError, DisplayAndDebugTexts) {
  const DisplayCase cases[] = {
      {RasterError(kxbase::IoError(kxbase::IoErrorKind::UnexpectedEof, "failed to fill whole buffer")),
       "I/O error: failed to fill whole buffer",
       "Io(Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" })"},
      {RasterError::unknown_format(".xyz2"), "unknown raster format: .xyz2",
       "UnknownFormat(\".xyz2\")"},
      {RasterError::missing_field("ncols"), "missing required header field: ncols",
       "MissingField(\"ncols\")"},
      {RasterError::parse_error("nrows", "abc", "integer"),
       "parse error in field 'nrows': got 'abc', expected integer",
       "ParseError { field: \"nrows\", value: \"abc\", expected: \"integer\" }"},
      {RasterError::invalid_dimensions(10, 20), "invalid dimensions: 10\u00d720",
       "InvalidDimensions { cols: 10, rows: 20 }"},
      {RasterError::out_of_bounds(0, -1, 3, 1, 4, 5),
       "pixel (0,-1,3) is out of bounds (1\u00d74\u00d75)",
       "OutOfBounds { band: 0, col: -1, row: 3, bands: 1, cols: 4, rows: 5 }"},
      {RasterError::unsupported_data_type("uint64"),
       "data type not supported by this format: uint64", "UnsupportedDataType(\"uint64\")"},
      {RasterError::corrupt_data("short tile"), "corrupt data: short tile",
       "CorruptData(\"short tile\")"},
      {RasterError::other("say \"hi\"\n"), "say \"hi\"\n", "Other(\"say \\\"hi\\\"\\n\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(RasterError, OnlyIoHasACause) {
  const RasterError io = kxbase::IoError::from_errno(ENOENT);
  ASSERT_NE(io.source(), nullptr);
  EXPECT_TRUE(io.source()->is_not_found());
  EXPECT_EQ(io.kind(), RasterError::Kind::Io);
  for (const RasterError& e :
       {RasterError::other("x"), RasterError::invalid_dimensions(1, 2),
        RasterError::parse_error("a", "b", "c"), RasterError::corrupt_data("d")})
    EXPECT_EQ(e.source(), nullptr) << e.debug();
}

TEST(RasterError, KindOrderIsTheStoredTag) {
  EXPECT_EQ(static_cast<int>(RasterError::Kind::Io), 0);
  EXPECT_EQ(static_cast<int>(RasterError::Kind::InvalidDimensions), 4);
  EXPECT_EQ(static_cast<int>(RasterError::Kind::Other), 8);
}

}  // namespace
