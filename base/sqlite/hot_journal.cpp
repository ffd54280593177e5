#include "base/sqlite/hot_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "base/fd.h"
#include "base/sqlite/format.h"
#include "base/sqlite/write_transaction.h"

namespace kxbase::sqlite {
namespace {

bool valid_page_size(uint32_t v) { return v >= 512 && v <= 65536 && (v & (v - 1)) == 0; }

// SQLite's record checksum: the nonce plus every 200th byte from the end.
uint32_t page_checksum(uint32_t nonce, const uint8_t* page, uint32_t page_size) {
  uint32_t sum = nonce;
  for (int i = static_cast<int>(page_size) - 200; i > 0; i -= 200) sum += page[i];
  return sum;
}

// The super-journal a journal names in its last bytes (page number, name,
// its length, its checksum, the magic), as SQLite reads it; empty when
// there is none or its checksum does not hold.
std::string super_journal_of(int j, uint64_t size) {
  constexpr uint32_t kMaxName = 512;  // SQLite's longest path on POSIX
  if (size < 16) return {};
  uint8_t tail[16];
  if (!pread_all(j, tail, sizeof tail, size - 16)) return {};
  const std::span<const uint8_t> t(tail);
  const uint32_t len = be32(t, 0);
  uint32_t sum = be32(t, 4);
  if (len == 0 || len > kMaxName || len > size - 16 || std::memcmp(tail + 8, kJournalMagic, 8) != 0) return {};
  std::string name(len, '\0');
  if (!pread_all(j, name.data(), len, size - 16 - len)) return {};
  // SQLite sums the name's bytes as (signed) chars.
  for (char c : name) sum -= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  if (sum != 0) return {};
  const size_t nul = name.find('\0');
  if (nul != std::string::npos) name.resize(nul);
  return name;
}

}  // namespace

std::string journal_path(const std::string& db) { return db + "-journal"; }

bool journal_is_hot(int db_fd, const std::string& db) {
  Fd j(::open(journal_path(db).c_str(), O_RDONLY | O_CLOEXEC));
  if (!j.ok()) {
    // One that exists but cannot be opened counts as hot, as for SQLite:
    // the rollback then reports why it cannot be done.
    return errno != ENOENT && errno != ENOTDIR && ::access(journal_path(db).c_str(), F_OK) == 0;
  }
  uint8_t first = 0;
  if (::pread(j.get(), &first, 1, 0) != 1 || first == 0) return false;
  struct stat st {};
  if (::fstat(db_fd, &st) != 0 || st.st_size == 0) return false;
  // A writer inside its transaction holds RESERVED: its journal is live.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(kReservedByte);
  fl.l_len = 1;
  if (::fcntl(db_fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type == F_UNLCK;
}

int play_back_journal(int db, const std::string& jpath) {
  Fd j(::open(jpath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!j.ok()) return errno == ENOENT ? 0 : errno;
  struct stat st {};
  if (::fstat(j.get(), &st) != 0) return errno;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // The other files of a commit over several databases were already made
  // whole when their super-journal went: this one is stale, not hot.
  if (const std::string super = super_journal_of(j.get(), size); !super.empty()) {
    if (::access(super.c_str(), F_OK) != 0 && errno == ENOENT) return 0;
  }
  std::optional<uint64_t> original_bytes;
  uint64_t at = 0;
  for (size_t segment = 0; segment < 1000000; ++segment) {
    uint8_t head[28];
    if (at + sizeof head > size || !pread_all(j.get(), head, sizeof head, at)) break;
    if (std::memcmp(head, kJournalMagic, 8) != 0) break;
    const std::span<const uint8_t> h(head);
    uint64_t records = be32(h, 8);
    const uint32_t nonce = be32(h, 12), pages = be32(h, 16), sector = be32(h, 20), page_size = be32(h, 24);
    if (!valid_page_size(page_size) || sector < 32 || sector > 65536 || (sector & (sector - 1))) break;
    if (!original_bytes) original_bytes = uint64_t(pages) * page_size;
    // The page of the lock bytes is never a database page: SQLite stops at it.
    const uint64_t lock_page = kPendingByte / page_size + 1;
    const uint64_t record = 8 + uint64_t(page_size);
    const uint64_t first = at + sector;
    if (records == 0xffffffffu) records = size > first ? (size - first) / record : 0;
    std::vector<uint8_t> rec(record);
    uint64_t k = 0;
    for (; k < records; ++k) {
      if (!pread_all(j.get(), rec.data(), record, first + k * record)) break;
      const uint32_t p = be32(rec, 0);
      if (p == 0 || p == lock_page || be32(rec, 4 + page_size) != page_checksum(nonce, rec.data() + 4, page_size))
        break;
      if (p > pages) continue;  // a page the transaction added: cut off below
      if (int e = write_fully(db, std::string_view(reinterpret_cast<const char*>(rec.data() + 4), page_size),
                              uint64_t(p - 1) * page_size))
        return e;
    }
    if (k < records) break;
    const uint64_t end = first + records * record;
    at = (end + sector - 1) / sector * sector;
    if (records == 0) break;
  }
  if (original_bytes && ::ftruncate(db, static_cast<off_t>(*original_bytes)) != 0) return errno;
  if (::fsync(db) != 0) return errno;
  return 0;
}

}  // namespace kxbase::sqlite
