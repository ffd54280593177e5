// RasterData: the typed sample storage of a raster.
//
// One contiguous vector of one element type; the alternative's index equals
// the DataType's stored value. Generic code reads and writes samples as 64-bit
// floats (get_f64/set_f64/iter_f64/to_f64_vec, converted by the rules of
// sample_convert.h); hot loops use visit() to get the typed vector once and run
// one typed loop, never a per-sample dispatch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "raster_lib/data_type.h"
#include "raster_lib/sample_convert.h"

namespace kxraster {

class RasterData {
 public:
  using Storage =
      std::variant<std::vector<uint8_t>, std::vector<int8_t>, std::vector<uint16_t>,
                   std::vector<int16_t>, std::vector<uint32_t>, std::vector<int32_t>,
                   std::vector<uint64_t>, std::vector<int64_t>, std::vector<float>,
                   std::vector<double>>;

  // Empty U8 storage.
  RasterData() = default;
  // Takes a typed vector as it is (no conversion, no copy).
  template <class T>
  explicit RasterData(std::vector<T> samples) : v_(std::move(samples)) {
    static_cast<void>(kDataTypeOf<T>);
  }

  // n samples, every one the fill value converted into the type.
  static RasterData new_filled(DataType type, size_t n, double fill);
  // Every value converted into the type, in order; consumes the vector
  // (float64 storage keeps it as it is).
  static RasterData from_f64_vec(DataType type, std::vector<double>&& values);

  DataType data_type() const { return static_cast<DataType::Value>(v_.index()); }
  size_t len() const;
  bool empty() const { return len() == 0; }

  // Every sample as a 64-bit float, in storage order.
  std::vector<double> to_f64_vec() const;
  // The sample at a linear index as a 64-bit float; NaN when the index is not
  // below len() (callers are expected to stay in range).
  double get_f64(size_t index) const;
  // Stores a value converted into the type; an index not below len() is
  // ignored (callers are expected to stay in range).
  void set_f64(size_t index, double value);

  // A cursor over every sample as a 64-bit float. It borrows the storage, so
  // the storage must outlive it and must not be resized meanwhile. nth()
  // skips ahead without converting the skipped samples. Also usable in a
  // range-for loop.
  class F64Iter {
   public:
    explicit F64Iter(const RasterData& d) : d_(&d), pos_(0), end_(d.len()) {}
    // The next sample, absent at the end.
    std::optional<double> next() {
      if (pos_ >= end_) return std::nullopt;
      return d_->get_f64(pos_++);
    }
    // Skips n samples and returns the one after them (as next() would after
    // n calls); absent when fewer remain.
    std::optional<double> nth(size_t n) {
      if (n >= end_ - pos_) {
        pos_ = end_;
        return std::nullopt;
      }
      pos_ += n;
      return next();
    }
    size_t remaining() const { return end_ - pos_; }

    struct Sentinel {};
    struct Cursor {
      const RasterData* d;
      size_t i, end;
      double operator*() const { return d->get_f64(i); }
      Cursor& operator++() { ++i; return *this; }
      bool operator!=(Sentinel) const { return i < end; }
    };
    Cursor begin() const { return Cursor{d_, pos_, end_}; }
    Sentinel end() const { return {}; }

   private:
    const RasterData* d_;
    size_t pos_, end_;
  };
  F64Iter iter_f64() const { return F64Iter(*this); }

  // Calls f with the typed vector (std::vector<T>& or const&).
  template <class F>
  decltype(auto) visit(F&& f) { return std::visit(std::forward<F>(f), v_); }
  template <class F>
  decltype(auto) visit(F&& f) const { return std::visit(std::forward<F>(f), v_); }

  // The typed vector when the storage holds T, else null.
  template <class T>
  std::vector<T>* get_if() { return std::get_if<std::vector<T>>(&v_); }
  template <class T>
  const std::vector<T>* get_if() const { return std::get_if<std::vector<T>>(&v_); }

  // The raw bytes of the samples in native byte order.
  const void* bytes() const;
  size_t byte_len() const { return len() * data_type().size_bytes(); }

  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }

  bool operator==(const RasterData& o) const { return v_ == o.v_; }

 private:
  Storage v_;
};

}  // namespace kxraster
