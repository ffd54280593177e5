#include "core/par.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "base/fd.h"

namespace gorvex::par {

namespace {

kxbase::Result<uint64_t, kxbase::IoError> file_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return kxbase::Err(kxbase::IoError::last_os_error());
  return uint64_t(st.st_size);
}

// One ordinary read from the current position to the end of the file. The
// size is only a capacity hint: the loop ends at end of file, so a file that
// changes size meanwhile still reads correctly.
ReadResult read_sequential(int fd, uint64_t size_hint) {
  std::vector<uint8_t> out;
  try {
    // One byte beyond the expected size, so end of file shows without regrowth.
    out.resize(std::max<size_t>(size_t(size_hint) + 1, 65536));
    if (::lseek(fd, 0, SEEK_SET) < 0 && errno != ESPIPE) return kxbase::Err(kxbase::IoError::last_os_error());
    size_t filled = 0;
    for (;;) {
      if (filled == out.size()) out.resize(out.size() * 2);
      const ssize_t got = ::read(fd, out.data() + filled, out.size() - filled);
      if (got < 0) {
        if (errno == EINTR) continue;
        return kxbase::Err(kxbase::IoError::last_os_error());
      }
      if (got == 0) break;
      filled += size_t(got);
    }
    out.resize(filled);
    // Give back memory only when the file turned out much smaller than its
    // size said; shrinking otherwise would copy the whole buffer for one byte.
    if (out.capacity() > 2 * filled + 65536) out.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    return kxbase::Err(kxbase::IoError(kxbase::IoErrorKind::OutOfMemory, "out of memory"));
  }
  return out;
}

}  // namespace

ReadResult read_file(kxbase::ThreadPool& pool, const std::string& path, ReadFileTrace* trace) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return kxbase::Err(kxbase::IoError::last_os_error());
  kxbase::Fd fd(raw);
  KX_ASSIGN_OR_RETURN(const uint64_t size, file_size(fd.get()));

  if (size >= kParallelReadThreshold && pool.size() > 1) {
    if (trace) trace->chunked = true;
    std::vector<uint8_t> buf;
    bool allocated = true;
    try {
      buf.resize(size_t(size));
    } catch (const std::bad_alloc&) {
      allocated = false;
    }
    if (allocated) {
      const size_t chunks = size_t((size + kParallelReadChunk - 1) / kParallelReadChunk);
      std::atomic<bool> failed{false};
      pool.parallel_for(chunks, [&](size_t c) {
        const uint64_t offset = uint64_t(c) * kParallelReadChunk;
        const size_t len = size_t(std::min<uint64_t>(kParallelReadChunk, size - offset));
        if (!kxbase::pread_all(fd.get(), buf.data() + offset, len, offset))
          failed.store(true, std::memory_order_relaxed);
      });
      if (trace && trace->after_chunks) trace->after_chunks();
      if (!failed.load()) {
        KX_ASSIGN_OR_RETURN(const uint64_t again, file_size(fd.get()));
        if (again == size) return buf;
      }
    }
    if (trace) trace->fell_back = true;
  }
  return read_sequential(fd.get(), size);
}

ReadResult read_file(const std::string& path) { return read_file(kxbase::global_pool(), path); }

}  // namespace gorvex::par
