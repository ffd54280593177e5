#include "base/kept_descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace kxbase {

namespace {

struct Kept {
  int fd;
  dev_t dev;
  ino_t ino;
  int access;  // flags & O_ACCMODE
};

std::mutex& kept_mutex() {
  static std::mutex m;
  return m;
}

std::vector<Kept>& kept() {
  static std::vector<Kept> k;
  return k;
}

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

// The files this process holds traditional record locks on, from
// /proc/locks: lines "<n>: POSIX ADVISORY <READ|WRITE> <pid> <maj>:<min>:<ino>
// <start> <end>", maj and min in hex; waiters ("<n>: -> ...") hold nothing.
std::vector<FileId> own_posix_locks() {
  std::vector<FileId> out;
  FILE* f = std::fopen("/proc/locks", "re");
  if (!f) return out;
  const long self = static_cast<long>(::getpid());
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    char kind[16] = {}, arrow[4] = {};
    long pid = 0;
    unsigned maj = 0, min = 0;
    unsigned long long ino = 0;
    if (std::sscanf(line, "%*d: %3s", arrow) == 1 && std::strcmp(arrow, "->") == 0) continue;
    if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%llu", kind, &pid, &maj, &min, &ino) != 5) continue;
    if (std::strcmp(kind, "POSIX") != 0 || pid != self) continue;
    out.push_back({makedev(maj, min), static_cast<ino_t>(ino)});
  }
  std::fclose(f);
  return out;
}

bool locked(const std::vector<FileId>& locks, dev_t dev, ino_t ino) {
  for (const FileId& l : locks)
    if (l == FileId{dev, ino}) return true;
  return false;
}

}  // namespace

int open_keeping_locks(const char* path, int flags, mode_t mode) {
  struct stat st {};
  if (::stat(path, &st) == 0) {
    std::lock_guard<std::mutex> hold(kept_mutex());
    std::vector<Kept>& k = kept();
    // A kept descriptor holds its file open, so no other file can have
    // taken its device and inode numbers meanwhile.
    for (size_t i = 0; i < k.size(); ++i) {
      if (k[i].dev != st.st_dev || k[i].ino != st.st_ino || k[i].access != (flags & O_ACCMODE)) continue;
      const int fd = k[i].fd;
      k.erase(k.begin() + static_cast<std::ptrdiff_t>(i));
      ::lseek(fd, 0, SEEK_SET);
      return fd;
    }
  }
  return ::open(path, flags, mode);
}

void close_keeping_locks(int fd) {
  if (fd < 0) return;
  struct flock unlock {};
  unlock.l_type = F_UNLCK;
  unlock.l_whence = SEEK_SET;
  ::fcntl(fd, F_OFD_SETLK, &unlock);
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::lock_guard<std::mutex> hold(kept_mutex());
  std::vector<Kept>& k = kept();
  if (!regular && k.empty()) {
    ::close(fd);
    return;
  }
  const std::vector<FileId> locks = own_posix_locks();
  for (size_t i = 0; i < k.size();) {
    if (locked(locks, k[i].dev, k[i].ino)) {
      ++i;
      continue;
    }
    ::close(k[i].fd);
    k.erase(k.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (regular && locked(locks, st.st_dev, st.st_ino)) {
    const int flags = ::fcntl(fd, F_GETFL);
    k.push_back({fd, st.st_dev, st.st_ino, flags < 0 ? O_RDONLY : (flags & O_ACCMODE)});
    return;
  }
  ::close(fd);
}

std::optional<std::string> read_file_prefix(const std::string& path, size_t n) {
  const KeptFd fd(open_keeping_locks(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) return std::nullopt;
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd.get(), out.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

size_t kept_descriptor_count() {
  std::lock_guard<std::mutex> hold(kept_mutex());
  return kept().size();
}

}  // namespace kxbase
