// Encoders of GeoPackage image tiles: PNG through libpng and JPEG through
// libjpeg-turbo, into memory. Failures come back as the encoder's message.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace gorvex::drivers::gpkg {

// Rows top to bottom, channels interleaved; 8-bit samples as bytes, 16-bit
// samples as big-endian pairs. Channels: 1 gray, 2 gray and alpha, 3 RGB,
// 4 RGBA.
kxbase::Result<std::vector<uint8_t>, std::string> encode_png(std::span<const uint8_t> samples, uint32_t width,
                                                             uint32_t height, int channels, int bit_depth);
// 1 (gray) or 3 (RGB) interleaved 8-bit channels.
kxbase::Result<std::vector<uint8_t>, std::string> encode_jpeg(std::span<const uint8_t> samples, uint32_t width,
                                                              uint32_t height, int channels, int quality);

}  // namespace gorvex::drivers::gpkg
