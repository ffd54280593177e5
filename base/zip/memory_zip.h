// ZIP archives held in memory, over libzip: one reader and one writer for
// every library that packs or unpacks an archive without touching the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

struct zip;

namespace kxbase::zip {

// Why an entry could not be read; `text` is ready to show after a prefix.
struct ReadFailure {
  enum class Kind { Libzip, NoDeclaredSize, LargerThanCap, Overflow, Short } kind;
  std::string text;
};

class Reader {
 public:
  // `bytes` must outlive the reader. The error is libzip's own text.
  static Result<Reader, std::string> open(std::span<const uint8_t> bytes);
  Reader(Reader&& o) noexcept : z_(std::exchange(o.z_, nullptr)) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  uint64_t count() const;
  // Entry name: UTF-8 as stored, else read as code page 437 (libzip's
  // guess); null when libzip cannot give one.
  const char* name(uint64_t index) const;
  // The entry's declared (inflated) and compressed sizes; none when libzip
  // does not know them.
  struct Sizes {
    uint64_t inflated, compressed;
  };
  std::optional<Sizes> sizes(uint64_t index) const;
  // libzip's text for the last failure on this archive.
  std::string last_error() const;
  // The whole entry, at most `cap` bytes as its declared size says. Reading
  // one byte past that size must find the end: an entry whose data inflates
  // further is refused rather than read without bound, and reading to the
  // end lets libzip check the CRC.
  Result<std::string, ReadFailure> read(uint64_t index, uint64_t cap) const;

 private:
  explicit Reader(struct ::zip* z) : z_(z) {}
  struct ::zip* z_;
};

struct Entry {
  std::string_view name;
  std::span<const uint8_t> data;
};

// Why an archive could not be written: while adding entries, or while
// closing it and reading the bytes back.
struct WriteFailure {
  bool finalizing;
  std::string text;
};

// The archive of `entries` in order: deflated, names flagged UTF-8, every
// entry dated 1980-01-01 00:00:00 so that equal inputs give equal bytes.
Result<std::vector<uint8_t>, WriteFailure> write_archive(std::span<const Entry> entries);

}  // namespace kxbase::zip
