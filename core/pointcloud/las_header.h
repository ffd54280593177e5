// The LAS public header block (versions 1.0 to 1.4) with its variable-length
// records (VLRs) and the extended records (EVLRs) at the end of a file.
//
// Reading checks every size against the data before reading it: a declared
// VLR count larger than the room before the point data, or a VLR payload
// running into the points, is cut short; an EVLR longer than the rest of the
// file fails as the short read it is, without allocating for it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace gorvex::pointcloud {

class Source;
class Sink;

struct Vlr {
  std::string user_id;  // at most 16 bytes in the file
  uint16_t record_id = 0;
  std::string description;  // at most 32 bytes in the file
  std::vector<uint8_t> data;

  static Vlr make(std::string user_id, uint16_t record_id, std::string description, std::vector<uint8_t> data);
  // The 54-byte (normal) or 60-byte (extended) record header and the payload.
  // InvalidArgument "VLR {user}/{id} is too large for a VLR" for a normal
  // record above 65535 bytes.
  Result<void> write(std::vector<uint8_t>& out, bool extended) const;

  bool operator==(const Vlr&) const = default;
};

struct LasHeader {
  std::array<uint8_t, 2> version{1, 4};  // major, minor
  uint8_t point_format = 6;
  uint16_t point_record_length = 30;
  bool compressed = false;
  uint16_t file_source_id = 0;
  uint16_t global_encoding = 0;
  std::string guid = "00000000-0000-0000-0000-000000000000";
  std::string system_identifier;
  std::string generating_software;
  uint16_t creation_day = 0;
  uint16_t creation_year = 0;
  uint16_t header_size = 375;
  uint32_t offset_to_point_data = 375;
  uint64_t point_count = 0;
  std::vector<uint64_t> points_by_return = std::vector<uint64_t>(15, 0);
  std::array<double, 3> scale{0.01, 0.01, 0.01};
  std::array<double, 3> offset{0, 0, 0};
  std::array<double, 3> min{0, 0, 0};
  std::array<double, 3> max{0, 0, 0};
  uint64_t start_of_waveform_data = 0;
  uint64_t start_of_first_evlr = 0;
  std::vector<Vlr> vlrs;
  std::vector<Vlr> evlrs;

  // Reads the header, VLRs and EVLRs from the start of the source and leaves
  // it at the offset to point data.
  static Result<LasHeader> read(Source& source);

  // The public header block of the version's size, the VLRs and zero
  // padding up to offset_to_point_data.
  Result<void> write(std::vector<uint8_t>& out) const;
  // Every EVLR in the extended form.
  Result<void> write_evlrs(std::vector<uint8_t>& out) const;
  // Header size of the version plus 54 + payload for every VLR.
  uint64_t data_offset() const;
  // "1.4".
  std::string version_string() const;
  // The JSON form handed to Python (fixed keys; non-finite numbers as null).
  std::string to_json() const;

  bool at_least(uint8_t minor) const { return version[0] >= 2 || (version[0] == 1 && version[1] >= minor); }

  bool operator==(const LasHeader&) const = default;
};

namespace las {

// Bytes per record of the core fields of each point format 0-10 (above 10: 10's).
uint16_t core_record_length(uint8_t format);
// Header size written for a version: 227 (1.0-1.2), 235 (1.3), 375 otherwise.
uint16_t header_size_for(uint8_t major, uint8_t minor);

// A fixed text field: the bytes up to the first NUL (all when none), UTF-8
// with invalid sequences replaced by U+FFFD.
std::string c_str(std::span<const uint8_t> field);
// UTF-8 bytes cut or NUL-padded to exactly `width` bytes.
std::vector<uint8_t> fixed_str(std::string_view text, size_t width);
// 16 GUID bytes as lower-case 8-4-4-4-12 text (first three groups little-endian).
std::string format_guid(std::span<const uint8_t, 16> bytes);
// The inverse of format_guid over the hexadecimal digits of the text; 16
// zero bytes unless there are exactly 32 digits.
std::array<uint8_t, 16> parse_guid(std::string_view text);
// Invalid UTF-8 sequences replaced by U+FFFD.
std::string utf8_lossy(std::span<const uint8_t> bytes);

}  // namespace las

}  // namespace gorvex::pointcloud
