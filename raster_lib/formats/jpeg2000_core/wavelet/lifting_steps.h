// The lifting step kernels shared by the line and the whole-row (vertical)
// passes. A step visits the positions start, start + 2, ... below `end` and
// combines each with its two neighbours, mirrored at the line's ends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxraster::formats::jpeg2000_core::lifting_steps {

// 5/3 steps over 32-bit samples; sums are formed in 64 bits so that no
// intermediate can overflow, the result is stored back modulo 2^32.
struct Predict53 {
  int32_t operator()(int32_t x, int32_t l, int32_t r) const {
    return static_cast<int32_t>(static_cast<int64_t>(x) - ((static_cast<int64_t>(l) + r) >> 1));
  }
};
struct Update53 {
  int32_t operator()(int32_t x, int32_t l, int32_t r) const {
    return static_cast<int32_t>(static_cast<int64_t>(x) + ((static_cast<int64_t>(l) + r + 2) >> 2));
  }
};
struct UndoUpdate53 {
  int32_t operator()(int32_t x, int32_t l, int32_t r) const {
    return static_cast<int32_t>(static_cast<int64_t>(x) - ((static_cast<int64_t>(l) + r + 2) >> 2));
  }
};
struct UndoPredict53 {
  int32_t operator()(int32_t x, int32_t l, int32_t r) const {
    return static_cast<int32_t>(static_cast<int64_t>(x) + ((static_cast<int64_t>(l) + r) >> 1));
  }
};
struct Lift97 {
  double w;
  double operator()(double x, double l, double r) const { return x + w * (l + r); }
};

// One step along a contiguous line of n >= 2 samples.
template <class T, class Op>
inline void line_step(T* x, size_t n, size_t start, size_t end, Op op) {
  if (end > n) end = n;
  for (size_t i = start; i < end; i += 2) {
    const T l = i > 0 ? x[i - 1] : x[1];
    const T r = i + 1 < n ? x[i + 1] : x[i - 1];
    x[i] = op(x[i], l, r);
  }
}

// The same step down columns: rows[i] points at row i of n >= 2 rows of
// `width` samples each; every column takes the step at once.
template <class T, class Op>
inline void rows_step(T* const* rows, size_t n, size_t width, size_t start, size_t end, Op op) {
  if (end > n) end = n;
  for (size_t i = start; i < end; i += 2) {
    const T* l = rows[i > 0 ? i - 1 : 1];
    const T* r = rows[i + 1 < n ? i + 1 : i - 1];
    T* x = rows[i];
    for (size_t k = 0; k < width; ++k) x[k] = op(x[k], l[k], r[k]);
  }
}

}  // namespace kxraster::formats::jpeg2000_core::lifting_steps
