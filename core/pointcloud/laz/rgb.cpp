// RGB12 version 2 (point-wise) and RGB14 / RGBNIR14 version 3 (layered).
// Each colour byte is coded against the last colour; green and blue are
// predicted from red's change when the channels differ.
#include "core/pointcloud/laz/bytes.h"
#include "core/pointcloud/laz/layered_items.h"
#include "core/pointcloud/laz/pointwise_items.h"

namespace gorvex::pointcloud::laz {

namespace {

struct RgbModels {
  SymbolModel byte_used;
  SymbolModel diff[6];
  void create(bool decoder) {
    byte_used.create(128, decoder);
    for (SymbolModel& m : diff) m.create(256, decoder);
  }
  void reset() {
    byte_used.reset();
    for (SymbolModel& m : diff) m.reset();
  }
};

void rgb_read(ArithmeticDecoder& dec, RgbModels& m, const uint16_t last[3], uint16_t out[3]) {
  const uint32_t sym = dec.decode_symbol(m.byte_used);
  int32_t corr;
  if (sym & 1) {
    corr = static_cast<int32_t>(dec.decode_symbol(m.diff[0]));
    out[0] = fold8(corr + (last[0] & 255));
  } else {
    out[0] = last[0] & 0xFF;
  }
  if (sym & 2) {
    corr = static_cast<int32_t>(dec.decode_symbol(m.diff[1]));
    out[0] |= static_cast<uint16_t>(fold8(corr + (last[0] >> 8)) << 8);
  } else {
    out[0] |= last[0] & 0xFF00;
  }
  if (sym & 64) {
    int32_t diff = (out[0] & 0xFF) - (last[0] & 0xFF);
    if (sym & 4) {
      corr = static_cast<int32_t>(dec.decode_symbol(m.diff[2]));
      out[1] = fold8(corr + clamp8(diff + (last[1] & 255)));
    } else {
      out[1] = last[1] & 0xFF;
    }
    if (sym & 16) {
      corr = static_cast<int32_t>(dec.decode_symbol(m.diff[4]));
      diff = (diff + ((out[1] & 0xFF) - (last[1] & 0xFF))) / 2;
      out[2] = fold8(corr + clamp8(diff + (last[2] & 255)));
    } else {
      out[2] = last[2] & 0xFF;
    }
    diff = (out[0] >> 8) - (last[0] >> 8);
    if (sym & 8) {
      corr = static_cast<int32_t>(dec.decode_symbol(m.diff[3]));
      out[1] |= static_cast<uint16_t>(fold8(corr + clamp8(diff + (last[1] >> 8))) << 8);
    } else {
      out[1] |= last[1] & 0xFF00;
    }
    if (sym & 32) {
      corr = static_cast<int32_t>(dec.decode_symbol(m.diff[5]));
      diff = (diff + ((out[1] >> 8) - (last[1] >> 8))) / 2;
      out[2] |= static_cast<uint16_t>(fold8(corr + clamp8(diff + (last[2] >> 8))) << 8);
    } else {
      out[2] |= last[2] & 0xFF00;
    }
  } else {
    out[1] = out[0];
    out[2] = out[0];
  }
}

void rgb_write(ArithmeticEncoder& enc, RgbModels& m, const uint16_t last[3], const uint16_t v[3]) {
  uint32_t sym = ((last[0] & 0x00FF) != (v[0] & 0x00FF)) << 0;
  sym |= ((last[0] & 0xFF00) != (v[0] & 0xFF00)) << 1;
  sym |= ((last[1] & 0x00FF) != (v[1] & 0x00FF)) << 2;
  sym |= ((last[1] & 0xFF00) != (v[1] & 0xFF00)) << 3;
  sym |= ((last[2] & 0x00FF) != (v[2] & 0x00FF)) << 4;
  sym |= ((last[2] & 0xFF00) != (v[2] & 0xFF00)) << 5;
  sym |= (((v[0] & 0x00FF) != (v[1] & 0x00FF)) || ((v[0] & 0x00FF) != (v[2] & 0x00FF)) ||
          ((v[0] & 0xFF00) != (v[1] & 0xFF00)) || ((v[0] & 0xFF00) != (v[2] & 0xFF00)))
         << 6;
  enc.encode_symbol(m.byte_used, sym);
  int32_t diff_l = 0, diff_h = 0;
  if (sym & 1) {
    diff_l = static_cast<int32_t>(v[0] & 255) - (last[0] & 255);
    enc.encode_symbol(m.diff[0], fold8(diff_l));
  }
  if (sym & 2) {
    diff_h = static_cast<int32_t>(v[0] >> 8) - (last[0] >> 8);
    enc.encode_symbol(m.diff[1], fold8(diff_h));
  }
  if (sym & 64) {
    if (sym & 4) {
      const int32_t corr = static_cast<int32_t>(v[1] & 255) - clamp8(diff_l + (last[1] & 255));
      enc.encode_symbol(m.diff[2], fold8(corr));
    }
    if (sym & 16) {
      diff_l = (diff_l + (v[1] & 255) - (last[1] & 255)) / 2;
      const int32_t corr = static_cast<int32_t>(v[2] & 255) - clamp8(diff_l + (last[2] & 255));
      enc.encode_symbol(m.diff[4], fold8(corr));
    }
    if (sym & 8) {
      const int32_t corr = static_cast<int32_t>(v[1] >> 8) - clamp8(diff_h + (last[1] >> 8));
      enc.encode_symbol(m.diff[3], fold8(corr));
    }
    if (sym & 32) {
      diff_h = (diff_h + (v[1] >> 8) - (last[1] >> 8)) / 2;
      const int32_t corr = static_cast<int32_t>(v[2] >> 8) - clamp8(diff_h + (last[2] >> 8));
      enc.encode_symbol(m.diff[5], fold8(corr));
    }
  }
}

void load_rgb(const uint8_t* p, uint16_t v[3]) {
  for (int i = 0; i < 3; ++i) v[i] = load<uint16_t>(p + 2 * i);
}
void store_rgb(uint8_t* p, const uint16_t v[3]) {
  for (int i = 0; i < 3; ++i) store<uint16_t>(p + 2 * i, v[i]);
}

class Rgb12 final : public PointwiseItem {
 public:
  explicit Rgb12(bool decoder) { models_.create(decoder); }
  void init(const uint8_t* item) override {
    models_.reset();
    load_rgb(item, last_);
  }
  void read(ArithmeticDecoder& dec, uint8_t* item) override {
    uint16_t v[3];
    rgb_read(dec, models_, last_, v);
    store_rgb(item, v);
    std::memcpy(last_, v, sizeof v);
  }
  void write(ArithmeticEncoder& enc, const uint8_t* item) override {
    uint16_t v[3];
    load_rgb(item, v);
    rgb_write(enc, models_, last_, v);
    std::memcpy(last_, v, sizeof v);
  }

 private:
  RgbModels models_;
  uint16_t last_[3] = {};
};

// RGB14 and RGBNIR14: one RGB layer (and one NIR layer), models per scanner
// channel context.
class Rgb14 final : public LayeredItem {
 public:
  Rgb14(bool nir, bool decoder) : nir_(nir), decoder_(decoder) { resize_layers(nir ? 2 : 1); }

  void init(const uint8_t* item, uint32_t& context) override {
    for (Context& c : contexts_) c.unused = true;
    current_ = context;
    start_context(current_, item);
  }

  void read(uint8_t* item, uint32_t& context) override {
    uint16_t* last = contexts_[current_].last;
    if (current_ != context) {
      // A record that switches to a channel seen before still predicts from
      // (and updates) the previous channel's last colour: the format's
      // version-3 coders do so and the bytes depend on it.
      current_ = context;
      if (contexts_[current_].unused) {
        start_context_from(current_, last);
        last = contexts_[current_].last;
      }
    }
    Context& c = contexts_[current_];
    if (present_[0]) {
      uint16_t v[3];
      rgb_read(decs_[0], c.rgb, last, v);
      std::memcpy(last, v, sizeof v);
    }
    store_rgb(item, last);
    if (nir_) {
      if (present_[1]) {
        const uint32_t sym = decs_[1].decode_symbol(c.nir_used);
        uint16_t v;
        if (sym & 1) v = fold8(static_cast<int32_t>(decs_[1].decode_symbol(c.nir_diff[0])) + (last[3] & 255));
        else v = last[3] & 0xFF;
        if (sym & 2) {
          v |= static_cast<uint16_t>(fold8(static_cast<int32_t>(decs_[1].decode_symbol(c.nir_diff[1])) + (last[3] >> 8)) << 8);
        } else {
          v |= last[3] & 0xFF00;
        }
        last[3] = v;
      }
      store<uint16_t>(item + 6, last[3]);
    }
  }

  void write(const uint8_t* item, uint32_t& context) override {
    uint16_t* last = contexts_[current_].last;
    if (current_ != context) {
      // A record that switches to a channel seen before still predicts from
      // (and updates) the previous channel's last colour: the format's
      // version-3 coders do so and the bytes depend on it.
      current_ = context;
      if (contexts_[current_].unused) {
        start_context_from(current_, last);
        last = contexts_[current_].last;
      }
    }
    Context& c = contexts_[current_];
    uint16_t v[3];
    load_rgb(item, v);
    rgb_write(encs_[0], c.rgb, last, v);
    if (std::memcmp(v, last, sizeof v) != 0) changed_[0] = true;
    std::memcpy(last, v, sizeof v);
    if (nir_) {
      const uint16_t n = load<uint16_t>(item + 6);
      const uint32_t sym = ((last[3] & 0x00FF) != (n & 0x00FF)) | (((last[3] & 0xFF00) != (n & 0xFF00)) << 1);
      encs_[1].encode_symbol(c.nir_used, sym);
      if (sym & 1) encs_[1].encode_symbol(c.nir_diff[0], fold8(static_cast<int32_t>(n & 255) - (last[3] & 255)));
      if (sym & 2) encs_[1].encode_symbol(c.nir_diff[1], fold8(static_cast<int32_t>(n >> 8) - (last[3] >> 8)));
      if (sym) changed_[1] = true;
      last[3] = n;
    }
  }

 private:
  struct Context {
    bool unused = true;
    bool created = false;
    uint16_t last[4] = {};
    RgbModels rgb;
    SymbolModel nir_used;
    SymbolModel nir_diff[2];
  };

  void start_context(uint32_t index, const uint8_t* item) {
    uint16_t v[4] = {};
    load_rgb(item, v);
    if (nir_) v[3] = load<uint16_t>(item + 6);
    start_context_from(index, v);
  }
  void start_context_from(uint32_t index, const uint16_t* last) {
    Context& c = contexts_[index];
    if (!c.created) {
      c.rgb.create(decoder_);
      if (nir_) {
        c.nir_used.create(4, decoder_);
        c.nir_diff[0].create(256, decoder_);
        c.nir_diff[1].create(256, decoder_);
      }
      c.created = true;
    }
    c.rgb.reset();
    if (nir_) {
      c.nir_used.reset();
      c.nir_diff[0].reset();
      c.nir_diff[1].reset();
    }
    uint16_t copy[4];
    std::memcpy(copy, last, sizeof copy);
    std::memcpy(c.last, copy, sizeof copy);
    c.unused = false;
  }

  bool nir_;
  bool decoder_;
  uint32_t current_ = 0;
  Context contexts_[4];
};

}  // namespace

std::unique_ptr<PointwiseItem> make_rgb12(bool decoder) { return std::make_unique<Rgb12>(decoder); }
std::unique_ptr<LayeredItem> make_rgb14(bool nir, bool decoder) { return std::make_unique<Rgb14>(nir, decoder); }

}  // namespace gorvex::pointcloud::laz
