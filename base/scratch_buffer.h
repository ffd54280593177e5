#pragma once
// A byte buffer kept from call to call, usually one per thread: a fresh
// buffer per tile or chunk costs the kernel a page clearing each time.
// Buffers above kKeep are let go after use (trim), so that one huge chunk
// leaves nothing behind.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kxbase {

struct ScratchBuffer {
  static constexpr size_t kKeep = 8u << 20;
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;

  // Room for n bytes; what was there before is not kept.
  uint8_t* at_least(size_t n) {
    if (n > size) {
      bytes.reset(new uint8_t[n]);
      size = n;
    }
    return bytes.get();
  }
  void trim() {
    if (size > kKeep) bytes.reset(), size = 0;
  }
  // The first n bytes copied out, then trim.
  std::vector<uint8_t> take(size_t n) {
    std::vector<uint8_t> out(bytes.get(), bytes.get() + n);
    trim();
    return out;
  }
};

}  // namespace kxbase
