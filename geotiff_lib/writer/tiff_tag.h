// One TIFF directory as the writers build it, and its assembly into bytes.
//
// A TiffTag holds its value already encoded little-endian. assemble_ifd lays
// one directory out at a given file position: the entry count, the entries
// in list order (values of at most 4 bytes, 8 in BigTIFF, stand in the entry,
// left-justified and zero-filled), the next-directory offset, then every
// longer value in entry order, each followed by a zero byte when its length
// is odd so that every value starts at an even position. The GeoTIFF and COG
// writers of this library and the core's writer all lay directories out here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kxgeotiff {

// TIFF field types the writers use.
enum TiffFieldType : uint16_t {
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kDouble = 12,
  kLong8 = 16,
};

struct TiffTag {
  uint16_t code = 0;
  uint16_t field_type = 0;
  uint64_t count = 0;            // values; ASCII: bytes with the terminating zero
  std::vector<uint8_t> value;    // little-endian
  uint64_t offset = 0;           // where an out-of-line value was placed; 0 inline
};

void push_shorts(std::vector<TiffTag>& tags, uint16_t code, std::span<const uint16_t> values);
void push_longs(std::vector<TiffTag>& tags, uint16_t code, std::span<const uint32_t> values);
// LONG8 values, or LONG (low 32 bits) unless `bigtiff`: offsets and byte counts.
void push_offsets(std::vector<TiffTag>& tags, uint16_t code, std::span<const uint64_t> values, bool bigtiff);
void push_doubles(std::vector<TiffTag>& tags, uint16_t code, std::span<const double> values);
// The text's bytes and one zero byte.
void push_ascii(std::vector<TiffTag>& tags, uint16_t code, std::string_view text);
// One RATIONAL, 72/1.
void push_rational(std::vector<TiffTag>& tags, uint16_t code);

// Stable sort by code.
void sort_tags(std::vector<TiffTag>& tags);

// Bytes of the directory's entry block (count, entries, next offset).
uint64_t ifd_entries_size(size_t tags, bool bigtiff);
// Bytes of the whole directory: entry block and out-of-line values with
// their pad bytes; always even.
uint64_t ifd_size(std::span<const TiffTag> tags, bool bigtiff);

// Appends the directory to `out`, to be stored at file position `at`; sets
// each out-of-line tag's `offset`. Classic files keep the low 32 bits of
// `at`-based offsets and of `next_ifd`.
void assemble_ifd(std::vector<uint8_t>& out, std::vector<TiffTag>& tags, uint64_t at, uint64_t next_ifd,
                  bool bigtiff);

// Header bytes: "II", 42 and the first directory's position (8 bytes), or
// "II", 43, 8, 0 and the position (16 bytes).
void append_header(std::vector<uint8_t>& out, uint64_t first_ifd, bool bigtiff);

}  // namespace kxgeotiff
