// The seam of the LAZ (LASzip) point codec: the reader asks for a record
// decompressor over the point data and pulls one record at a time. The codec
// itself is a separate component; until it is linked in, opening a
// decompressor fails and compressed files read only their header, VLRs and CRS.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/error.h"
#include "core/pointcloud/source.h"

namespace gorvex::pointcloud::laz {

class RecordDecompressor {
 public:
  virtual ~RecordDecompressor() = default;
  // Decompresses the next record into the first record_size() bytes of out.
  // The error's text() follows "LAZ: " in the reader's message.
  virtual Result<void> next(std::span<uint8_t> out) = 0;
  virtual uint64_t record_size() const = 0;
};

// A decompressor over `source`, positioned at the start of the point data;
// chunked compressors read their chunk table themselves.
Result<std::unique_ptr<RecordDecompressor>> open_decompressor(Source& source, const LaszipRecord& record,
                                                               uint64_t point_count);

}  // namespace gorvex::pointcloud::laz
