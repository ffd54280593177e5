#include "base/mapped_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "base/fd.h"
#include "base/kept_descriptors.h"

namespace kxbase {

namespace {

// The handler reads these tables without locks (it may run on any thread,
// inside any code): plain atomics, each slot published by its state.
constexpr int kSlots = 1024;
constexpr int kFree = 0, kLive = 2;

struct Slot {
  std::atomic<int> state{kFree};
  std::atomic<uintptr_t> begin{0}, end{0};
  std::atomic<uint64_t> dev{0}, ino{0};
};

// The files whose mappings faulted, the latest kFaultLog of them.
constexpr uint64_t kFaultLog = 64;
struct FaultEntry {
  std::atomic<uint64_t> seq{0};  // fault number + 1 once written
  std::atomic<uint64_t> dev{0}, ino{0};
};

Slot g_slots[kSlots];
std::array<FaultEntry, kFaultLog> g_faults;
std::atomic<uint64_t> g_fault_count{0};
std::mutex g_table_lock;  // slot allocation and handler installation
struct sigaction g_previous {};
uintptr_t g_page = 4096;

void pass_on(int sig, siginfo_t* info, void* context) {
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction) g_previous.sa_sigaction(sig, info, context);
    return;
  }
  if (g_previous.sa_handler == SIG_DFL || g_previous.sa_handler == SIG_IGN) {
    // The faulting access runs again on return and now meets the default
    // action, as if we had never been here.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    return;
  }
  g_previous.sa_handler(sig);
}

void on_sigbus(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const auto addr = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Slot& s : g_slots) {
    if (s.state.load(std::memory_order_acquire) != kLive) continue;
    const uintptr_t begin = s.begin.load(std::memory_order_relaxed), end = s.end.load(std::memory_order_relaxed);
    if (addr < begin || addr >= end) continue;
    // The file ends before this page: every page from here to the end of
    // the mapping is past it, and becomes zeros.
    const uintptr_t page = addr & ~(g_page - 1);
    void* p = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                     -1, 0);
    if (p == MAP_FAILED) break;
    const uint64_t n = g_fault_count.fetch_add(1, std::memory_order_acq_rel);
    FaultEntry& e = g_faults[n % kFaultLog];
    e.dev.store(s.dev.load(std::memory_order_relaxed), std::memory_order_relaxed);
    e.ino.store(s.ino.load(std::memory_order_relaxed), std::memory_order_relaxed);
    e.seq.store(n + 1, std::memory_order_release);
    errno = saved_errno;
    return;
  }
  errno = saved_errno;
  pass_on(sig, info, context);
}

// Puts our handler in place unless it already is (another one, Python's
// faulthandler say, may have been installed since); what it replaces gets the
// faults that are not ours. Called with g_table_lock held.
void ensure_handler() {
  struct sigaction current {};
  if (::sigaction(SIGBUS, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == &on_sigbus) return;
  g_page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  struct sigaction ours {};
  ours.sa_sigaction = &on_sigbus;
  ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&ours.sa_mask);
  g_previous = current;
  ::sigaction(SIGBUS, &ours, nullptr);
}

int register_mapping(uintptr_t begin, uintptr_t end, const struct stat& st) {
  std::lock_guard<std::mutex> lock(g_table_lock);
  ensure_handler();
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = g_slots[i];
    if (s.state.load(std::memory_order_relaxed) != kFree) continue;
    s.begin.store(begin, std::memory_order_relaxed);
    s.end.store(end, std::memory_order_relaxed);
    s.dev.store(static_cast<uint64_t>(st.st_dev), std::memory_order_relaxed);
    s.ino.store(static_cast<uint64_t>(st.st_ino), std::memory_order_relaxed);
    s.state.store(kLive, std::memory_order_release);
    return i;
  }
  return -1;
}

}  // namespace

std::optional<std::shared_ptr<const MappedFile>> MappedFile::open(const std::string& path) {
  const KeptFd fd(open_keeping_locks(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
  const size_t size = static_cast<size_t>(st.st_size);
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (p == MAP_FAILED) return std::nullopt;
  const auto begin = reinterpret_cast<uintptr_t>(p);
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const int slot = register_mapping(begin, begin + (size + page - 1) / page * page, st);
  if (slot < 0) {
    // No room to guard it: the caller reads the file instead.
    ::munmap(p, size);
    return std::nullopt;
  }
  return std::shared_ptr<const MappedFile>(new MappedFile(static_cast<const uint8_t*>(p), size, slot,
                                                          static_cast<uint64_t>(st.st_dev),
                                                          static_cast<uint64_t>(st.st_ino)));
}

void MappedFile::release(std::span<const uint8_t> range) const {
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t lo = std::max(reinterpret_cast<uintptr_t>(range.data()), reinterpret_cast<uintptr_t>(data_));
  const uintptr_t hi = std::min(reinterpret_cast<uintptr_t>(range.data() + range.size()),
                                reinterpret_cast<uintptr_t>(data_ + size_));
  const uintptr_t begin = (lo + page - 1) / page * page, end = hi / page * page;
  // A read-only private mapping never written: dropped pages read the file again.
  if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

MappedFile::~MappedFile() {
  // Out of the table before the range can be mapped again by anyone else.
  g_slots[slot_].state.store(kFree, std::memory_order_release);
  ::munmap(const_cast<uint8_t*>(data_), size_);
}

MappingWatch::MappingWatch(const std::string& path) {
  start_ = g_fault_count.load(std::memory_order_acquire);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  exists_ = true;
  dev_ = static_cast<uint64_t>(st.st_dev);
  ino_ = static_cast<uint64_t>(st.st_ino);
}

bool MappingWatch::faulted() const {
  const uint64_t now = g_fault_count.load(std::memory_order_acquire);
  if (!exists_ || now == start_) return false;
  if (now - start_ > kFaultLog) return true;
  for (uint64_t n = start_; n < now; ++n) {
    const FaultEntry& e = g_faults[n % kFaultLog];
    if (e.seq.load(std::memory_order_acquire) != n + 1) return true;  // being written or overwritten
    if (e.dev.load(std::memory_order_relaxed) == dev_ && e.ino.load(std::memory_order_relaxed) == ino_) return true;
  }
  return false;
}

}  // namespace kxbase
