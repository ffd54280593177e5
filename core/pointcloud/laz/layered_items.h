// The layered item codecs (LASzip compressor type 3, point formats 6-10):
// each field family of a chunk is coded into its own arithmetic stream (a
// layer), so a chunk stores the raw first record, the record count, the byte
// size of every layer and then the layers. A layer whose values never change
// within the chunk is left out (size 0) and decodes as the last value.
//
// Contexts: POINT14 keeps its state per scanner channel and tells the other
// items of the record which channel the record belongs to.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/pointcloud/laz/arithmetic_coder.h"

namespace gorvex::pointcloud::laz {

class LayeredItem {
 public:
  virtual ~LayeredItem() = default;
  size_t layer_count() const { return decs_.size(); }

  // Decoding: hand each layer its bytes (empty: left out), then init with the
  // raw first record, then read the following records.
  void set_layer(size_t i, std::span<const uint8_t> bytes) {
    present_[i] = !bytes.empty();
    if (present_[i]) decs_[i].init(bytes);
  }
  bool overrun() const {
    if (corrupt_) return true;
    for (size_t i = 0; i < decs_.size(); ++i) {
      if (present_[i] && decs_[i].overrun()) return true;
    }
    return false;
  }

  // Encoding: begin_layers, init with the first record, write the others,
  // end_layers; then each layer's bytes (empty when left out).
  void begin_layers() {
    for (size_t i = 0; i < encs_.size(); ++i) {
      bufs_[i].clear();
      encs_[i].init(&bufs_[i]);
      changed_[i] = false;
    }
  }
  void end_layers() {
    for (size_t i = 0; i < encs_.size(); ++i) {
      encs_[i].done();
      if (!changed_[i]) bufs_[i].clear();
    }
  }
  const std::vector<uint8_t>& layer(size_t i) const { return bufs_[i]; }
  // Codes only the layers in `mask` (bit i for layer i) from here on, while
  // still following the records (contexts, last values): copies of an item
  // coding disjoint layers of the same records, each on its own thread,
  // give the layers one copy coding them all would.
  void code_layers(uint32_t mask) { coded_ = mask; }

  // The context in and out: POINT14 sets it from the record's scanner
  // channel, the others follow it.
  virtual void init(const uint8_t* item, uint32_t& context) = 0;
  virtual void read(uint8_t* item, uint32_t& context) = 0;
  virtual void write(const uint8_t* item, uint32_t& context) = 0;

 protected:
  bool coded(size_t layer) const { return (coded_ >> layer) & 1; }
  void resize_layers(size_t n) {
    decs_.resize(n);
    present_.assign(n, 0);
    encs_.resize(n);
    bufs_.resize(n);
    changed_.assign(n, 0);
  }

  std::vector<ArithmeticDecoder> decs_;
  std::vector<uint8_t> present_;
  std::vector<ArithmeticEncoder> encs_;
  std::vector<std::vector<uint8_t>> bufs_;
  std::vector<uint8_t> changed_;
  uint32_t coded_ = ~0u;
  bool corrupt_ = false;
};

// POINT14's layers by bit: returns, x and y with z, whose contexts come from
// the x and y residuals, and then the others, which a chunk can code apart.
inline constexpr uint32_t kPoint14XyzLayers = 0x3;
inline constexpr uint32_t kPoint14OtherLayers = 0x1FC;

// POINT14 version 3 (and 4, coded alike): the 30 core bytes of formats 6-10.
std::unique_ptr<LayeredItem> make_point14(bool decoder);
// RGB14 (nir false) or RGBNIR14 (nir true), version 3.
std::unique_ptr<LayeredItem> make_rgb14(bool nir, bool decoder);
// BYTE14 version 3: one layer per byte.
std::unique_ptr<LayeredItem> make_byte14(uint32_t size, bool decoder);
// WAVEPACKET14 version 3.
std::unique_ptr<LayeredItem> make_wavepacket14(bool decoder);

}  // namespace gorvex::pointcloud::laz
