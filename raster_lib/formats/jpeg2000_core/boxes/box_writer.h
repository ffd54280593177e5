// Writers of JP2 boxes: they append to a growing byte buffer and cannot fail.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kxraster::formats::jpeg2000_core {

// Payloads up to this size get a 4-byte LBox; larger ones LBox = 1 and XLBox.
inline constexpr uint64_t kMaxCompactBoxPayload = 4294967287u;

// The header of a box with an n-byte payload: LBox = n + 8 and TBox, or
// LBox = 1, TBox and XLBox = n + 16 beyond kMaxCompactBoxPayload. LBox 0 is
// never written.
void write_box_header(std::vector<uint8_t>& out, uint32_t type, uint64_t payload_length);

// One box: its header, then the payload.
void write_box(std::vector<uint8_t>& out, uint32_t type, std::span<const uint8_t> payload);

// The 12-byte JP2 signature box.
void write_signature(std::vector<uint8_t>& out);

// The 20-byte "ftyp" box: brand "jp2 ", minor version 0, compatible "jp2 ".
void write_file_type(std::vector<uint8_t>& out);

// A "uuid" box: the 16 UUID bytes, then the data.
void write_uuid_box(std::vector<uint8_t>& out, const std::array<uint8_t, 16>& uuid, std::span<const uint8_t> data);

}  // namespace kxraster::formats::jpeg2000_core
