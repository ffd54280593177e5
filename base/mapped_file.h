// A read-only private mapping of a whole regular file: readers that visit a
// few pages of a large file (a database's schema, an index walk) fault in
// only those pages instead of copying the file into memory.
//
// A file truncated by another process while mapped would make reads past its
// new end raise SIGBUS and end the process. Every live mapping is registered
// with a process-wide SIGBUS handler instead: a fault inside one of them
// replaces the rest of that mapping with zero pages, so the reader carries on
// (reading zeros, which it checks like any other bytes), and records the
// file. A MappingWatch around an operation then reports that the file changed
// under it, and the operation fails with an I/O error rather than returning
// what it made of the zeros. Faults outside our mappings go to the handler
// that was there before (Python's faulthandler, or the default).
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
  // The mapped file's device and inode numbers, to tell it from another file
  // put under the same name.
  uint64_t device() const { return dev_; }
  uint64_t inode() const { return ino_; }
  // Takes the memory pages wholly inside `range` (a part of bytes()) out of
  // the process's resident set, for a reader done with them; they stay
  // readable, faulted in again from the page cache when read.
  void release(std::span<const uint8_t> range) const;

 private:
  MappedFile(const uint8_t* data, size_t size, int slot, uint64_t dev, uint64_t ino)
      : data_(data), size_(size), slot_(slot), dev_(dev), ino_(ino) {}
  const uint8_t* data_;
  size_t size_;
  int slot_;  // in the fault handler's table
  uint64_t dev_, ino_;
};

// Watches the mappings of one file for faults from the moment it is made.
// Made on a path that does not exist (yet) it watches nothing.
class MappingWatch {
 public:
  explicit MappingWatch(const std::string& path);
  // True when a read of a mapping of the file faulted since the watch was
  // made (also, conservatively, when so many other files faulted meanwhile
  // that the record of them was overwritten).
  bool faulted() const;

 private:
  uint64_t dev_ = 0, ino_ = 0;
  bool exists_ = false;
  uint64_t start_ = 0;
};

}  // namespace kxbase
