#include "raster_lib/formats/jpeg2000_core/boxes/box_reader.h"

#include <algorithm>
#include <string>

#include "raster_lib/formats/jpeg2000_core/boxes/box_types.h"
#include "raster_lib/formats/jpeg2000_core/types/big_endian.h"

namespace kxraster::formats::jpeg2000_core {

namespace {

Jp2Error unexpected_eof() {
  return Jp2Error(kxbase::IoError(kxbase::IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
}

struct Header {
  uint32_t type = 0;
  uint64_t payload_start = 0;
  uint64_t payload_length = 0;
};

// Reads one box header at `pos` of `data` (pos + 8 <= data.size()); `limit`
// is where a box with LBox 0 ends. `truncated` is set when the XLBox field
// is cut off.
Jp2Result<Header> read_header(std::span<const uint8_t> data, uint64_t pos, uint64_t limit, bool& truncated) {
  truncated = false;
  Header h;
  const uint32_t lbox = load_be32(data.data() + pos);
  h.type = load_be32(data.data() + pos + 4);
  h.payload_start = pos + 8;
  if (lbox == 0) {
    h.payload_length = limit > pos + 8 ? limit - (pos + 8) : 0;
  } else if (lbox == 1) {
    if (data.size() - (pos + 8) < 8) {
      truncated = true;
      return h;
    }
    const uint64_t xlbox = load_be64(data.data() + pos + 8);
    if (xlbox < 16)
      return kxbase::Err(Jp2Error::invalid_box(box_type_text(h.type),
                                               "XLBox value " + std::to_string(xlbox) + " is too small"));
    h.payload_start = pos + 16;
    h.payload_length = xlbox - 16;
  } else if (lbox < 8) {
    return kxbase::Err(Jp2Error::invalid_box(
        box_type_text(h.type), "LBox value " + std::to_string(lbox) + " is invalid (must be 0, 1, or \u2265 8)"));
  } else {
    h.payload_length = lbox - 8;
  }
  return h;
}

}  // namespace

BoxReader::BoxReader(std::vector<uint8_t> buffer) : buffer_(std::move(buffer)), position_(0), end_(buffer_.size()) {}

BoxReader::BoxReader(std::vector<uint8_t> buffer, uint64_t position, uint64_t end)
    : buffer_(std::move(buffer)), position_(position), end_(std::min<uint64_t>(end, buffer_.size())) {}

Jp2Result<std::vector<BoxView>> BoxReader::read_all_views() {
  std::vector<BoxView> boxes;
  const std::span<const uint8_t> data(buffer_);
  const uint64_t size = data.size();
  while (position_ < end_) {
    if (size - position_ < 8) {
      position_ = size;
      return kxbase::Err(unexpected_eof());
    }
    bool truncated = false;
    KX_ASSIGN_OR_RETURN(Header h, read_header(data, position_, end_, truncated));
    // The length is checked against the bytes present before anything is
    // copied, so a forged LBox cannot make us allocate.
    if (truncated || h.payload_start > size || size - h.payload_start < h.payload_length) {
      position_ = size;
      return kxbase::Err(unexpected_eof());
    }
    boxes.push_back(BoxView{data.subspan(h.payload_start, h.payload_length), position_, h.type});
    position_ = h.payload_start + h.payload_length;
  }
  return boxes;
}

Jp2Result<std::vector<RawBox>> BoxReader::read_all() {
  KX_ASSIGN_OR_RETURN(std::vector<BoxView> views, read_all_views());
  std::vector<RawBox> boxes;
  boxes.reserve(views.size());
  for (const BoxView& v : views) boxes.push_back(RawBox{{v.payload.begin(), v.payload.end()}, v.offset, v.type});
  return boxes;
}

Jp2Result<std::vector<BoxView>> BoxReader::sub_box_views(std::span<const uint8_t> payload) {
  std::vector<BoxView> boxes;
  const uint64_t size = payload.size();
  uint64_t pos = 0;
  while (size - pos >= 8) {
    bool truncated = false;
    KX_ASSIGN_OR_RETURN(Header h, read_header(payload, pos, size, truncated));
    if (truncated || size - h.payload_start < h.payload_length) return kxbase::Err(unexpected_eof());
    boxes.push_back(BoxView{payload.subspan(h.payload_start, h.payload_length), pos, h.type});
    pos = h.payload_start + h.payload_length;
  }
  return boxes;
}

Jp2Result<std::vector<RawBox>> BoxReader::sub_boxes(std::span<const uint8_t> payload) {
  KX_ASSIGN_OR_RETURN(std::vector<BoxView> views, sub_box_views(payload));
  std::vector<RawBox> boxes;
  boxes.reserve(views.size());
  for (const BoxView& v : views) boxes.push_back(RawBox{{v.payload.begin(), v.payload.end()}, v.offset, v.type});
  return boxes;
}

Jp2Result<void> validate_signature(const BoxView& first) {
  if (first.type != box::kSignature)
    return kxbase::Err(Jp2Error::not_jp2("Expected signature box 'jP  ', found '" + box_type_text(first.type) + "'"));
  static constexpr uint8_t kMagic[] = {0x0D, 0x0A, 0x87, 0x0A};
  if (!std::equal(first.payload.begin(), first.payload.end(), std::begin(kMagic), std::end(kMagic)))
    return kxbase::Err(Jp2Error::not_jp2("Signature box payload does not match JP2 magic bytes"));
  return {};
}

Jp2Result<void> validate_signature(const RawBox& first) {
  return validate_signature(BoxView{first.payload, first.offset, first.type});
}

Jp2Result<UuidBoxView> parse_uuid_box(const RawBox& box) {
  if (box.payload.size() < 16) return kxbase::Err(Jp2Error::invalid_box("uuid", "UUID box too short"));
  const std::span<const uint8_t> p(box.payload);
  return UuidBoxView{p.first<16>(), p.subspan(16)};
}

}  // namespace kxraster::formats::jpeg2000_core
