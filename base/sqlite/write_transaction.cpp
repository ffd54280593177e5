#include "base/sqlite/write_transaction.h"

#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <thread>

#include "base/fd.h"
#include "base/sqlite/format.h"
#include "base/sqlite/hot_journal.h"
#include "base/kept_descriptors.h"

namespace kxbase::sqlite {
namespace {

using Clock = std::chrono::steady_clock;

uint32_t page_size_of(const uint8_t* header) {
  const uint32_t v = (uint32_t(header[16]) << 8) | header[17];
  return v == 1 ? 65536 : v;
}

bool valid_page_size(uint32_t v) { return v >= 512 && v <= 65536 && (v & (v - 1)) == 0; }

// SQLite's record checksum: the nonce plus every 200th byte from the end.
uint32_t page_checksum(uint32_t nonce, const uint8_t* page, uint32_t page_size) {
  uint32_t sum = nonce;
  for (int i = static_cast<int>(page_size) - 200; i > 0; i -= 200) sum += page[i];
  return sum;
}

int fsync_folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d.ok()) return 0;  // a folder that cannot be opened cannot be synced either
  ::fsync(d.get());
  return 0;
}

IoError os_error(int code, const std::string& what) {
  IoError e = IoError::from_errno(code);
  return IoError(e.kind(), what + ": " + e.text());
}

}  // namespace

int try_lock(int fd, short type, uint64_t start, uint64_t len) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(len);
  fl.l_pid = 0;
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno == EINTR) continue;
    return (errno == EACCES || errno == EAGAIN) ? EAGAIN : errno;
  }
}

int try_shared(int fd) {
  if (int e = try_lock(fd, F_RDLCK, kPendingByte, 1)) return e;
  const int e = try_lock(fd, F_RDLCK, kSharedFirst, kSharedSize);
  try_lock(fd, F_UNLCK, kPendingByte, 1);
  return e;
}

int wait_for(std::chrono::steady_clock::time_point deadline, const std::function<int()>& step) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const int r = step();
    if (r != EAGAIN) return r;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return ETIMEDOUT;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(25));
  }
}

Result<WriteTransaction, IoError> WriteTransaction::begin(const std::string& named, std::chrono::milliseconds wait) {
  // Through a symlink the database is the file it leads to, and its journal
  // goes beside that file, where SQLite itself looks for it.
  const std::string path = output_target(named);
  const int raw = open_keeping_locks(path.c_str(), O_RDWR | O_CLOEXEC);
  if (raw < 0) {
    const IoError os = IoError::last_os_error();
    return Err(IoError(os.kind(), "cannot write '" + named + "': " + os.text()));
  }
  WriteTransaction t(path, raw);
  t.wait_ = wait;
  t.deadline_ = Clock::now() + wait;

  // SHARED: a read lock on the PENDING byte while the shared range is read
  // locked, so that a writer waiting for EXCLUSIVE keeps new readers out.
  // RESERVED is then tried once; while another writer holds it, SHARED is
  // let go between tries, as SQLite does, or that writer could never commit.
  uint8_t header[kFileHeaderSize] = {};
  uint64_t size = 0;
  bool wal = false;
  struct stat st0 {};
  int r = wait_for(t.deadline_, [&] {
    if (int e = try_shared(t.fd_)) return e;
    struct stat st {};
    if (::fstat(t.fd_, &st) != 0) return errno;
    size = static_cast<uint64_t>(st.st_size);
    if (size >= kFileHeaderSize && !pread_all(t.fd_, header, kFileHeaderSize, 0)) return errno ? errno : EIO;
    // WAL databases are refused before any write lock is asked for.
    wal = header[18] == 2 || header[19] == 2;
    if (wal) return 0;
    const int e = try_lock(t.fd_, F_WRLCK, kReservedByte, 1);
    if (e == EAGAIN) try_lock(t.fd_, F_UNLCK, 0, 0);
    return e;
  });
  if (r == ETIMEDOUT) return Err(t.timed_out("write"));
  if (r) return Err(os_error(r, "locking " + path));
  if (wal)
    return Err(IoError(IoErrorKind::Unsupported,
                       "'" + path + "' is in write-ahead-log mode, which this writer does not serve: set "
                       "PRAGMA journal_mode=DELETE on it (or close the programs that have it open); nothing was "
                       "written"));

  // Holding RESERVED, no other connection is inside a write transaction: a
  // journal whose header is not zeroed is what a crash left behind, and it is
  // rolled back first under EXCLUSIVE, as SQLite rolls it back.
  {
    Fd j(::open(journal_path(path).c_str(), O_RDONLY | O_CLOEXEC));
    uint8_t first = 0;
    if (j.ok() && ::pread(j.get(), &first, 1, 0) == 1 && first != 0) {
      KX_RETURN_IF_ERROR(t.lock_exclusive());
      if (int e = play_back_journal(t.fd_, journal_path(path)))
        return Err(os_error(e, "rolling back the hot journal of " + path));
      if (::unlink(journal_path(path).c_str()) != 0 && errno != ENOENT)
        return Err(os_error(errno, "removing " + journal_path(path)));
      // Back to SHARED and RESERVED.
      try_lock(t.fd_, F_RDLCK, kSharedFirst, kSharedSize);
      try_lock(t.fd_, F_UNLCK, kPendingByte, 1);
      if (::fstat(t.fd_, &st0) != 0) return Err(IoError::last_os_error());
      size = static_cast<uint64_t>(st0.st_size);
      std::memset(header, 0, sizeof header);
      if (size >= kFileHeaderSize && !pread_all(t.fd_, header, kFileHeaderSize, 0)) return Err(IoError::last_os_error());
    }
  }

  t.page_size_ = size >= kFileHeaderSize ? page_size_of(header) : 4096;
  if (!valid_page_size(t.page_size_)) t.page_size_ = 4096;  // not a database: the caller's reader says so
  t.change_counter_ = be32(header, 24);
  t.schema_cookie_ = be32(header, 40);
  const uint32_t in_header = be32(header, 28);
  t.page_count_ = (in_header != 0 && be32(header, 92) == t.change_counter_)
                      ? in_header
                      : static_cast<uint32_t>(size / t.page_size_);
  if (uint64_t(t.page_count_) * t.page_size_ > size) t.page_count_ = static_cast<uint32_t>(size / t.page_size_);
  return t;
}

WriteTransaction::WriteTransaction(WriteTransaction&& o) noexcept
    : path_(std::move(o.path_)),
      fd_(o.fd_),
      deadline_(o.deadline_),
      wait_(o.wait_),
      page_size_(o.page_size_),
      page_count_(o.page_count_),
      change_counter_(o.change_counter_),
      schema_cookie_(o.schema_cookie_),
      nonce_(o.nonce_),
      journal_written_(o.journal_written_),
      db_touched_(o.db_touched_),
      committed_(o.committed_) {
  o.fd_ = -1;
}

WriteTransaction::~WriteTransaction() {
  if (fd_ < 0) return;
  if (journal_written_ && !committed_) {
    if (db_touched_) roll_back();
    // A journal that could not be played back stays hot for the next
    // connection; one whose pages never reached the file goes.
    if (!db_touched_) ::unlink(journal_path(path_).c_str());
  }
  try_lock(fd_, F_UNLCK, 0, 0);
  close_keeping_locks(fd_);
}

IoError WriteTransaction::timed_out(const char* what) const {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", std::chrono::duration<double>(wait_).count());
  return IoError(IoErrorKind::TimedOut, "another program held a " + std::string(what) + " lock on '" + path_ +
                                            "' for more than " + seconds +
                                            " s (GORVEX_LOCK_TIMEOUT); nothing was written");
}

Result<std::vector<uint8_t>, IoError> WriteTransaction::read_all() const {
  std::vector<uint8_t> out;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Err(IoError::last_os_error());
  uint64_t len = uint64_t(page_count_) * page_size_;
  if (page_count_ == 0) len = static_cast<uint64_t>(st.st_size);
  out.resize(len);
  if (len && !pread_all(fd_, out.data(), len, 0)) return Err(IoError::last_os_error());
  return out;
}

Result<std::vector<uint8_t>, IoError> WriteTransaction::read_page(uint32_t page_no) const {
  std::vector<uint8_t> out(page_size_);
  if (page_no == 0 || page_no > page_count_)
    return Err(IoError(IoErrorKind::InvalidData, "page " + std::to_string(page_no) + " is outside '" + path_ + "'"));
  if (!pread_all(fd_, out.data(), page_size_, uint64_t(page_no - 1) * page_size_))
    return Err(IoError::last_os_error());
  return out;
}

Result<void, IoError> WriteTransaction::write_journal(const std::vector<uint32_t>& originals) {
  struct stat st {};
  const mode_t mode = ::fstat(fd_, &st) == 0 ? (st.st_mode & 0777) : 0644;
  const std::string jpath = journal_path(path_);
  Fd j(::open(jpath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!j.ok()) return Err(os_error(errno, "creating " + jpath));
  journal_written_ = true;
  nonce_ = std::random_device{}();

  // The record count stays 0 until the records are on disk, so a crash
  // while they are written leaves a journal that rolls back nothing.
  std::vector<uint8_t> head(kJournalSector, 0);
  std::memcpy(head.data(), kJournalMagic, 8);
  put32(head.data() + 12, nonce_);
  put32(head.data() + 16, page_count_);
  put32(head.data() + 20, kJournalSector);
  put32(head.data() + 24, page_size_);
  std::string buffer(reinterpret_cast<const char*>(head.data()), head.size());
  std::vector<uint8_t> page(page_size_);
  uint64_t at = 0;
  const auto flush = [&]() -> int {
    const int e = write_fully(j.get(), buffer, at);
    buffer.clear();
    return e;
  };
  for (uint32_t p : originals) {
    if (!pread_all(fd_, page.data(), page_size_, uint64_t(p - 1) * page_size_)) return Err(IoError::last_os_error());
    uint8_t n[4];
    put32(n, p);
    buffer.append(reinterpret_cast<const char*>(n), 4);
    buffer.append(reinterpret_cast<const char*>(page.data()), page.size());
    put32(n, page_checksum(nonce_, page.data(), page_size_));
    buffer.append(reinterpret_cast<const char*>(n), 4);
    if (buffer.size() >= (size_t(4) << 20))
      if (int e = flush()) return Err(os_error(e, "writing " + jpath));
  }
  if (int e = flush()) return Err(os_error(e, "writing " + jpath));
  if (::fsync(j.get()) != 0) return Err(os_error(errno, "syncing " + jpath));
  uint8_t n[4];
  put32(n, static_cast<uint32_t>(originals.size()));
  if (int e = write_fully(j.get(), std::string_view(reinterpret_cast<const char*>(n), 4), uint64_t{8}))
    return Err(os_error(e, "writing " + jpath));
  if (::fsync(j.get()) != 0) return Err(os_error(errno, "syncing " + jpath));
  fsync_folder(jpath);
  return {};
}

Result<void, IoError> WriteTransaction::lock_exclusive() {
  int r = wait_for(deadline_, [&] { return try_lock(fd_, F_WRLCK, kPendingByte, 1); });
  if (r == 0) r = wait_for(deadline_, [&] { return try_lock(fd_, F_WRLCK, kSharedFirst, kSharedSize); });
  if (r == 0) return {};
  try_lock(fd_, F_UNLCK, kPendingByte, 1);
  if (r == ETIMEDOUT) return Err(timed_out("read"));
  return Err(os_error(r, "locking " + path_));
}

// Puts the journaled pages back and the old length, as a SQLite connection
// would on finding the hot journal; used when writing the file failed.
void WriteTransaction::roll_back() {
  if (play_back_journal(fd_, journal_path(path_)) == 0) db_touched_ = false;
}

Result<void, IoError> WriteTransaction::finish(const std::map<uint32_t, std::vector<uint8_t>>& pages,
                                               uint32_t new_page_count, uint32_t new_page_size) {
  KX_RETURN_IF_ERROR(lock_exclusive());
  db_touched_ = true;
  for (const auto& [p, bytes] : pages)
    if (int e = write_fully(fd_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                            uint64_t(p - 1) * new_page_size))
      return Err(os_error(e, "writing " + path_));
  if (::ftruncate(fd_, static_cast<off_t>(uint64_t(new_page_count) * new_page_size)) != 0)
    return Err(os_error(errno, "writing " + path_));
  if (::fsync(fd_) != 0) return Err(os_error(errno, "syncing " + path_));
  // Deleting the journal is the commit; the locks still keep others out.
  if (journal_written_ && ::unlink(journal_path(path_).c_str()) != 0 && errno != ENOENT)
    return Err(os_error(errno, "removing " + journal_path(path_)));
  committed_ = true;
  return {};
}

namespace {

void stamp_header(uint8_t* page1, uint32_t counter, uint32_t cookie, uint32_t pages) {
  put32(page1 + 24, counter);
  put32(page1 + 92, counter);
  put32(page1 + 40, cookie);
  put32(page1 + 28, pages);
}

}  // namespace

Result<void, IoError> WriteTransaction::commit_image(std::vector<uint8_t> image) {
  if (image.size() < kFileHeaderSize) return Err(IoError(IoErrorKind::InvalidInput, "database image too short"));
  const uint32_t new_size = page_size_of(image.data());
  if (!valid_page_size(new_size) || image.size() % new_size)
    return Err(IoError(IoErrorKind::InvalidInput, "database image of a bad page size"));
  const uint32_t new_count = static_cast<uint32_t>(image.size() / new_size);
  stamp_header(image.data(), change_counter_ + 1, schema_cookie_ + 1, new_count);

  // Old pages whose bytes change, compared page by page when the page size
  // stays; otherwise every old page.
  std::vector<uint32_t> save;
  std::vector<uint8_t> old(page_size_);
  std::map<uint32_t, std::vector<uint8_t>> writes;
  for (uint32_t p = 1; p <= page_count_; ++p) {
    const uint64_t off = uint64_t(p - 1) * page_size_;
    bool same = false;
    if (new_size == page_size_ && off + page_size_ <= image.size()) {
      if (!pread_all(fd_, old.data(), page_size_, off)) return Err(IoError::last_os_error());
      same = std::memcmp(old.data(), image.data() + off, page_size_) == 0;
    }
    if (!same) save.push_back(p);
  }
  KX_RETURN_IF_ERROR(write_journal(save));
  // The new image goes in whole pages of its own size; unchanged ones are skipped.
  size_t next_saved = 0;
  for (uint32_t p = 1; p <= new_count; ++p) {
    const bool changed = new_size != page_size_ || p > page_count_ ||
                         (next_saved < save.size() && save[next_saved] == p);
    if (next_saved < save.size() && save[next_saved] == p) ++next_saved;
    if (!changed) continue;
    const uint64_t off = uint64_t(p - 1) * new_size;
    writes.emplace(p, std::vector<uint8_t>(image.begin() + off, image.begin() + off + new_size));
    if (writes.size() >= 1024) {
      // Written in batches so the pages are not all held twice.
      KX_RETURN_IF_ERROR(lock_exclusive());
      db_touched_ = true;
      for (const auto& [q, bytes] : writes)
        if (int e = write_fully(fd_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                uint64_t(q - 1) * new_size))
          return Err(os_error(e, "writing " + path_));
      writes.clear();
    }
  }
  return finish(writes, new_count, new_size);
}

Result<void, IoError> WriteTransaction::commit_pages(std::map<uint32_t, std::vector<uint8_t>> pages,
                                                     uint32_t new_page_count, bool schema_changed) {
  if (pages.count(1) == 0) {
    KX_ASSIGN_OR_RETURN(auto first, read_page(1));
    pages.emplace(1, std::move(first));
  }
  stamp_header(pages[1].data(), change_counter_ + 1, schema_changed ? schema_cookie_ + 1 : schema_cookie_,
               new_page_count);
  std::vector<uint32_t> save;
  for (const auto& [p, bytes] : pages) {
    if (bytes.size() != page_size_) return Err(IoError(IoErrorKind::InvalidInput, "page of the wrong size"));
    if (p <= page_count_) save.push_back(p);
  }
  // Pages cut off the end are journaled too, so a rollback restores them.
  for (uint32_t p = new_page_count + 1; p <= page_count_; ++p)
    if (!pages.count(p)) save.push_back(p);
  std::sort(save.begin(), save.end());
  KX_RETURN_IF_ERROR(write_journal(save));
  return finish(pages, new_page_count, page_size_);
}

}  // namespace kxbase::sqlite
