// Arrow arrays: immutable typed columns over shared, reference-counted
// buffers, record batches and tables.
//
// The buffers of an ArrayData are those of the Arrow C data interface, in its
// order (validity bitmap first where the type has one), so an array crosses
// the C boundary in either direction without copying: an exported array hands
// the consumer our buffers and keeps a reference until the consumer releases
// it; an imported array keeps the producer's structure alive until the last
// Buffer that points into it is gone. The one addition is the view types,
// whose data buffers carry their sizes here instead of in an extra buffer.
//
// Reading helpers never check bounds: arrays from outside are validated once
// when they are imported (c_import.h), arrays built here are correct by
// construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/arrow/type.h"

namespace gorvex::arrow {

// A read-only byte range that keeps its memory alive through `owner`.
class Buffer {
 public:
  Buffer() = default;
  Buffer(const uint8_t* data, size_t size, std::shared_ptr<const void> owner)
      : data_(data), size_(size), owner_(std::move(owner)) {}

  // A buffer owning the vector's storage (no copy).
  template <class T, class A>
  static Buffer from_vector(std::vector<T, A> v) {
    auto holder = std::make_shared<std::vector<T, A>>(std::move(v));
    const auto* p = reinterpret_cast<const uint8_t*>(holder->data());
    const size_t n = holder->size() * sizeof(T);
    return Buffer(p, n, std::shared_ptr<const void>(std::move(holder)));
  }

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }
  const std::shared_ptr<const void>& owner() const { return owner_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  std::shared_ptr<const void> owner_;
};

// A value of type T at element index i of a buffer, read without alignment
// assumptions (imported buffers need not be aligned).
template <class T>
inline T load(const uint8_t* p, int64_t i) {
  T v;
  std::memcpy(&v, p + static_cast<size_t>(i) * sizeof(T), sizeof(T));
  return v;
}

inline bool bit(const uint8_t* bits, int64_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }

struct ArrayData;
using Array = std::shared_ptr<const ArrayData>;

struct ArrayData {
  TypePtr type;
  int64_t length = 0;
  int64_t offset = 0;      // applies to every buffer and, for structs, to the children
  int64_t null_count = 0;  // -1 when not known
  std::vector<Buffer> buffers;
  std::vector<Array> children;
  Array dictionary;  // Dictionary type: the values the indices select

  TypeId id() const { return type->id; }
  // False for null entries. Types without a validity bitmap: Null entries are
  // all null; union and run-end encoded entries count as valid here.
  bool is_valid(int64_t i) const {
    if (type->id == TypeId::Null) return false;
    if (null_count == 0 || buffers.empty() || !buffers[0]) return true;
    if (type->id == TypeId::SparseUnion || type->id == TypeId::DenseUnion || type->id == TypeId::RunEndEncoded)
      return true;
    return bit(buffers[0].data(), offset + i);
  }
  bool is_null(int64_t i) const { return !is_valid(i); }

  // The fixed-width value at entry i (offset applied).
  template <class T>
  T value(int64_t i) const { return load<T>(buffers[1].data(), offset + i); }
  const uint8_t* values_data() const { return buffers[1].data(); }

  // Bytes of entry i of Binary, LargeBinary, Utf8, LargeUtf8, BinaryView,
  // Utf8View and FixedSizeBinary arrays.
  std::string_view bytes(int64_t i) const;
  // [begin, end) in the child array of entry i of List, LargeList, ListView,
  // LargeListView, Map and FixedSizeList arrays.
  std::pair<int64_t, int64_t> list_range(int64_t i) const;
};

// A copy of `a` that starts `start` entries later and has `length` entries
// (the caller keeps the range inside the array). Buffers are shared.
Array slice(const Array& a, int64_t start, int64_t length);
// Child `k` of a struct array as a stand-alone array of the struct's entries
// (the struct's offset and length applied).
Array struct_field(const ArrayData& s, size_t k);

struct RecordBatch {
  SchemaPtr schema;
  int64_t length = 0;
  std::vector<Array> columns;  // in schema order
};

// A schema and its record batches, each batch with that schema.
struct ArrowTable {
  SchemaPtr schema;
  std::vector<RecordBatch> batches;

  size_t num_rows() const {
    size_t n = 0;
    for (const RecordBatch& b : batches) n += static_cast<size_t>(b.length);
    return n;
  }
};

// Builders of the arrays this system writes. Buffers move in without copying;
// `validity` may be empty (no nulls).
Buffer validity_buffer(const std::vector<bool>& valid, int64_t* null_count);
Array primitive_array(TypePtr type, int64_t length, Buffer values, Buffer validity = {}, int64_t null_count = 0);
Array binary_array(TypePtr type, int64_t length, Buffer offsets, Buffer data, Buffer validity = {},
                   int64_t null_count = 0);
Array list_array(TypePtr type, int64_t length, Buffer offsets, Array child, Buffer validity = {},
                 int64_t null_count = 0);
Array fixed_size_list_array(TypePtr type, int64_t length, Array child, Buffer validity = {}, int64_t null_count = 0);
Array struct_array(TypePtr type, int64_t length, std::vector<Array> children, Buffer validity = {},
                   int64_t null_count = 0);

}  // namespace gorvex::arrow
