// A read-only private mapping of a whole regular file: readers that visit a
// few pages of a large file (a database's schema, an index walk) fault in
// only those pages instead of copying the file into memory.
//
// The mapping reflects the file as it is: a file truncated by another process
// while mapped makes reads past its new end fault, as with any mapped reader.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kxbase {

class MappedFile {
 public:
  // None when the path is not a regular file, is empty or cannot be opened
  // or mapped (the caller then reads it the ordinary way, which reports why).
  static std::optional<std::shared_ptr<const MappedFile>> open(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const uint8_t> bytes() const { return {data_, size_}; }
  // Takes the memory pages wholly inside `range` (a part of bytes()) out of
  // the process's resident set, for a reader done with them; they stay
  // readable, faulted in again from the page cache when read.
  void release(std::span<const uint8_t> range) const;

 private:
  MappedFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  const uint8_t* data_;
  size_t size_;
};

}  // namespace kxbase
