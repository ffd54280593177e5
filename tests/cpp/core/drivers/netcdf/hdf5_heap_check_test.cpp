#include "core/drivers/netcdf/hdf5_heap_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace gorvex::drivers::netcdf {
namespace {

void put_le(std::string& b, size_t at, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// A superblock (version 0, 8-byte lengths) followed by zeros.
std::string hdf5_bytes(size_t size) {
  std::string b(size, '\0');
  std::memcpy(b.data(), "\x89HDF\r\n\x1a\n", 8);
  b[13] = 8;  // size of offsets
  b[14] = 8;  // size of lengths
  return b;
}

// A 4096-byte collection at `at`: two objects of 8 and 13 bytes, then free
// space to the end.
void put_collection(std::string& b, size_t at) {
  std::memcpy(b.data() + at, "GCOL\x01\0\0\0", 8);
  put_le(b, at + 8, 4096, 8);
  size_t p = at + 16;
  for (const auto& [index, size] : {std::pair{1, 8}, std::pair{2, 13}}) {
    put_le(b, p, index, 2);
    put_le(b, p + 8, size, 8);
    p += 16 + ((size + 7) & ~7);
  }
  put_le(b, p, 0, 2);
  put_le(b, p + 8, at + 4096 - p, 8);
}

struct Case {
  const char* name;
  size_t patch_at;  // relative to the collection; 0 for none
  uint64_t value;
  int width;
  const char* problem;  // a part of the message; null when sound
};

TEST(NetcdfGlobalHeapCheck, WalksCollectionsLikeTheLibrary) {
  gorvex_test::TempDir dir("netcdf-heap");
  const size_t at = 2000;
  // Offsets inside the collection: object 1 at 16, object 2 at 40, free space at 72.
  const Case cases[] = {
      {"sound", 0, 0, 0, nullptr},
      {"zero free space", 72 + 8, 0, 8, "free space of 0 bytes (object at byte 2072)"},
      {"free space past the end", 72 + 8, 5000, 8, "free space runs past the collection"},
      {"object past the end", 40 + 8, 4096, 8, "an object runs past the collection (object at byte 2040)"},
      {"object size overflowing", 16 + 8, ~uint64_t{0}, 8, "an object runs past the collection"},
      {"size beyond the file", 8, 1u << 30, 8, "a collection of 1073741824 bytes in a file of 8192"},
      {"size below the header", 8, 3, 8, "a collection of 3 bytes"},
      // Without the full signature (other versions, reserved bytes set) the
      // bytes are no collection: the library refuses them as one.
      {"other version", 4, 2, 1, nullptr},
      {"reserved bytes set", 6, 1, 1, nullptr},
  };
  for (const Case& c : cases) {
    std::string b = hdf5_bytes(8192);
    put_collection(b, at);
    if (c.width) put_le(b, at + c.patch_at, c.value, c.width);
    const std::string path = dir.path() + "/f.h5";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(b.data(), b.size());
    const auto problem = global_heap_problem(path, {});
    if (!c.problem) {
      EXPECT_FALSE(problem) << c.name << ": " << problem.value_or("");
    } else {
      ASSERT_TRUE(problem) << c.name;
      EXPECT_NE(problem->find("damaged HDF5 global heap collection at byte 2000: "), std::string::npos) << *problem;
      EXPECT_NE(problem->find(c.problem), std::string::npos) << c.name << ": " << *problem;
    }
  }
}

TEST(NetcdfGlobalHeapCheck, FindsSignaturesAcrossPiecesButNotInsideValues) {
  gorvex_test::TempDir dir("netcdf-heap");
  const std::string path = dir.path() + "/f.h5";
  // A damaged collection straddling the 4 MiB piece boundary.
  const size_t at = (size_t{4} << 20) - 2;
  std::string b = hdf5_bytes((size_t{4} << 20) + 8192);
  put_collection(b, at);
  put_le(b, at + 72 + 8, 0, 8);
  std::ofstream(path, std::ios::binary).write(b.data(), b.size());
  EXPECT_TRUE(global_heap_problem(path, {}));
  // Inside a dataset's values the same bytes are data.
  EXPECT_FALSE(global_heap_problem(path, {{at - 100, at + 5000}}));
  EXPECT_TRUE(global_heap_problem(path, {{0, 100}, {at + 1, at + 5000}}));

  // Files without the HDF5 signature at the start are left to the library.
  b[0] = 'X';
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(b.data(), b.size());
  EXPECT_FALSE(global_heap_problem(path, {}));
  EXPECT_FALSE(global_heap_problem(dir.path() + "/missing.h5", {}));
}

}  // namespace
}  // namespace gorvex::drivers::netcdf
