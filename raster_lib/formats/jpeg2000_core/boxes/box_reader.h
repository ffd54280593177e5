// Listing JP2 boxes from a whole file held in memory, or from the payload of
// a superbox.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/error.h"

namespace kxraster::formats::jpeg2000_core {

struct RawBox {
  std::vector<uint8_t> payload;
  // First header byte: within the file for top-level boxes, within the
  // enclosing payload for sub-boxes.
  uint64_t offset = 0;
  uint32_t type = 0;  // the four TBox bytes in file order
};

// A box inside a buffer the caller keeps alive; used to walk superboxes
// without copying their payloads.
struct BoxView {
  std::span<const uint8_t> payload;
  uint64_t offset = 0;  // within the enclosing payload
  uint32_t type = 0;
};

class BoxReader {
 public:
  // A reader over the whole buffer.
  explicit BoxReader(std::vector<uint8_t> buffer);
  // A reader over [position, end) of the buffer (end clamped to its size).
  BoxReader(std::vector<uint8_t> buffer, uint64_t position, uint64_t end);

  // Every box from the position to the end position; the position ends
  // after the last box. A header or payload running past the buffer is Io
  // ("failed to fill whole buffer"); LBox 2..7 and XLBox below 16 are
  // InvalidBox. No partial list is returned.
  Jp2Result<std::vector<RawBox>> read_all();
  // The same boxes as views into the reader's buffer (valid while the
  // reader lives and its buffer is not taken).
  Jp2Result<std::vector<BoxView>> read_all_views();
  // Hands the buffer over, leaving the reader empty.
  std::vector<uint8_t> take_buffer() { end_ = position_ = 0; return std::move(buffer_); }

  // The boxes inside a superbox payload. Offsets are relative to the
  // payload, LBox 0 means the rest of it, and fewer than 8 trailing bytes
  // are ignored.
  static Jp2Result<std::vector<RawBox>> sub_boxes(std::span<const uint8_t> payload);
  // The same boxes as views into `payload`.
  static Jp2Result<std::vector<BoxView>> sub_box_views(std::span<const uint8_t> payload);

  uint64_t position() const { return position_; }
  uint64_t end() const { return end_; }
  const std::vector<uint8_t>& buffer() const { return buffer_; }

 private:
  std::vector<uint8_t> buffer_;
  uint64_t position_ = 0;
  uint64_t end_ = 0;
};

// The first box of a file must be the signature box with its magic payload
// (NotJp2 otherwise).
Jp2Result<void> validate_signature(const RawBox& first);
Jp2Result<void> validate_signature(const BoxView& first);

// A "uuid" box's 16-byte UUID and the data after it (a view into the box).
struct UuidBoxView {
  std::span<const uint8_t, 16> uuid;
  std::span<const uint8_t> data;
};
Jp2Result<UuidBoxView> parse_uuid_box(const RawBox& box);

}  // namespace kxraster::formats::jpeg2000_core
