// Positional byte sources for the TIFF readers.
//
// Every reader in this folder asks for bytes by absolute file offset instead of
// keeping a stream position, so one decoder never depends on the position
// another left behind. A source knows its length: sizes read from a file are
// checked against it before anything is allocated for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/io_error.h"
#include "base/result.h"

namespace gorvex::geotiff {

// Reverses the bytes of an unsigned integer of 1, 2, 4 or 8 bytes.
template <class T>
constexpr T byte_swap(T v) {
  if constexpr (sizeof(T) == 1) return v;
  else if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(v)));
  else if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(v)));
  else return static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(v)));
}

using IoResult = kxbase::Result<size_t, kxbase::IoError>;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Total length in bytes.
  virtual uint64_t size() const = 0;
  // Reads up to n bytes at `offset` into `out`; fewer only at the end of the
  // source (0 at or past the end).
  virtual IoResult read_at(uint64_t offset, uint8_t* out, size_t n) = 0;
};

// Reads exactly n bytes or fails with an UnexpectedEof I/O error.
kxbase::Result<void, kxbase::IoError> read_exact_at(ByteSource& src, uint64_t offset, uint8_t* out,
                                                    size_t n);

// A local file read with positional reads (thread-compatible: one per user).
class FileSource final : public ByteSource {
 public:
  static kxbase::Result<std::unique_ptr<FileSource>, kxbase::IoError> open(const std::string& path);
  ~FileSource() override;
  uint64_t size() const override { return size_; }
  IoResult read_at(uint64_t offset, uint8_t* out, size_t n) override;

 private:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  uint64_t size_;
};

// Bytes in memory, borrowed or owned.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  explicit MemorySource(std::vector<uint8_t> owned)
      : owned_(std::move(owned)), bytes_(owned_) {}
  uint64_t size() const override { return bytes_.size(); }
  IoResult read_at(uint64_t offset, uint8_t* out, size_t n) override;

 private:
  std::vector<uint8_t> owned_;
  std::span<const uint8_t> bytes_;
};

}  // namespace gorvex::geotiff
