#include "raster_lib/formats/jpeg2000_core/codestream/comment.h"

#include <string>

#include "raster_lib/formats/jpeg2000_core/codestream/markers.h"
#include "raster_lib/formats/jpeg2000_core/types/big_endian.h"

namespace kxraster::formats::jpeg2000_core {

Jp2Result<void> write_comment(std::vector<uint8_t>& out, std::span<const uint8_t> text) {
  if (text.size() > kMaxCommentBytes)
    return kxbase::Err(Jp2Error::unsupported_coding_parameter("comment of " + std::to_string(text.size()) +
                                                              " bytes exceeds the COM segment limit of " +
                                                              std::to_string(kMaxCommentBytes)));
  append_be16(out, marker::kCom);
  append_be16(out, static_cast<uint16_t>(text.size() + 4));
  append_be16(out, 0x0001);
  out.insert(out.end(), text.begin(), text.end());
  return {};
}

}  // namespace kxraster::formats::jpeg2000_core
