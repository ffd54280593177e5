#include "raster_lib/formats/jpeg2000_core/boxes/image_header.h"

#include <string>

#include "raster_lib/formats/jpeg2000_core/boxes/box_types.h"
#include "raster_lib/formats/jpeg2000_core/boxes/box_writer.h"
#include "raster_lib/formats/jpeg2000_core/types/big_endian.h"

namespace kxraster::formats::jpeg2000_core {

void ImageHeader::write(std::vector<uint8_t>& out) const {
  std::vector<uint8_t> p;
  p.reserve(14);
  append_be32(p, height);
  append_be32(p, width);
  append_be16(p, components);
  p.push_back(bits_per_component);
  p.push_back(compression_type);
  p.push_back(unk_c);
  p.push_back(ipr);
  write_box(out, box::kImageHeader, p);
}

Jp2Result<ImageHeader> ImageHeader::parse(std::span<const uint8_t> payload) {
  if (payload.size() < 14)
    return kxbase::Err(
        Jp2Error::invalid_box("ihdr", "payload too short: " + std::to_string(payload.size()) + " bytes"));
  const uint8_t* p = payload.data();
  return ImageHeader{load_be32(p), load_be32(p + 4), load_be16(p + 8), p[10], p[11], p[12], p[13]};
}

void ColourSpec::write(std::vector<uint8_t>& out) const {
  std::vector<uint8_t> p = {method, precedence, approximation};
  if (enum_cs) append_be32(p, *enum_cs);
  if (icc_profile) p.insert(p.end(), icc_profile->begin(), icc_profile->end());
  write_box(out, box::kColourSpec, p);
}

Jp2Result<ColourSpec> ColourSpec::parse(std::span<const uint8_t> payload) {
  if (payload.size() < 3) return kxbase::Err(Jp2Error::invalid_box("colr", "payload too short"));
  ColourSpec c;
  c.method = payload[0];
  c.precedence = payload[1];
  c.approximation = payload[2];
  if (c.method == 1) {
    if (payload.size() < 7) return kxbase::Err(Jp2Error::invalid_box("colr", "enumerated colourspace truncated"));
    c.enum_cs = load_be32(payload.data() + 3);
  } else if (c.method == 2) {
    c.icc_profile.emplace(payload.begin() + 3, payload.end());
  }
  return c;
}

void ResolutionBox::write(std::vector<uint8_t>& out) const {
  std::vector<uint8_t> resc;
  append_be16(resc, vertical_numerator);
  append_be16(resc, vertical_denominator);
  append_be16(resc, horizontal_numerator);
  append_be16(resc, horizontal_denominator);
  resc.push_back(static_cast<uint8_t>(vertical_exponent));
  resc.push_back(static_cast<uint8_t>(horizontal_exponent));
  std::vector<uint8_t> res;
  write_box(res, box::kCaptureResolution, resc);
  write_box(out, box::kResolution, res);
}

void write_jp2_header(std::vector<uint8_t>& out, const ImageHeader& header, ColorSpace color_space) {
  std::vector<uint8_t> children;
  header.write(children);
  ColourSpec colr;
  colr.enum_cs = color_space_enum_cs(color_space);
  colr.write(children);
  ResolutionBox{}.write(children);
  write_box(out, box::kJp2Header, children);
}

}  // namespace kxraster::formats::jpeg2000_core
