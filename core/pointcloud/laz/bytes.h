// Little-endian field access and the small helpers the item codecs share.
#pragma once

#include <cstdint>
#include <cstring>

namespace gorvex::pointcloud::laz {

template <class T>
inline T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <class T>
inline void store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// Wraps an int into 0 ... 255 (the codecs' byte differences).
inline uint8_t fold8(int32_t n) { return static_cast<uint8_t>(n & 0xFF); }
inline int32_t clamp8(int32_t n) { return n <= 0 ? 0 : (n >= 255 ? 255 : n); }
inline uint32_t zero_bit0(uint32_t n) { return n & 0xFFFFFFFEu; }
inline int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// The median of the last five values, kept sorted with a high/low swing so
// that each insertion is a few comparisons.
class StreamingMedian5 {
 public:
  void init() {
    v_[0] = v_[1] = v_[2] = v_[3] = v_[4] = 0;
    high_ = true;
  }
  int32_t get() const { return v_[2]; }
  void add(int32_t v) {
    if (high_) {
      if (v < v_[2]) {
        v_[4] = v_[3];
        v_[3] = v_[2];
        if (v < v_[0]) {
          v_[2] = v_[1];
          v_[1] = v_[0];
          v_[0] = v;
        } else if (v < v_[1]) {
          v_[2] = v_[1];
          v_[1] = v;
        } else {
          v_[2] = v;
        }
      } else {
        if (v < v_[3]) {
          v_[4] = v_[3];
          v_[3] = v;
        } else {
          v_[4] = v;
        }
        high_ = false;
      }
    } else {
      if (v_[2] < v) {
        v_[0] = v_[1];
        v_[1] = v_[2];
        if (v_[4] < v) {
          v_[2] = v_[3];
          v_[3] = v_[4];
          v_[4] = v;
        } else if (v_[3] < v) {
          v_[2] = v_[3];
          v_[3] = v;
        } else {
          v_[2] = v;
        }
      } else {
        if (v_[1] < v) {
          v_[0] = v_[1];
          v_[1] = v;
        } else {
          v_[0] = v;
        }
        high_ = true;
      }
    }
  }

 private:
  int32_t v_[5] = {0, 0, 0, 0, 0};
  bool high_ = true;
};

// Contexts of the point-wise POINT10 codec by (number of returns, return number).
extern const uint8_t kNumberReturnMap[8][8];
extern const uint8_t kNumberReturnLevel[8][8];
// The layered POINT14 codec's six map contexts and eight level contexts.
extern const uint8_t kNumberReturnMap6[16][16];
extern const uint8_t kNumberReturnLevel8[16][16];

}  // namespace gorvex::pointcloud::laz
