// POINT14 versions 3 and 4: the 30 core bytes of point formats 6-10 in nine
// layers (returns and x/y, z, classification, flags, intensity, scan angle,
// user data, point source, GPS time), with all state kept per scanner
// channel. The change mask of the first layer tells which of scan angle,
// point source and GPS time changed; the other layers code every record.
#include <array>

#include "core/pointcloud/laz/bytes.h"
#include "core/pointcloud/laz/gpstime_coder.h"
#include "core/pointcloud/laz/integer_compressor.h"
#include "core/pointcloud/laz/layered_items.h"

namespace gorvex::pointcloud::laz {

namespace {

enum Layer { kXY, kZ, kClass, kFlags, kIntensity, kScanAngle, kUserData, kPointSource, kGpsTime, kLayers };

uint32_t ret_of(const uint8_t* p) { return p[14] & 15; }
uint32_t nret_of(const uint8_t* p) { return p[14] >> 4; }
uint32_t channel_of(const uint8_t* p) { return (p[15] >> 4) & 3; }
// edge of flight line (5), scan direction (4), classification flags (0-3)
uint32_t flags_of(const uint8_t* p) { return ((p[15] >> 2) & 0x30) | (p[15] & 0x0F); }
void set_flags(uint8_t* p, uint32_t f) {
  p[15] = static_cast<uint8_t>((p[15] & 0x30) | ((f & 0x30) << 2) | (f & 0x0F));
}

struct Context {
  bool unused = true;
  bool created = false;
  uint8_t last[30] = {};
  bool gps_change = false;
  uint16_t last_intensity[8] = {};
  StreamingMedian5 median_x[12];
  StreamingMedian5 median_y[12];
  int32_t last_z[8] = {};

  SymbolModel changed_values[8];
  SymbolModel scanner_channel;
  std::array<SymbolModel, 16> number_of_returns;
  SymbolModel return_number_gps_same;
  std::array<SymbolModel, 16> return_number;
  IntegerCompressor ic_dx, ic_dy, ic_z;
  std::array<SymbolModel, 64> classification;
  std::array<SymbolModel, 64> flags;
  std::array<SymbolModel, 64> user_data;
  IntegerCompressor ic_intensity, ic_scan_angle, ic_point_source;
  std::unique_ptr<GpsTimeCoder> gps;
};

SymbolModel& lazy(SymbolModel& m, uint32_t symbols, bool decoder) {
  if (!m.created()) m.create(symbols, decoder);
  return m;
}

class Point14 final : public LayeredItem {
 public:
  explicit Point14(bool decoder) : decoder_(decoder) { resize_layers(kLayers); }

  void init(const uint8_t* item, uint32_t& context) override {
    for (Context& c : contexts_) c.unused = true;
    current_ = channel_of(item);
    context = current_;
    start_context(current_, item);
    changed_[kXY] = 1;  // the first layer is always stored
  }

  void read(uint8_t* item, uint32_t& context) override {
    Context* c = &contexts_[current_];
    uint8_t* last = c->last;
    ArithmeticDecoder& dec = decs_[kXY];
    uint32_t lpr = (ret_of(last) == 1 ? 1 : 0) + (ret_of(last) >= nret_of(last) ? 2 : 0) + (c->gps_change ? 4 : 0);
    const uint32_t changed = dec.decode_symbol(c->changed_values[lpr]);
    if (changed & 64) {
      const uint32_t diff = dec.decode_symbol(c->scanner_channel);
      const uint32_t channel = (current_ + diff + 1) % 4;
      if (contexts_[channel].unused) start_context(channel, last);
      current_ = channel;
      c = &contexts_[current_];
      last = c->last;
      last[15] = static_cast<uint8_t>((last[15] & ~0x30) | (channel << 4));
      context = current_;
    }
    const bool point_source_change = changed & 32;
    const uint32_t gps_change = (changed >> 4) & 1;
    const bool scan_angle_change = changed & 8;
    const uint32_t last_n = nret_of(last);
    const uint32_t last_r = ret_of(last);
    uint32_t n = last_n;
    if (changed & 4) n = dec.decode_symbol(lazy(c->number_of_returns[last_n], 16, decoder_));
    uint32_t r;
    switch (changed & 3) {
      case 0: r = last_r; break;
      case 1: r = (last_r + 1) % 16; break;
      case 2: r = (last_r + 15) % 16; break;
      default:
        if (gps_change) {
          r = dec.decode_symbol(lazy(c->return_number[last_r], 16, decoder_));
        } else {
          r = (last_r + dec.decode_symbol(c->return_number_gps_same) + 2) % 16;
        }
    }
    last[14] = static_cast<uint8_t>(r | (n << 4));
    const uint32_t m = kNumberReturnMap6[n][r];
    const uint32_t l = kNumberReturnLevel8[n][r];
    const uint32_t cpr = (r == 1 ? 2 : 0) + (r >= n ? 1 : 0);

    const uint32_t mi = (m << 1) | gps_change;
    int32_t diff = c->ic_dx.decompress(dec, c->median_x[mi].get(), n == 1);
    store<int32_t>(last, wrap_add(load<int32_t>(last), diff));
    c->median_x[mi].add(diff);
    uint32_t k_bits = c->ic_dx.k();
    diff = c->ic_dy.decompress(dec, c->median_y[mi].get(), (n == 1) + (k_bits < 20 ? zero_bit0(k_bits) : 20));
    store<int32_t>(last + 4, wrap_add(load<int32_t>(last + 4), diff));
    c->median_y[mi].add(diff);

    if (present_[kZ]) {
      k_bits = (c->ic_dx.k() + c->ic_dy.k()) / 2;
      const int32_t z =
          c->ic_z.decompress(decs_[kZ], c->last_z[l], (n == 1) + (k_bits < 18 ? zero_bit0(k_bits) : 18));
      store<int32_t>(last + 8, z);
      c->last_z[l] = z;
    }
    if (present_[kClass]) {
      const uint32_t ccc = ((last[16] & 0x1F) << 1) + (cpr == 3 ? 1 : 0);
      last[16] = static_cast<uint8_t>(decs_[kClass].decode_symbol(lazy(c->classification[ccc], 256, decoder_)));
    }
    if (present_[kFlags]) {
      const uint32_t f = decs_[kFlags].decode_symbol(lazy(c->flags[flags_of(last)], 64, decoder_));
      set_flags(last, f);
    }
    if (present_[kIntensity]) {
      const uint32_t ii = (cpr << 1) | gps_change;
      const uint16_t v = static_cast<uint16_t>(c->ic_intensity.decompress(decs_[kIntensity], c->last_intensity[ii], cpr));
      c->last_intensity[ii] = v;
      store<uint16_t>(last + 12, v);
    }
    if (present_[kScanAngle] && scan_angle_change) {
      const int16_t v = static_cast<int16_t>(
          c->ic_scan_angle.decompress(decs_[kScanAngle], load<int16_t>(last + 18), gps_change));
      store<int16_t>(last + 18, v);
    }
    if (present_[kUserData]) {
      last[17] = static_cast<uint8_t>(decs_[kUserData].decode_symbol(lazy(c->user_data[last[17] / 4], 256, decoder_)));
    }
    if (present_[kPointSource] && point_source_change) {
      store<uint16_t>(last + 20, static_cast<uint16_t>(c->ic_point_source.decompress(decs_[kPointSource],
                                                                                     load<uint16_t>(last + 20))));
    }
    if (present_[kGpsTime] && gps_change) {
      if (!c->gps->read(decs_[kGpsTime])) corrupt_ = true;
      store<int64_t>(last + 22, c->gps->current());
    }
    std::memcpy(item, last, 30);
    c->gps_change = gps_change;
  }

  void write(const uint8_t* item, uint32_t& context) override {
    Context* c = &contexts_[current_];
    uint8_t* last = c->last;
    ArithmeticEncoder& enc = encs_[kXY];
    const bool xy = coded(kXY);
    const uint32_t lpr = (ret_of(last) == 1 ? 1 : 0) + (ret_of(last) >= nret_of(last) ? 2 : 0) + (c->gps_change ? 4 : 0);
    const uint32_t channel = channel_of(item);
    if (channel != current_ && !contexts_[channel].unused) last = contexts_[channel].last;

    const bool point_source_change = load<uint16_t>(item + 20) != load<uint16_t>(last + 20);
    // Compared as bit patterns: -0.0 after 0.0 (or a changed NaN) is a change.
    const uint32_t gps_change = load<int64_t>(item + 22) != load<int64_t>(last + 22);
    const bool scan_angle_change = load<int16_t>(item + 18) != load<int16_t>(last + 18);
    const uint32_t last_n = nret_of(last), last_r = ret_of(last);
    const uint32_t n = nret_of(item), r = ret_of(item);
    uint32_t changed = ((channel != current_) << 6) | (point_source_change << 5) | (gps_change << 4) |
                       (scan_angle_change << 3) | ((n != last_n) << 2);
    if (r != last_r) {
      if (r == (last_r + 1) % 16) changed |= 1;
      else if (r == (last_r + 15) % 16) changed |= 2;
      else changed |= 3;
    }
    if (xy) enc.encode_symbol(c->changed_values[lpr], changed);
    if (changed & 64) {
      const int32_t diff = static_cast<int32_t>(channel) - static_cast<int32_t>(current_);
      if (xy) enc.encode_symbol(c->scanner_channel, static_cast<uint32_t>(diff > 0 ? diff - 1 : diff + 4 - 1));
      if (contexts_[channel].unused) {
        start_context(channel, contexts_[current_].last);
        last = contexts_[channel].last;
      }
      current_ = channel;
      c = &contexts_[current_];
      context = current_;
    }
    const uint32_t m = kNumberReturnMap6[n][r];
    const uint32_t l = kNumberReturnLevel8[n][r];
    const uint32_t cpr = (r == 1 ? 2 : 0) + (r >= n ? 1 : 0);
    const uint32_t mi = (m << 1) | gps_change;

    // z takes its contexts from the x and y residuals: it is coded with them.
    if (xy) {
      if (changed & 4) enc.encode_symbol(lazy(c->number_of_returns[last_n], 16, decoder_), n);
      if ((changed & 3) == 3) {
        if (gps_change) {
          enc.encode_symbol(lazy(c->return_number[last_r], 16, decoder_), r);
        } else {
          const int32_t diff = static_cast<int32_t>(r) - static_cast<int32_t>(last_r);
          enc.encode_symbol(c->return_number_gps_same, static_cast<uint32_t>(diff > 1 ? diff - 2 : diff + 16 - 2));
        }
      }
      int32_t diff = wrap_sub(load<int32_t>(item), load<int32_t>(last));
      c->ic_dx.compress(enc, c->median_x[mi].get(), diff, n == 1);
      c->median_x[mi].add(diff);
      uint32_t k_bits = c->ic_dx.k();
      diff = wrap_sub(load<int32_t>(item + 4), load<int32_t>(last + 4));
      c->ic_dy.compress(enc, c->median_y[mi].get(), diff, (n == 1) + (k_bits < 20 ? zero_bit0(k_bits) : 20));
      c->median_y[mi].add(diff);

      if (coded(kZ)) {
        k_bits = (c->ic_dx.k() + c->ic_dy.k()) / 2;
        const int32_t z = load<int32_t>(item + 8);
        if (z != load<int32_t>(last + 8)) changed_[kZ] = 1;
        c->ic_z.compress(encs_[kZ], c->last_z[l], z, (n == 1) + (k_bits < 18 ? zero_bit0(k_bits) : 18));
        c->last_z[l] = z;
      }
    }

    if (coded(kClass)) {
      if (item[16] != last[16]) changed_[kClass] = 1;
      const uint32_t ccc = ((last[16] & 0x1F) << 1) + (cpr == 3 ? 1 : 0);
      encs_[kClass].encode_symbol(lazy(c->classification[ccc], 256, decoder_), item[16]);
    }

    if (coded(kFlags)) {
      const uint32_t last_flags = flags_of(last), flags = flags_of(item);
      if (flags != last_flags) changed_[kFlags] = 1;
      encs_[kFlags].encode_symbol(lazy(c->flags[last_flags], 64, decoder_), flags);
    }

    if (coded(kIntensity)) {
      const uint16_t intensity = load<uint16_t>(item + 12);
      if (intensity != load<uint16_t>(last + 12)) changed_[kIntensity] = 1;
      const uint32_t ii = (cpr << 1) | gps_change;
      c->ic_intensity.compress(encs_[kIntensity], c->last_intensity[ii], intensity, cpr);
      c->last_intensity[ii] = intensity;
    }

    if (scan_angle_change && coded(kScanAngle)) {
      changed_[kScanAngle] = 1;
      c->ic_scan_angle.compress(encs_[kScanAngle], load<int16_t>(last + 18), load<int16_t>(item + 18), gps_change);
    }

    if (coded(kUserData)) {
      if (item[17] != last[17]) changed_[kUserData] = 1;
      encs_[kUserData].encode_symbol(lazy(c->user_data[last[17] / 4], 256, decoder_), item[17]);
    }

    if (point_source_change && coded(kPointSource)) {
      changed_[kPointSource] = 1;
      c->ic_point_source.compress(encs_[kPointSource], load<uint16_t>(last + 20), load<uint16_t>(item + 20));
    }
    if (gps_change && coded(kGpsTime)) {
      changed_[kGpsTime] = 1;
      c->gps->write(encs_[kGpsTime], load<int64_t>(item + 22));
    }
    std::memcpy(last, item, 30);
    c->gps_change = gps_change;
  }

 private:
  void start_context(uint32_t index, const uint8_t* item) {
    Context& c = contexts_[index];
    const bool d = decoder_;
    if (!c.created) {
      for (SymbolModel& m : c.changed_values) m.create(128, d);
      c.scanner_channel.create(3, d);
      c.return_number_gps_same.create(13, d);
      c.ic_dx = IntegerCompressor(32, 2, d);
      c.ic_dy = IntegerCompressor(32, 22, d);
      c.ic_z = IntegerCompressor(32, 20, d);
      c.ic_intensity = IntegerCompressor(16, 4, d);
      c.ic_scan_angle = IntegerCompressor(16, 2, d);
      c.ic_point_source = IntegerCompressor(16, 1, d);
      c.gps = std::make_unique<GpsTimeCoder>(true, d);
      c.created = true;
    } else {
      for (SymbolModel& m : c.changed_values) m.reset();
      c.scanner_channel.reset();
      c.return_number_gps_same.reset();
      for (auto* list : {&c.number_of_returns, &c.return_number}) {
        for (SymbolModel& m : *list) {
          if (m.created()) m.reset();
        }
      }
      for (auto* list : {&c.classification, &c.flags, &c.user_data}) {
        for (SymbolModel& m : *list) {
          if (m.created()) m.reset();
        }
      }
      c.ic_dx.reset();
      c.ic_dy.reset();
      c.ic_z.reset();
      c.ic_intensity.reset();
      c.ic_scan_angle.reset();
      c.ic_point_source.reset();
    }
    for (int i = 0; i < 12; ++i) {
      c.median_x[i].init();
      c.median_y[i].init();
    }
    uint8_t copy[30];
    std::memcpy(copy, item, 30);
    for (int i = 0; i < 8; ++i) {
      c.last_z[i] = load<int32_t>(copy + 8);
      c.last_intensity[i] = load<uint16_t>(copy + 12);
    }
    c.gps->init(load<int64_t>(copy + 22));
    std::memcpy(c.last, copy, 30);
    c.gps_change = false;
    c.unused = false;
  }

  bool decoder_;
  uint32_t current_ = 0;
  std::array<Context, 4> contexts_;
};

}  // namespace

std::unique_ptr<LayeredItem> make_point14(bool decoder) { return std::make_unique<Point14>(decoder); }

}  // namespace gorvex::pointcloud::laz
