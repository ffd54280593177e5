// Point record layouts: where each field of a LAS point record sits for a
// point data format 0-10, with the Extra Bytes that follow the core fields,
// and the 192-byte Extra Bytes descriptor.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/pointcloud/filter.h"
#include "core/pointcloud/las_header.h"
#include "core/pointcloud/values.h"

namespace gorvex::pointcloud {

struct Dimension;

// How a field is stored: X/Y/Z are scaled int32 at bytes 0, 4, 8; Standard
// and Extra are little-endian values of the field's type at an offset (the
// encoder's scan-angle conversions apply to Standard fields only); Bits are
// `width` bits from bit `shift` of one byte, decoded as U8.
struct Field {
  enum class Kind : uint8_t { X, Y, Z, Standard, Bits, Extra };
  Kind kind = Kind::Standard;
  uint16_t offset = 0;
  uint8_t shift = 0;
  uint8_t width = 0;
};

struct FieldSpec {
  std::optional<double> scale;
  std::optional<double> offset;
  std::optional<double> nodata;
  std::string name;
  std::string description;
  Field field;
  ValueType value_type = ValueType::U8;
};

struct Layout {
  std::vector<FieldSpec> fields;
  uint16_t record_length = 0;
  uint8_t point_format = 0;

  // The fields of the header's point format and Extra Bytes; undescribed
  // bytes become U8 fields "ExtraBytes" (one) or "ExtraBytes_{}" (several,
  // counted from the first). Never fails.
  static Layout from_header(const LasHeader& header);
  // The fields of `format` followed by one Extra field per dimension, packed
  // from the core record length.
  static Layout with_extra(uint8_t format, std::span<const Dimension* const> extra);
};

// One Extra Bytes descriptor (minimum and maximum are not kept).
struct ExtraBytes {
  uint8_t data_type = 0;
  uint8_t options = 0;
  std::string name;
  std::array<double, 3> no_data{};
  std::array<double, 3> scale{};
  std::array<double, 3> offset{};
  std::string description;

  static ExtraBytes parse(std::span<const uint8_t, 192> bytes);
  std::array<uint8_t, 192> to_bytes() const;
};

namespace las {

// The standard fields of a point format (above 10: 10's), in record order.
std::vector<FieldSpec> standard_fields(uint8_t format);
// The type of a standard dimension name; none for other names.
std::optional<ValueType> standard_value_type(std::string_view name);
// Whether the name is one of the thirty standard dimension names.
bool is_standard_name(std::string_view name);
// Every Extra Bytes descriptor of the header's LASF_Spec/4 records (VLRs,
// then EVLRs).
std::vector<ExtraBytes> extra_bytes(const LasHeader& header);

// x, y, z, returns and classification of one record (at least 17 bytes).
inline RecordCore record_core(const uint8_t* rec, uint8_t format, const std::array<double, 3>& scale,
                              const std::array<double, 3>& offset);

}  // namespace las

// --- inline -------------------------------------------------------------------

inline RecordCore las::record_core(const uint8_t* rec, uint8_t format, const std::array<double, 3>& scale,
                                   const std::array<double, 3>& offset) {
  int32_t q[3];
  __builtin_memcpy(q, rec, 12);
  RecordCore c;
  // Two roundings, as every reader of the format does: the x86-64 baseline
  // the library is built for has no fused multiply-add to contract into.
  c.x = static_cast<double>(q[0]) * scale[0] + offset[0];
  c.y = static_cast<double>(q[1]) * scale[1] + offset[1];
  c.z = static_cast<double>(q[2]) * scale[2] + offset[2];
  if (format >= 6) {
    c.return_number = rec[14] & 0x0F;
    c.number_of_returns = rec[14] >> 4;
    c.classification = rec[16];
  } else {
    c.return_number = rec[14] & 0x07;
    c.number_of_returns = (rec[14] >> 3) & 0x07;
    c.classification = rec[15] & 0x1F;
  }
  return c;
}

}  // namespace gorvex::pointcloud
