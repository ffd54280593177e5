// The record codec: LAS point records decoded into typed columns (Columns)
// and dimensions encoded into records (Encoder), over a Layout.
//
// Both work field by field over runs of records, so the inner loops see one
// field type and one offset and nothing is looked up by name per point.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"
#include "core/pointcloud/record_layout.h"
#include "core/pointcloud/values.h"

namespace gorvex::pointcloud {

class Columns {
 public:
  // One empty column of capacity n per field.
  Columns(std::vector<FieldSpec> fields, size_t capacity);

  const std::vector<FieldSpec>& fields() const { return fields_; }
  size_t size() const { return columns_.empty() ? 0 : columns_[0].size(); }

  // Appends one record.
  void push(const uint8_t* record, const std::array<double, 3>& scale, const std::array<double, 3>& offset);
  // Appends the records at `indices` (positions in a run of records of
  // `stride` bytes starting at `records`).
  void append(const uint8_t* records, size_t stride, std::span<const uint32_t> indices,
              const std::array<double, 3>& scale, const std::array<double, 3>& offset);
  // Appends the rows of columns of the same fields.
  void append_columns(Columns&& other);
  // Sets every column's length to n (new elements zero), for decode_at.
  void resize(size_t n);
  // Decodes `count` consecutive records (or those at `indices` when not
  // empty) into rows first_row.. of columns already sized for them. Safe to
  // run on several threads for disjoint row ranges.
  void decode_at(size_t first_row, const uint8_t* records, size_t stride, size_t count,
                 std::span<const uint32_t> indices, const std::array<double, 3>& scale,
                 const std::array<double, 3>& offset);

  std::vector<Dimension> into_dimensions() &&;

 private:
  std::vector<FieldSpec> fields_;
  std::vector<Values> columns_;
};

// What the encoder writes into one field.
enum class FieldSource : uint8_t { Missing, Direct, RankFromAngle, AngleFromRank };

class Encoder {
 public:
  Encoder(const Layout& layout, std::span<const Dimension> dimensions, const std::array<double, 3>& scale,
          const std::array<double, 3>& offset);

  // Writes point i into a zeroed record of record_length bytes. InvalidArgument
  // "{field} = {v} does not fit in a LAS record with scale {s} and offset {o}"
  // when a coordinate does not quantise into an int32.
  Result<void> encode(size_t i, uint8_t* record) const;
  // Points [first, first + count) into consecutive records at `out`; the
  // error of the lowest failing point (fields in layout order).
  Result<void> encode_run(size_t first, size_t count, uint8_t* out) const;

 private:
  struct Slot {
    const FieldSpec* spec;
    FieldSource source;
    const Dimension* dim;
  };
  Error does_not_fit(const Slot& s, double v) const;
  Result<void> encode_block(size_t first, size_t count, uint8_t* out) const;

  const Layout* layout_;
  std::vector<Slot> slots_;
  std::array<double, 3> scale_;
  std::array<double, 3> offset_;
};

}  // namespace gorvex::pointcloud
