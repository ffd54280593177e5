#include <gtest/gtest.h>

#include "raster_lib/formats/jpeg2000_core/error.h"

namespace j2k = kxraster::formats::jpeg2000_core;

TEST(Jp2Error, DisplayTexts) {
  const struct { j2k::Jp2Error e; const char* text; } cases[] = {
      {j2k::Jp2Error::not_jp2("x"), "Not a JPEG 2000 file: x"},
      {j2k::Jp2Error::invalid_box("jp2h", "too short"), "Invalid JP2 box 'jp2h': too short"},
      {j2k::Jp2Error::invalid_codestream(0, "Missing SOC marker"), "Invalid codestream at offset 0: Missing SOC marker"},
      {j2k::Jp2Error::invalid_dimensions(0, 5, 3), "Invalid image dimensions: 0\u00d75\u00d73"},
      {j2k::Jp2Error::component_out_of_range(3, 3), "Component 3 out of range (image has 3 components)"},
      {j2k::Jp2Error::unsupported_bit_depth(40), "Unsupported bit depth: 40"},
      {j2k::Jp2Error::unsupported_sample_format(true, 64), "Unsupported sample format: signed=true, bits=64"},
      {j2k::Jp2Error::dwt_buffer_mismatch(16, 15), "DWT buffer size mismatch: expected 16, got 15"},
      {j2k::Jp2Error::data_size_mismatch(12, 11), "Data size mismatch: expected 12 samples, got 11"},
      {j2k::Jp2Error::invalid_geojp2("no tiepoint"), "Invalid GeoJP2 metadata: no tiepoint"},
      {j2k::Jp2Error::not_implemented("POC"), "Not yet implemented: POC"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.text(), c.text);
}
