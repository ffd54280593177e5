// The TIFF container as the library reads it: the header of classic TIFF and
// BigTIFF in either byte order, one image file directory (IFD) at a time,
// and the typed values of its entries.
//
// Every count and offset that a directory states is checked against the
// file's length before anything is read or allocated for it: a directory
// cannot make the reader set up a buffer larger than the file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "geotiff_lib/error/geotiff_error.h"

namespace kxgeotiff {

struct URational {
  uint32_t numerator = 0;
  uint32_t denominator = 0;
  bool operator==(const URational&) const = default;
};
struct SRational {
  int32_t numerator = 0;
  int32_t denominator = 0;
  bool operator==(const SRational&) const = default;
};

// Bytes per value of a TIFF field type code (1-12, 16, 17); none for the
// codes the reader drops (IFD, IFD8 and unknown codes).
std::optional<size_t> field_type_size(uint16_t type);

// The decoded value of one entry: a list of one element type per kind.
class IfdValue {
 public:
  enum class Kind : uint8_t {
    Byte, Short, Long, Long8, Rational, SByte, SShort, SLong, SLong8, SRational, Float, Double, Ascii, Undefined,
  };
  // Alternatives in Kind order; Byte and Undefined share their type.
  using Storage = std::variant<std::vector<uint8_t>, std::vector<uint16_t>, std::vector<uint32_t>,
                               std::vector<uint64_t>, std::vector<URational>, std::vector<int8_t>,
                               std::vector<int16_t>, std::vector<int32_t>, std::vector<int64_t>,
                               std::vector<SRational>, std::vector<float>, std::vector<double>, std::string,
                               std::vector<uint8_t>>;

  template <Kind K, class V>
  static IfdValue make(V&& values) {
    return IfdValue(Storage(std::in_place_index<static_cast<size_t>(K)>, std::forward<V>(values)));
  }

  Kind kind() const { return static_cast<Kind>(storage_.index()); }
  template <Kind K>
  const auto& get() const { return std::get<static_cast<size_t>(K)>(storage_); }
  const Storage& storage() const { return storage_; }

  // The first element as unsigned 64-bit: unsigned kinds unchanged, signed
  // ones sign-extended (-1 gives 2^64 - 1); none for an empty list and for
  // the rational, floating-point, Ascii and Undefined kinds.
  std::optional<uint64_t> as_u64() const;
  // Short, Long, Long8, Rational (0.0 for a zero denominator), Float and
  // Double as 64-bit floats; none for every other kind.
  std::optional<std::vector<double>> as_f64_vec() const;
  // Byte, Short, Long and Long8 widened; none for every other kind.
  std::optional<std::vector<uint64_t>> as_u64_vec() const;
  // Ascii as it is, Byte and Undefined decoded as UTF-8 (invalid sequences
  // replaced by U+FFFD); none for every other kind.
  std::optional<std::string> as_text() const;

  bool operator==(const IfdValue&) const = default;

 private:
  explicit IfdValue(Storage s) : storage_(std::move(s)) {}
  Storage storage_;
};

struct IfdEntry {
  uint16_t tag = 0;
  uint16_t field_type = 0;  // the code as stored
  uint64_t count = 0;       // as stored; for ASCII the bytes with terminators
  IfdValue value = IfdValue::make<IfdValue::Kind::Byte>(std::vector<uint8_t>{});
  bool operator==(const IfdEntry&) const = default;
};

struct Ifd {
  std::vector<IfdEntry> entries;  // file order; entries of unknown types left out
  uint64_t next_ifd_offset = 0;   // 0 for the last directory

  // The first entry with `tag`, or null.
  const IfdEntry* find(uint16_t tag) const;
  // All values of the first entry with `tag` widened to unsigned 64-bit;
  // MissingTag(name, tag) when there is none or it is not of an unsigned
  // integer kind.
  GeoTiffResult<std::vector<uint64_t>> require_u64_vec(uint16_t tag, const char* name) const;
};

// Positional access to a file's bytes: the whole file in memory, or an open
// file read with pread.
class ByteInput {
 public:
  virtual ~ByteInput() = default;
  virtual uint64_t size() const = 0;
  // Exactly n bytes at `offset`; UnexpectedEof when the file ends first.
  virtual kxbase::Result<void, kxbase::IoError> read_exact(uint64_t offset, uint8_t* out, size_t n) const = 0;
};

// Bytes the caller keeps alive for as long as the input is used.
std::unique_ptr<ByteInput> memory_input(std::span<const uint8_t> bytes);
// Bytes the input owns.
std::unique_ptr<ByteInput> memory_input(std::vector<uint8_t> bytes);
// The file at `path`, open for reading until the input is dropped.
kxbase::Result<std::unique_ptr<ByteInput>, kxbase::IoError> file_input(const std::string& path);

class TiffReader {
 public:
  // Reads the header: Io for a file shorter than its header, InvalidTiff for
  // a bad byte-order mark, magic number or BigTIFF offset size.
  static GeoTiffResult<TiffReader> open(std::shared_ptr<const ByteInput> input);

  // The directory at an absolute offset. Io when it or one of its values
  // lies past the end of the file; InvalidIfdEntry when its values together
  // would need far more memory than the file holds.
  GeoTiffResult<Ifd> read_ifd(uint64_t offset) const;

  uint64_t first_ifd_offset() const { return first_ifd_offset_; }
  bool big_endian() const { return big_endian_; }
  bool is_bigtiff() const { return bigtiff_; }
  const std::shared_ptr<const ByteInput>& input() const { return input_; }

 private:
  TiffReader(std::shared_ptr<const ByteInput> input, uint64_t first, bool big_endian, bool bigtiff)
      : input_(std::move(input)), first_ifd_offset_(first), big_endian_(big_endian), bigtiff_(bigtiff) {}

  std::shared_ptr<const ByteInput> input_;
  uint64_t first_ifd_offset_;
  bool big_endian_;
  bool bigtiff_;
};

}  // namespace kxgeotiff
