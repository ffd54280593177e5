// What the reader sees of a netCDF file: its variables with dimensions,
// types and attributes, its global attributes, and for netCDF-4 files the
// HDF5 object-header address of each variable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gorvex::drivers::netcdf {

// netCDF type codes; user-defined types have codes of 32 and above.
enum NcTypeCode : int {
  kByte = 1, kChar = 2, kShort = 3, kInt = 4, kFloat = 5, kDouble = 6,
  kUByte = 7, kUShort = 8, kUInt = 9, kInt64 = 10, kUInt64 = 11, kString = 12,
};
inline bool is_primitive(int type) { return type >= kByte && type <= kString; }

struct AttrValue {
  enum class Kind { Numbers, Text, Strings, Other };
  Kind kind = Kind::Other;
  int type = 0;  // the stored type code
  std::vector<double> numbers;
  // The values of 64-bit integer attributes in decimal: beyond 2^53 a
  // double would show a neighbouring number.
  std::vector<std::string> integer_texts;
  std::string text;
  std::vector<std::string> strings;

  // The character text, or the one string of a one-element string list.
  std::optional<std::string> as_text() const;
  // The first number; none for text, strings or an empty list.
  std::optional<double> first_number() const;
};

struct Attribute {
  std::string name;
  AttrValue value;
};

struct Dimension {
  std::string name;
  uint64_t length = 0;
};

// Where a netCDF-4 dataset stored in one contiguous run keeps its values.
struct ContiguousData {
  uint64_t offset = 0;
  uint64_t size = 0;
  int width = 1;  // bytes per value
  bool big_endian = false;
};

// Where a chunked netCDF-4 dataset keeps its values, and how they were
// filtered on the way in. Only datasets whose every filter is one we undo
// ourselves are described.
enum class ChunkFilter : uint8_t { Deflate, Shuffle, Fletcher32 };

struct StoredChunk {
  std::vector<uint64_t> origin;  // first element of the chunk, per dimension
  uint32_t skipped = 0;          // bit i: filter i was not applied to this chunk
  uint64_t address = 0;
  uint64_t size = 0;
};

struct ChunkedData {
  std::string dataset;           // the HDF5 name in the root group
  std::vector<uint64_t> shape;   // the dataset's extent
  std::vector<uint64_t> chunk;   // every chunk's extent (edge chunks are stored whole)
  int width = 1;                 // bytes per value
  bool big_endian = false;
  std::vector<ChunkFilter> filters;  // in the order they were applied
  // One value in native byte order for chunks never written; empty when the
  // dataset declares none (such chunks are left to the library).
  std::vector<unsigned char> fill;
  // The stored chunks; none when the dataset has too many to list cheaply
  // (their bytes are then fetched through the library).
  std::optional<std::vector<StoredChunk>> chunks;

  uint64_t chunk_bytes() const {
    uint64_t n = static_cast<uint64_t>(width);
    for (const uint64_t c : chunk) n *= c;
    return n;
  }
};

struct Variable {
  std::string name;
  int id = -1;
  int type = 0;
  std::vector<Dimension> dims;
  std::vector<Attribute> attrs;
  std::optional<uint64_t> header_address;  // netCDF-4 only
  std::optional<ContiguousData> contiguous;  // netCDF-4 only
  std::optional<ChunkedData> chunked;        // netCDF-4 only

  // The first attribute of that name (exact), or null.
  const Attribute* attr(std::string_view attr_name) const;
};

enum class FileKind { Classic, NetCdf4 };

struct FileModel {
  FileKind kind = FileKind::Classic;
  std::vector<Variable> variables;

  const Variable* find(std::string_view name) const;
};

}  // namespace gorvex::drivers::netcdf
