// COM: a Latin-text comment segment.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/error.h"

namespace kxraster::formats::jpeg2000_core {

// The most text bytes one COM segment carries (its length field is 16 bits).
inline constexpr size_t kMaxCommentBytes = 0xFFFF - 4;

// Appends FF64, Lcme = n + 4, Rcme = 1 (Latin text) and the n bytes. A text
// longer than kMaxCommentBytes is refused (UnsupportedCodingParameter), never
// cut, and nothing is appended then.
Jp2Result<void> write_comment(std::vector<uint8_t>& out, std::span<const uint8_t> text);

}  // namespace kxraster::formats::jpeg2000_core
