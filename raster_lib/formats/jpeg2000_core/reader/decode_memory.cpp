#include "raster_lib/formats/jpeg2000_core/reader/decode_memory.h"

#include <unistd.h>

#include <algorithm>

namespace kxraster::formats::jpeg2000_core {

namespace {

// a * b saturated at UINT64_MAX.
uint64_t mul_sat(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

uint64_t add_sat(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

std::string size_text(const GeoJp2& image) {
  return std::to_string(image.width) + "x" + std::to_string(image.height) + "x" + std::to_string(image.components);
}

}  // namespace

uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return UINT64_MAX;
  return mul_sat(static_cast<uint64_t>(pages), static_cast<uint64_t>(page));
}

uint64_t decode_component_bytes(const GeoJp2& image) {
  return mul_sat(mul_sat(image.width, image.height), kDecodeBytesPerSample);
}

uint64_t read_all_components_bytes(const GeoJp2& image, uint64_t concurrent) {
  const uint64_t area = mul_sat(image.width, image.height);
  const uint64_t output = mul_sat(mul_sat(area, image.components), sizeof(int32_t));
  const uint64_t working = mul_sat(decode_component_bytes(image), std::max<uint64_t>(concurrent, 1));
  return add_sat(output, working);
}

Jp2Result<void> check_decode_memory(const GeoJp2& image, uint64_t needed, uint64_t available) {
  if (needed <= available) return {};
  return kxbase::Err(Jp2Error::unsupported_coding_parameter(
      "Decoding a " + size_text(image) + " image needs " + std::to_string(needed) + " bytes, more than the " +
      std::to_string(available) + " bytes of memory of this machine"));
}

Jp2Error out_of_memory_error(const GeoJp2& image) {
  return Jp2Error::unsupported_coding_parameter("Out of memory while decoding a " + size_text(image) + " image");
}

}  // namespace kxraster::formats::jpeg2000_core
