// POINT10 version 2: the 20 core bytes of point formats 0-5. x and y are
// coded as differences predicted by the median of the last five differences
// of the same return context, z from the last z of the same return level; the
// other fields only when a change mask says they changed.
#include <array>

#include "core/pointcloud/laz/bytes.h"
#include "core/pointcloud/laz/integer_compressor.h"
#include "core/pointcloud/laz/pointwise_items.h"

namespace gorvex::pointcloud::laz {

namespace {

class Point10 final : public PointwiseItem {
 public:
  explicit Point10(bool decoder)
      : decoder_(decoder),
        m_changed_values_(64, decoder),
        ic_intensity_(16, 4, decoder),
        ic_point_source_(16, 1, decoder),
        ic_dx_(32, 2, decoder),
        ic_dy_(32, 22, decoder),
        ic_z_(32, 20, decoder) {
    m_scan_angle_rank_[0].create(256, decoder);
    m_scan_angle_rank_[1].create(256, decoder);
  }

  void init(const uint8_t* item) override {
    for (int i = 0; i < 16; ++i) {
      median_x_[i].init();
      median_y_[i].init();
      last_intensity_[i] = 0;
      last_height_[i / 2] = 0;
    }
    m_changed_values_.reset();
    ic_intensity_.reset();
    m_scan_angle_rank_[0].reset();
    m_scan_angle_rank_[1].reset();
    ic_point_source_.reset();
    for (int i = 0; i < 256; ++i) {
      if (m_bit_byte_[i].created()) m_bit_byte_[i].reset();
      if (m_classification_[i].created()) m_classification_[i].reset();
      if (m_user_data_[i].created()) m_user_data_[i].reset();
    }
    ic_dx_.reset();
    ic_dy_.reset();
    ic_z_.reset();
    std::memcpy(last_, item, 20);
  }

  void read(ArithmeticDecoder& dec, uint8_t* item) override {
    const uint32_t changed = dec.decode_symbol(m_changed_values_);
    uint32_t r, n, m, l;
    if (changed) {
      if (changed & 32) last_[14] = static_cast<uint8_t>(dec.decode_symbol(model(m_bit_byte_, last_[14])));
      r = last_[14] & 7;
      n = (last_[14] >> 3) & 7;
      m = kNumberReturnMap[n][r];
      l = kNumberReturnLevel[n][r];
      if (changed & 16) {
        const uint16_t v =
            static_cast<uint16_t>(ic_intensity_.decompress(dec, last_intensity_[m], m < 3 ? m : 3));
        last_intensity_[m] = v;
        store<uint16_t>(last_ + 12, v);
      } else {
        store<uint16_t>(last_ + 12, last_intensity_[m]);
      }
      if (changed & 8) last_[15] = static_cast<uint8_t>(dec.decode_symbol(model(m_classification_, last_[15])));
      if (changed & 4) {
        const uint32_t v = dec.decode_symbol(m_scan_angle_rank_[(last_[14] >> 6) & 1]);
        last_[16] = fold8(static_cast<int32_t>(v) + last_[16]);
      }
      if (changed & 2) last_[17] = static_cast<uint8_t>(dec.decode_symbol(model(m_user_data_, last_[17])));
      if (changed & 1) {
        store<uint16_t>(last_ + 18, static_cast<uint16_t>(ic_point_source_.decompress(dec, load<uint16_t>(last_ + 18))));
      }
    } else {
      r = last_[14] & 7;
      n = (last_[14] >> 3) & 7;
      m = kNumberReturnMap[n][r];
      l = kNumberReturnLevel[n][r];
    }
    int32_t median = median_x_[m].get();
    int32_t diff = ic_dx_.decompress(dec, median, n == 1);
    store<int32_t>(last_, wrap_add(load<int32_t>(last_), diff));
    median_x_[m].add(diff);

    median = median_y_[m].get();
    uint32_t k_bits = ic_dx_.k();
    diff = ic_dy_.decompress(dec, median, (n == 1) + (k_bits < 20 ? zero_bit0(k_bits) : 20));
    store<int32_t>(last_ + 4, wrap_add(load<int32_t>(last_ + 4), diff));
    median_y_[m].add(diff);

    k_bits = (ic_dx_.k() + ic_dy_.k()) / 2;
    const int32_t z = ic_z_.decompress(dec, last_height_[l], (n == 1) + (k_bits < 18 ? zero_bit0(k_bits) : 18));
    store<int32_t>(last_ + 8, z);
    last_height_[l] = z;
    std::memcpy(item, last_, 20);
  }

  void write(ArithmeticEncoder& enc, const uint8_t* item) override {
    const uint32_t r = item[14] & 7;
    const uint32_t n = (item[14] >> 3) & 7;
    const uint32_t m = kNumberReturnMap[n][r];
    const uint32_t l = kNumberReturnLevel[n][r];
    const uint16_t intensity = load<uint16_t>(item + 12);
    const uint16_t psid = load<uint16_t>(item + 18);
    const uint32_t changed = ((last_[14] != item[14]) << 5) | ((last_intensity_[m] != intensity) << 4) |
                             ((last_[15] != item[15]) << 3) | ((last_[16] != item[16]) << 2) |
                             ((last_[17] != item[17]) << 1) | (load<uint16_t>(last_ + 18) != psid);
    enc.encode_symbol(m_changed_values_, changed);
    if (changed & 32) enc.encode_symbol(model(m_bit_byte_, last_[14]), item[14]);
    if (changed & 16) {
      ic_intensity_.compress(enc, last_intensity_[m], intensity, m < 3 ? m : 3);
      last_intensity_[m] = intensity;
    }
    if (changed & 8) enc.encode_symbol(model(m_classification_, last_[15]), item[15]);
    if (changed & 4) {
      enc.encode_symbol(m_scan_angle_rank_[(item[14] >> 6) & 1], fold8(static_cast<int32_t>(item[16]) - last_[16]));
    }
    if (changed & 2) enc.encode_symbol(model(m_user_data_, last_[17]), item[17]);
    if (changed & 1) ic_point_source_.compress(enc, load<uint16_t>(last_ + 18), psid);

    int32_t median = median_x_[m].get();
    int32_t diff = wrap_sub(load<int32_t>(item), load<int32_t>(last_));
    ic_dx_.compress(enc, median, diff, n == 1);
    median_x_[m].add(diff);

    uint32_t k_bits = ic_dx_.k();
    median = median_y_[m].get();
    diff = wrap_sub(load<int32_t>(item + 4), load<int32_t>(last_ + 4));
    ic_dy_.compress(enc, median, diff, (n == 1) + (k_bits < 20 ? zero_bit0(k_bits) : 20));
    median_y_[m].add(diff);

    k_bits = (ic_dx_.k() + ic_dy_.k()) / 2;
    const int32_t z = load<int32_t>(item + 8);
    ic_z_.compress(enc, last_height_[l], z, (n == 1) + (k_bits < 18 ? zero_bit0(k_bits) : 18));
    last_height_[l] = z;
    std::memcpy(last_, item, 20);
  }

 private:
  SymbolModel& model(std::array<SymbolModel, 256>& models, uint8_t index) {
    SymbolModel& m = models[index];
    if (!m.created()) m.create(256, decoder_);
    return m;
  }

  bool decoder_;
  uint8_t last_[20] = {};
  uint16_t last_intensity_[16] = {};
  StreamingMedian5 median_x_[16];
  StreamingMedian5 median_y_[16];
  int32_t last_height_[8] = {};
  SymbolModel m_changed_values_;
  IntegerCompressor ic_intensity_;
  SymbolModel m_scan_angle_rank_[2];
  IntegerCompressor ic_point_source_;
  std::array<SymbolModel, 256> m_bit_byte_;
  std::array<SymbolModel, 256> m_classification_;
  std::array<SymbolModel, 256> m_user_data_;
  IntegerCompressor ic_dx_;
  IntegerCompressor ic_dy_;
  IntegerCompressor ic_z_;
};

}  // namespace

std::unique_ptr<PointwiseItem> make_point10(bool decoder) { return std::make_unique<Point10>(decoder); }

}  // namespace gorvex::pointcloud::laz
