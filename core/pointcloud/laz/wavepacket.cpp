// WAVEPACKET13 version 1 (point-wise) and WAVEPACKET14 version 3 (layered):
// the descriptor index, the waveform data offset (same, right after the last
// packet, a 32-bit difference or raw), the packet size, the return point
// location and the x(t), y(t), z(t) parameters as integer residuals.
#include "core/pointcloud/laz/bytes.h"
#include "core/pointcloud/laz/integer_compressor.h"
#include "core/pointcloud/laz/layered_items.h"
#include "core/pointcloud/laz/pointwise_items.h"

namespace gorvex::pointcloud::laz {

namespace {

// The state of one packet stream over the 29 bytes of the item.
struct WaveState {
  uint8_t last[29] = {};
  int32_t last_diff_32 = 0;
  uint32_t sym_last_offset_diff = 0;
  SymbolModel m_packet_index;
  SymbolModel m_offset_diff[4];
  IntegerCompressor ic_offset_diff, ic_packet_size, ic_return_point, ic_xyz;

  void create(bool d) {
    m_packet_index.create(256, d);
    for (SymbolModel& m : m_offset_diff) m.create(4, d);
    ic_offset_diff = IntegerCompressor(32, 1, d);
    ic_packet_size = IntegerCompressor(32, 1, d);
    ic_return_point = IntegerCompressor(32, 1, d);
    ic_xyz = IntegerCompressor(32, 3, d);
  }
  void reset(const uint8_t* item) {
    last_diff_32 = 0;
    sym_last_offset_diff = 0;
    m_packet_index.reset();
    for (SymbolModel& m : m_offset_diff) m.reset();
    ic_offset_diff.reset();
    ic_packet_size.reset();
    ic_return_point.reset();
    ic_xyz.reset();
    std::memmove(last, item, 29);
  }

  void read(ArithmeticDecoder& dec, uint8_t* item) { read(dec, item, last); }
  void read(ArithmeticDecoder& dec, uint8_t* item, uint8_t* last) {
    uint8_t out[29];
    out[0] = static_cast<uint8_t>(dec.decode_symbol(m_packet_index));
    const uint64_t last_offset = load<uint64_t>(last + 1);
    const uint32_t last_size = load<uint32_t>(last + 9);
    sym_last_offset_diff = dec.decode_symbol(m_offset_diff[sym_last_offset_diff]);
    uint64_t offset;
    if (sym_last_offset_diff == 0) {
      offset = last_offset;
    } else if (sym_last_offset_diff == 1) {
      offset = last_offset + last_size;
    } else if (sym_last_offset_diff == 2) {
      last_diff_32 = ic_offset_diff.decompress(dec, last_diff_32);
      offset = last_offset + static_cast<uint64_t>(static_cast<int64_t>(last_diff_32));
    } else {
      offset = dec.read_int64();
    }
    store<uint64_t>(out + 1, offset);
    store<int32_t>(out + 9, ic_packet_size.decompress(dec, static_cast<int32_t>(last_size)));
    store<int32_t>(out + 13, ic_return_point.decompress(dec, load<int32_t>(last + 13)));
    store<int32_t>(out + 17, ic_xyz.decompress(dec, load<int32_t>(last + 17), 0));
    store<int32_t>(out + 21, ic_xyz.decompress(dec, load<int32_t>(last + 21), 1));
    store<int32_t>(out + 25, ic_xyz.decompress(dec, load<int32_t>(last + 25), 2));
    std::memcpy(last, out, 29);
    std::memcpy(item, out, 29);
  }

  void write(ArithmeticEncoder& enc, const uint8_t* item) { write(enc, item, last); }
  void write(ArithmeticEncoder& enc, const uint8_t* item, uint8_t* last) {
    enc.encode_symbol(m_packet_index, item[0]);
    const uint64_t last_offset = load<uint64_t>(last + 1);
    const uint32_t last_size = load<uint32_t>(last + 9);
    const uint64_t offset = load<uint64_t>(item + 1);
    const int64_t diff64 = static_cast<int64_t>(offset - last_offset);
    const int32_t diff32 = static_cast<int32_t>(diff64);
    if (diff64 == static_cast<int64_t>(diff32)) {
      if (diff32 == 0) {
        enc.encode_symbol(m_offset_diff[sym_last_offset_diff], 0);
        sym_last_offset_diff = 0;
      } else if (diff32 == static_cast<int32_t>(last_size)) {
        enc.encode_symbol(m_offset_diff[sym_last_offset_diff], 1);
        sym_last_offset_diff = 1;
      } else {
        enc.encode_symbol(m_offset_diff[sym_last_offset_diff], 2);
        sym_last_offset_diff = 2;
        ic_offset_diff.compress(enc, last_diff_32, diff32);
        last_diff_32 = diff32;
      }
    } else {
      enc.encode_symbol(m_offset_diff[sym_last_offset_diff], 3);
      sym_last_offset_diff = 3;
      enc.write_int64(offset);
    }
    ic_packet_size.compress(enc, static_cast<int32_t>(last_size), load<int32_t>(item + 9));
    ic_return_point.compress(enc, load<int32_t>(last + 13), load<int32_t>(item + 13));
    ic_xyz.compress(enc, load<int32_t>(last + 17), load<int32_t>(item + 17), 0);
    ic_xyz.compress(enc, load<int32_t>(last + 21), load<int32_t>(item + 21), 1);
    ic_xyz.compress(enc, load<int32_t>(last + 25), load<int32_t>(item + 25), 2);
    std::memcpy(last, item, 29);
  }
};

class Wavepacket13 final : public PointwiseItem {
 public:
  explicit Wavepacket13(bool decoder) { state_.create(decoder); }
  void init(const uint8_t* item) override { state_.reset(item); }
  void read(ArithmeticDecoder& dec, uint8_t* item) override { state_.read(dec, item); }
  void write(ArithmeticEncoder& enc, const uint8_t* item) override { state_.write(enc, item); }

 private:
  WaveState state_;
};

class Wavepacket14 final : public LayeredItem {
 public:
  explicit Wavepacket14(bool decoder) : decoder_(decoder) { resize_layers(1); }

  void init(const uint8_t* item, uint32_t& context) override {
    for (Context& c : contexts_) c.unused = true;
    current_ = context;
    start_context(current_, item);
  }
  void read(uint8_t* item, uint32_t& context) override {
    uint8_t* last = switch_context(context);
    WaveState& s = contexts_[current_].state;
    if (present_[0]) s.read(decs_[0], item, last);
    else std::memcpy(item, last, 29);
  }
  void write(const uint8_t* item, uint32_t& context) override {
    uint8_t* last = switch_context(context);
    WaveState& s = contexts_[current_].state;
    if (std::memcmp(item, last, 29) != 0) changed_[0] = 1;
    s.write(encs_[0], item, last);
  }

 private:
  struct Context {
    bool unused = true;
    bool created = false;
    WaveState state;
  };
  // The packet this record predicts from: on a switch to a channel seen
  // before, still the previous channel's (as the version-3 coders do).
  uint8_t* switch_context(uint32_t context) {
    uint8_t* previous = contexts_[current_].state.last;
    if (current_ == context) return previous;
    current_ = context;
    if (!contexts_[current_].unused) return previous;
    start_context(current_, previous);
    return contexts_[current_].state.last;
  }
  void start_context(uint32_t index, const uint8_t* item) {
    Context& c = contexts_[index];
    if (!c.created) {
      c.state.create(decoder_);
      c.created = true;
    }
    c.state.reset(item);
    c.unused = false;
  }

  bool decoder_;
  uint32_t current_ = 0;
  Context contexts_[4];
};

}  // namespace

std::unique_ptr<PointwiseItem> make_wavepacket13(bool decoder) { return std::make_unique<Wavepacket13>(decoder); }
std::unique_ptr<LayeredItem> make_wavepacket14(bool decoder) { return std::make_unique<Wavepacket14>(decoder); }

}  // namespace gorvex::pointcloud::laz
