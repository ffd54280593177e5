// The point-wise item codecs (LASzip compressor types 1 and 2): every item of
// a record is coded into one arithmetic stream, record after record. The
// first record of a chunk is stored raw and seeds each item's state.
#pragma once

#include <cstdint>
#include <memory>

#include "core/pointcloud/laz/arithmetic_coder.h"

namespace gorvex::pointcloud::laz {

class PointwiseItem {
 public:
  virtual ~PointwiseItem() = default;
  // Seeds the state from the chunk's raw first item.
  virtual void init(const uint8_t* item) = 0;
  virtual void read(ArithmeticDecoder& dec, uint8_t* item) = 0;
  virtual void write(ArithmeticEncoder& enc, const uint8_t* item) = 0;
};

// POINT10 version 2 (the 20 bytes of point format 0).
std::unique_ptr<PointwiseItem> make_point10(bool decoder);
// GPSTIME11 version 2.
std::unique_ptr<PointwiseItem> make_gpstime11(bool decoder);
// RGB12 version 2.
std::unique_ptr<PointwiseItem> make_rgb12(bool decoder);
// BYTE version 2 over `size` bytes (Extra Bytes and the like).
std::unique_ptr<PointwiseItem> make_byte(uint32_t size, bool decoder);
// WAVEPACKET13 version 1.
std::unique_ptr<PointwiseItem> make_wavepacket13(bool decoder);

}  // namespace gorvex::pointcloud::laz
