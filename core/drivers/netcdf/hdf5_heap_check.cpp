#include "core/drivers/netcdf/hdf5_heap_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

#include "base/fd.h"
#include "base/thread_pool.h"

namespace gorvex::drivers::netcdf {

namespace {

uint64_t little(const unsigned char* p, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The collection at `at` (its signature already seen) as the library would
// walk it; none when it is sound or the library would not walk it at all.
std::optional<std::string> collection_problem(int fd, uint64_t file_size, uint64_t at, int length_size) {
  const uint64_t header = 8 + static_cast<uint64_t>(length_size);
  const uint64_t object_header = 8 + static_cast<uint64_t>(length_size);
  unsigned char head[16];
  if (file_size - at < header || !kxbase::pread_all(fd, head, header, at)) return std::nullopt;
  const uint64_t size = little(head + 8, length_size);
  // The library reads past the end of the file (or past the header) where
  // the size says so, and leaves what it decoded half done.
  if (size < header || size > file_size - at)
    return "a collection of " + std::to_string(size) + " bytes in a file of " + std::to_string(file_size);
  // Small collections (the usual 4 KiB) are read whole, large ones walked
  // header by header.
  std::vector<unsigned char> whole;
  if (size <= (uint64_t{1} << 20)) {
    whole.resize(static_cast<size_t>(size));
    if (!kxbase::pread_all(fd, whole.data(), size, at)) return std::nullopt;
  }
  uint64_t p = header;
  unsigned char obj[16];
  while (p < size) {
    if (size - p < object_header) break;  // a tail too short for an object
    const unsigned char* h = obj;
    if (!whole.empty()) h = whole.data() + p;
    else if (!kxbase::pread_all(fd, obj, object_header, at + p)) return std::nullopt;
    const uint64_t index = little(h, 2);
    const uint64_t object_size = little(h + 8, length_size);
    const std::string where = " (object at byte " + std::to_string(at + p) + ")";
    if (index == 0) {
      // Free space: its size counts its own header.
      if (object_size < object_header) return "free space of " + std::to_string(object_size) + " bytes" + where;
      if (object_size > size - p) return "free space runs past the collection" + where;
      p += object_size;
    } else {
      if (object_size > size - p - object_header) return "an object runs past the collection" + where;
      p += object_header + ((object_size + 7) & ~uint64_t{7});
    }
  }
  return std::nullopt;
}

// The collection signature with its version (1, the only one) and the three
// reserved zero bytes: eight fixed bytes that data does not hold by chance.
constexpr std::string_view kSignature("GCOL\x01\0\0\0", 8);

}  // namespace

std::optional<std::string> global_heap_problem(const std::string& path, std::vector<ByteRange> values) {
  const kxbase::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.ok()) return std::nullopt;
  const int fd = file.get();
  struct stat st {};
  unsigned char super[16] = {};
  if (::fstat(fd, &st) != 0 || !kxbase::pread_all(fd, super, sizeof super, 0) ||
      std::memcmp(super, "\x89HDF\r\n\x1a\n", 8) != 0)
    return std::nullopt;
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);
  // Superblock versions 0 and 1 keep the size of lengths at byte 14, later
  // versions at byte 10.
  const int length_size = super[8] <= 1 ? super[14] : super[10];
  if (length_size != 2 && length_size != 4 && length_size != 8) return std::nullopt;  // the library refuses it

  // The ranges to search: the file less the known values.
  std::sort(values.begin(), values.end());
  std::vector<ByteRange> search;
  uint64_t from = 0;
  for (const auto& [b, e] : values) {
    const uint64_t end = std::min(e, file_size);
    if (b > from) search.emplace_back(from, std::min(b, file_size));
    from = std::max(from, end);
  }
  if (from < file_size) search.emplace_back(from, file_size);
  // Pieces of at most 4 MiB, each read with the few bytes after it so that
  // a signature across the boundary is found.
  constexpr uint64_t kPiece = uint64_t{4} << 20;
  std::vector<ByteRange> pieces;
  for (const auto& [b, e] : search)
    for (uint64_t at = b; at < e; at += kPiece) pieces.emplace_back(at, std::min(e, at + kPiece));

  std::mutex mu;
  std::vector<uint64_t> found;
  kxbase::global_pool().parallel_for(pieces.size(), [&](size_t i) {
    const auto [b, e] = pieces[i];
    const uint64_t n = std::min(file_size - b, e - b + kSignature.size() - 1);
    std::string buf(static_cast<size_t>(n), '\0');
    if (!kxbase::pread_all(fd, buf.data(), n, b)) return;
    std::vector<uint64_t> here;
    for (size_t at = buf.find(kSignature); at != std::string::npos && b + at < e; at = buf.find(kSignature, at + 1))
      here.push_back(b + at);
    if (here.empty()) return;
    std::lock_guard<std::mutex> lock(mu);
    found.insert(found.end(), here.begin(), here.end());
  });
  std::sort(found.begin(), found.end());
  std::optional<std::string> problem;
  for (const uint64_t at : found) {
    if (auto p = collection_problem(fd, file_size, at, length_size)) {
      problem = "damaged HDF5 global heap collection at byte " + std::to_string(at) + ": " + *p;
      break;
    }
  }
  return problem;
}

}  // namespace gorvex::drivers::netcdf
