#include "base/atomic_file.h"

#include "base/fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

namespace kxbase {

namespace {

constexpr size_t kRandomChars = 6;  // the XXXXXX of mkstemp and mkdtemp

bool random_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Folder and file name of a path; the folder is "." for a bare name.
std::pair<std::string, std::string> split_path(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The extension of a file name with its dot; empty when there is none (a
// leading dot starts no extension).
std::string_view extension_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

std::string temp_template(const std::string& path, bool keep_extension, size_t& suffix_len) {
  const auto [folder, name] = split_path(path);
  const std::string_view ext = keep_extension ? extension_of(name) : std::string_view();
  suffix_len = ext.size();
  return (path.rfind('/') == std::string::npos ? std::string() : folder + "/") + "." + name +
         std::string(kTempSiblingMark) + std::string(kRandomChars, 'X') + std::string(ext);
}

// The lock descriptors of our temporary files still being written, by path.
// A writer holds flock(LOCK_EX) on its temporary from its creation until it
// is renamed or removed (or the process ends, however it ends), so a
// temporary nobody holds is one whose writer is gone.
std::mutex g_temp_lock_mutex;
std::map<std::string, int>& temp_locks() {
  static auto* locks = new std::map<std::string, int>;
  return *locks;
}

// Takes the lock on the file just made at `tmp` (descriptor `fd`). False
// when a cleaner of another process removed it in between.
bool hold_temp(const std::string& tmp, int fd) {
  const int lock = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (lock < 0) return false;
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat held {}, made {};
  if (::fstat(lock, &held) != 0 || ::fstat(fd, &made) != 0 || held.st_nlink == 0 || held.st_ino != made.st_ino) {
    ::close(lock);
    return false;
  }
  const std::lock_guard guard(g_temp_lock_mutex);
  auto [it, fresh] = temp_locks().emplace(tmp, lock);
  if (!fresh) {
    ::close(it->second);
    it->second = lock;
  }
  return true;
}

// Removes the regular file `p` when no writer holds its lock.
void remove_if_abandoned(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st {}, now {};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      ::lstat(p.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev)
    ::unlink(p.c_str());
  ::close(fd);
}

}  // namespace

bool is_temp_sibling_name(std::string_view n) {
  if (n.size() < 2 || n[0] != '.') return false;
  const size_t mark = n.rfind(kTempSiblingMark);
  if (mark == std::string_view::npos || mark < 2) return false;
  const std::string_view target = n.substr(1, mark - 1);
  std::string_view rest = n.substr(mark + kTempSiblingMark.size());
  if (rest.size() < kRandomChars) return false;
  for (size_t i = 0; i < kRandomChars; ++i)
    if (!random_char(rest[i])) return false;
  rest.remove_prefix(kRandomChars);
  return rest.empty() || rest == extension_of(target);
}

void remove_stale_temp_siblings(const std::string& folder, long max_age_seconds) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec);
  if (ec) return;
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::seconds(max_age_seconds);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path p = it->path();
    if (!is_temp_sibling_name(p.filename().string())) continue;
    std::error_code e;
    const fs::file_status st = fs::symlink_status(p, e);
    if (e || fs::is_symlink(st)) continue;
    if (fs::is_regular_file(st)) {
      remove_if_abandoned(p);
      continue;
    }
    // Folders are not locked by their writers: only age tells.
    const auto changed = fs::last_write_time(p, e);
    if (e || changed > cutoff) continue;
    if (fs::is_directory(st)) fs::remove_all(p, e);
  }
}

void release_temp_sibling(const std::string& tmp) {
  const std::lock_guard guard(g_temp_lock_mutex);
  const auto it = temp_locks().find(tmp);
  if (it == temp_locks().end()) return;
  ::close(it->second);
  temp_locks().erase(it);
}

IoError write_failure(const std::string& path, int code) {
  const IoErrorKind kind = io_error_kind_from_errno(code);
  const std::string dir = split_path(path).first;
  const std::string os_text = IoError::from_errno(code).text();
  if (code == ENOENT)
    return IoError(kind, "cannot write '" + path + "': the folder '" + (dir.empty() ? "." : dir) +
                             "' does not exist");
  return IoError(kind, "cannot write '" + path + "': " + os_text);
}

std::string output_target(const std::string& path) {
  std::string current = path;
  // As many links as the system itself follows in one lookup.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(current.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return current;
    const std::string link(buf, static_cast<size_t>(n));
    if (link.front() == '/' || current.find('/') == std::string::npos)
      current = link;
    else
      current = current.substr(0, current.rfind('/') + 1) + link;
  }
  return current;
}

Result<void, IoError> check_replaceable(const std::string& path) {
  const std::string target = output_target(path);
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return {};  // nothing there yet (or unreachable: the write says why)
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0) return {};
  const int code = errno;
  if (code != EACCES && code != EPERM && code != EROFS) return {};
  const std::string named = target == path ? "'" + path + "'" : "'" + path + "' (a link to '" + target + "')";
  if (code == EROFS) return Err(IoError(IoErrorKind::PermissionDenied, "cannot replace " + named + ": " + IoError::from_errno(code).text()));
  return Err(IoError(IoErrorKind::PermissionDenied,
                     "cannot replace " + named + ": permission denied (the " +
                         (S_ISDIR(st.st_mode) ? "folder" : "file") + " is not writable by this user)"));
}

namespace {

// Gives the file or folder open at `fd` (whose own status is `made`) the
// mode, owner and group of `old`, where this user may set them.
void apply_attributes(int fd, const struct stat& old, const struct stat& made) {
  mode_t mode = old.st_mode & 07777;
  if (old.st_uid != made.st_uid || old.st_gid != made.st_gid) {
    // The owner only root may give; the group any member of it. What cannot
    // be kept takes its set-ID bit with it, as `cp -p` does.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      mode &= ~static_cast<mode_t>(S_ISUID);
      if (old.st_gid != made.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
        mode &= ~static_cast<mode_t>(S_ISGID);
    }
  }
  // After the change of owner, which clears the set-ID bits itself.
  if ((made.st_mode & 07777) != mode || old.st_uid != made.st_uid || old.st_gid != made.st_gid) ::fchmod(fd, mode);
}

// The attributes of the old folder `old_root` and of everything in it onto
// their counterparts in the new folder `new_root`: the same relative name
// and the same type (a regular file for a file, a folder for a folder).
// Children before their folder, so that a folder made unreadable or
// unsearchable for this user is changed last.
void keep_tree_attributes(const std::string& new_root, const std::string& old_root) {
  namespace fs = std::filesystem;
  std::vector<std::string> relative{""};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(new_root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_type type = it->symlink_status(ec).type();
    if (ec) break;
    if (type != fs::file_type::regular && type != fs::file_type::directory) continue;
    relative.push_back(it->path().lexically_relative(new_root).string());
  }
  for (auto r = relative.rbegin(); r != relative.rend(); ++r) {
    const std::string made_path = r->empty() ? new_root : new_root + "/" + *r;
    const std::string old_path = r->empty() ? old_root : old_root + "/" + *r;
    struct stat old {}, made {};
    if (::lstat(old_path.c_str(), &old) != 0 || ::lstat(made_path.c_str(), &made) != 0) continue;
    const bool dir = S_ISDIR(made.st_mode);
    if (dir ? !S_ISDIR(old.st_mode) : !(S_ISREG(made.st_mode) && S_ISREG(old.st_mode))) continue;
    // Most often all alike (a store replaced by the same user): nothing to open.
    if ((old.st_mode & 07777) == (made.st_mode & 07777) && old.st_uid == made.st_uid && old.st_gid == made.st_gid)
      continue;
    const int fd = ::open(made_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (dir ? O_DIRECTORY : 0));
    if (fd < 0) continue;
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && opened.st_ino == made.st_ino && opened.st_dev == made.st_dev)
      apply_attributes(fd, old, opened);
    ::close(fd);
  }
}

}  // namespace

unsigned new_file_mode() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return 0644;
  char line[256];
  unsigned mode = 0644;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    unsigned mask = 0;
    if (std::sscanf(line, "Umask: %o", &mask) == 1) {
      if (mask <= 0777) mode = 0666u & ~mask;
      break;
    }
  }
  std::fclose(status);
  return mode;
}

void keep_attributes(int fd, const std::string& target, unsigned new_mode) {
  struct stat old {}, made {};
  if (::stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode) || ::fstat(fd, &made) != 0) {
    ::fchmod(fd, static_cast<mode_t>(new_mode & 07777));
    return;
  }
  apply_attributes(fd, old, made);
}

Result<void, IoError> commit_temp_sibling(const std::string& tmp, int fd, const std::string& path, unsigned new_mode) {
  const auto drop = [&] {
    ::unlink(tmp.c_str());
    release_temp_sibling(tmp);
  };
  if (auto allowed = check_replaceable(path); !allowed.ok()) {
    drop();
    return allowed;
  }
  const std::string target = output_target(path);
  if (fd >= 0) {
    keep_attributes(fd, target, new_mode);
  } else {
    const int own = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (own >= 0) {
      keep_attributes(own, target, new_mode);
      ::close(own);
    }
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int code = errno;
    drop();
    return Err(write_failure(path, code));
  }
  release_temp_sibling(tmp);
  return {};
}

Result<void, IoError> replace_with_folder(const std::string& tmp_dir, const std::string& path) {
  namespace fs = std::filesystem;
  const auto drop = [&] {
    std::error_code ec;
    fs::remove_all(tmp_dir, ec);
  };
  if (auto allowed = check_replaceable(path); !allowed.ok()) {
    drop();
    return allowed;
  }
  const std::string target = output_target(path);
  struct stat old {};
  if (::lstat(target.c_str(), &old) != 0) {
    if (errno == ENOENT && ::rename(tmp_dir.c_str(), target.c_str()) == 0) return {};
    if (errno != EEXIST && errno != ENOTEMPTY && errno != ENOENT) {
      const int code = errno;
      drop();
      return Err(write_failure(path, code));
    }
    if (::lstat(target.c_str(), &old) != 0) {  // still nothing there: the rename failed for its own reason
      const int code = errno;
      drop();
      return Err(write_failure(path, code));
    }
  }
  if (S_ISDIR(old.st_mode)) keep_tree_attributes(tmp_dir, target);
  // One step where the file system can: readers see the old folder or the
  // new one, never none.
  if (::renameat2(AT_FDCWD, tmp_dir.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) {
      const int code = errno;
      drop();
      return Err(write_failure(path, code));
    }
    // Two renames: the old one aside under a temporary name (which the next
    // write removes if this one dies in between), the new one in its place.
    size_t suffix = 0;
    std::string aside = temp_template(target, false, suffix);
    if (::mkdtemp(aside.data()) == nullptr || ::rmdir(aside.c_str()) != 0 ||
        ::rename(target.c_str(), aside.c_str()) != 0) {
      const int code = errno;
      drop();
      return Err(write_failure(path, code));
    }
    if (::rename(tmp_dir.c_str(), target.c_str()) != 0) {
      const int code = errno;
      ::rename(aside.c_str(), target.c_str());
      drop();
      return Err(write_failure(path, code));
    }
    std::error_code ec;
    fs::remove_all(aside, ec);
    return {};
  }
  drop();  // now the old folder
  return {};
}

Result<std::pair<std::string, int>, IoError> create_temp_sibling_file(const std::string& path, bool keep_extension) {
  KX_RETURN_IF_ERROR(check_replaceable(path));
  const std::string target = output_target(path);
  remove_stale_temp_siblings(split_path(target).first);
  for (int attempt = 0;; ++attempt) {
    size_t suffix = 0;
    std::string tmp = temp_template(target, keep_extension, suffix);
    const int fd = ::mkstemps(tmp.data(), static_cast<int>(suffix));
    if (fd < 0) return Err(write_failure(path, errno));
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (hold_temp(tmp, fd) || attempt == 8) return std::pair{std::move(tmp), fd};
    ::close(fd);
  }
}

Result<std::string, IoError> create_temp_sibling_dir(const std::string& path, unsigned mode) {
  KX_RETURN_IF_ERROR(check_replaceable(path));
  const std::string target = output_target(path);
  remove_stale_temp_siblings(split_path(target).first);
  size_t suffix = 0;
  const std::string templ = temp_template(target, false, suffix);
  // mkdtemp's own loop with a mode of our choosing: mkdir either makes a
  // folder of that name or fails with EEXIST, and the system applies the
  // umask (or the folder's default ACL) as for any new folder.
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    unsigned char noise[kRandomChars];
    if (::getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
      std::random_device rd;
      for (auto& b : noise) b = static_cast<unsigned char>(rd());
    }
    std::string tmp = templ;
    const size_t at = tmp.size() - kRandomChars;
    for (size_t i = 0; i < kRandomChars; ++i) tmp[at + i] = kLetters[noise[i] % (sizeof kLetters - 1)];
    if (::mkdir(tmp.c_str(), static_cast<mode_t>(mode & 07777)) == 0) return tmp;
    if (errno != EEXIST) return Err(write_failure(path, errno));
  }
  return Err(write_failure(path, EEXIST));
}

Result<AtomicFileWriter, IoError> AtomicFileWriter::create(const std::string& path) {
  auto made = create_temp_sibling_file(path);
  if (!made.ok()) return Err(std::move(made).error());
  auto [tmp, fd] = std::move(made).value();
  return AtomicFileWriter(path, std::move(tmp), fd);
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : path_(std::move(other.path_)), tmp_(std::move(other.tmp_)), fd_(other.fd_) {
  other.fd_ = -1;
}

AtomicFileWriter::~AtomicFileWriter() { abandon(); }

void AtomicFileWriter::abandon() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(tmp_.c_str());
  release_temp_sibling(tmp_);
  fd_ = -1;
}

Result<void, IoError> AtomicFileWriter::append(std::string_view bytes) {
  if (fd_ < 0) return Err(IoError::from_errno(EBADF));
  if (const int code = write_fully(fd_, bytes, std::nullopt)) {
    abandon();
    return Err(write_failure(path_, code));
  }
  return {};
}

Result<void, IoError> AtomicFileWriter::write_at(uint64_t offset, std::string_view bytes) {
  if (fd_ < 0) return Err(IoError::from_errno(EBADF));
  struct stat st {};
  // Only what was appended: the file does not grow here.
  if (::fstat(fd_, &st) != 0 || offset > static_cast<uint64_t>(st.st_size) || bytes.size() > static_cast<uint64_t>(st.st_size) - offset) {
    abandon();
    return Err(IoError::from_errno(EINVAL));
  }
  if (const int code = write_fully(fd_, bytes, offset)) {
    abandon();
    return Err(write_failure(path_, code));
  }
  return {};
}

Result<void, IoError> AtomicFileWriter::commit(const AtomicWriteOptions& options) {
  if (fd_ < 0) return Err(IoError::from_errno(EBADF));
  if (options.sync && ::fsync(fd_) != 0) {
    const int code = errno;
    abandon();
    return Err(write_failure(path_, code));
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    // A delayed write error (a full disk on a network file system) shows here.
    const int code = errno;
    ::unlink(tmp_.c_str());
    release_temp_sibling(tmp_);
    return Err(write_failure(path_, code));
  }
  if (auto r = commit_temp_sibling(tmp_, -1, path_, options.mode ? *options.mode : new_file_mode()); !r.ok()) return r;
  if (options.sync) {
    // The rename itself is durable once the folder's entry is flushed.
    const std::string target = output_target(path_);
    const int dir = ::open(split_path(target).first.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  return {};
}

Result<void, IoError> write_file_atomic(const std::string& path, std::string_view bytes) {
  return write_file_atomic(path, bytes, AtomicWriteOptions{});
}

Result<void, IoError> write_file_atomic(const std::string& path, std::string_view bytes,
                                        const AtomicWriteOptions& options) {
  auto file = AtomicFileWriter::create(path);
  if (!file.ok()) return Err(std::move(file).error());
  if (auto r = file->append(bytes); !r.ok()) return r;
  return file->commit(options);
}

}  // namespace kxbase
