#include "core/drivers/netcdf/chunked_read.h"

#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "core/drivers/netcdf/hdf5_objects.h"
#include "core/drivers/netcdf/library_guard.h"
#include "support/temp_dir.h"

namespace gorvex::drivers::netcdf {
namespace {

// One netCDF-4 variable written by libnetcdf: its shape, chunking, filters,
// byte order, fill value, and which leading rows are written at all.
struct Case {
  const char* name;
  nc_type type;
  std::vector<size_t> shape;
  std::vector<size_t> chunk;
  bool shuffle = false;
  int deflate = 0;
  bool fletcher = false;
  bool big_endian = false;
  std::optional<double> fill;  // none: the netCDF default
  size_t written_rows = ~size_t{0};  // of the first dimension
};

size_t width_of(nc_type t) {
  switch (t) {
    case NC_SHORT: case NC_USHORT: return 2;
    case NC_INT: case NC_UINT: case NC_FLOAT: return 4;
    case NC_DOUBLE: case NC_INT64: case NC_UINT64: return 8;
    default: return 1;
  }
}

#define NC_OK(call) ASSERT_EQ((call), NC_NOERR) << nc_strerror(call)

void write_case(const std::string& path, const Case& c) {
  LibraryLock lock;
  int ncid = -1, var = -1;
  NC_OK(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid));
  std::vector<int> dims;
  for (size_t k = 0; k < c.shape.size(); ++k) {
    int d = -1;
    NC_OK(nc_def_dim(ncid, ("d" + std::to_string(k)).c_str(), c.shape[k], &d));
    dims.push_back(d);
  }
  NC_OK(nc_def_var(ncid, "v", c.type, static_cast<int>(dims.size()), dims.data(), &var));
  NC_OK(nc_def_var_chunking(ncid, var, NC_CHUNKED, c.chunk.data()));
  if (c.shuffle || c.deflate) NC_OK(nc_def_var_deflate(ncid, var, c.shuffle, c.deflate > 0, c.deflate));
  if (c.fletcher) NC_OK(nc_def_var_fletcher32(ncid, var, NC_FLETCHER32));
  if (c.big_endian) NC_OK(nc_def_var_endian(ncid, var, NC_ENDIAN_BIG));
  if (c.fill) {
    std::vector<unsigned char> fill(width_of(c.type));
    if (c.type == NC_FLOAT) {
      const float f = static_cast<float>(*c.fill);
      std::memcpy(fill.data(), &f, 4);
    } else if (c.type == NC_DOUBLE) {
      std::memcpy(fill.data(), &*c.fill, 8);
    } else {
      const int64_t i = static_cast<int64_t>(*c.fill);
      std::memcpy(fill.data(), &i, fill.size());  // little-endian host
    }
    NC_OK(nc_def_var_fill(ncid, var, NC_FILL, fill.data()));
  }
  NC_OK(nc_enddef(ncid));
  size_t per_row = width_of(c.type);
  for (size_t k = 1; k < c.shape.size(); ++k) per_row *= c.shape[k];
  const size_t rows = std::min(c.written_rows, c.shape[0]);
  // Bytes with runs and repeats, so that deflate and shuffle both matter.
  std::vector<unsigned char> values(rows * per_row);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<unsigned char>((i / 3) * 7 + (i % 5 == 0 ? i : 0));
  if (rows > 0) {
    std::vector<size_t> start(c.shape.size(), 0), count = c.shape;
    count[0] = rows;
    NC_OK(nc_put_vara(ncid, var, start.data(), count.data(), values.data()));
  }
  NC_OK(nc_close(ncid));
}

// The values as libnetcdf reads them, bytes in native order.
std::vector<unsigned char> library_read(const std::string& path, size_t bytes) {
  LibraryLock lock;
  std::vector<unsigned char> out(bytes, 0);
  int ncid = -1, var = -1;
  EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
  EXPECT_EQ(nc_inq_varid(ncid, "v", &var), NC_NOERR);
  EXPECT_EQ(nc_get_var(ncid, var, out.data()), NC_NOERR);
  nc_close(ncid);
  return out;
}

uint64_t file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

TEST(NetcdfChunkedRead, EqualsTheLibraryOverShapesFiltersAndFills) {
  const std::vector<Case> cases = {
      {"edge chunks both ways", NC_FLOAT, {37, 53}, {16, 16}},
      {"one chunk", NC_SHORT, {5, 7}, {5, 7}},
      {"whole rows (one run per chunk)", NC_INT, {37, 53}, {8, 53}},
      {"three dimensions, partial planes", NC_DOUBLE, {3, 37, 53}, {2, 16, 53}},
      {"one dimension per chunk", NC_UBYTE, {9, 11, 13}, {1, 1, 13}},
      {"more rows per chunk than one vectored read takes", NC_SHORT, {2100, 7}, {2048, 4}},
      {"deflate", NC_FLOAT, {37, 53}, {16, 16}, false, 4},
      {"shuffle and deflate, 2-byte", NC_USHORT, {37, 53}, {16, 20}, true, 6},
      {"shuffle and deflate, 8-byte", NC_INT64, {37, 53}, {16, 20}, true, 1},
      {"shuffle alone", NC_FLOAT, {37, 53}, {19, 21}, true, 0},
      {"fletcher32", NC_SHORT, {37, 53}, {16, 16}, false, 0, true},
      {"shuffle, deflate and fletcher32, odd bytes", NC_BYTE, {37, 53}, {13, 17}, true, 3, true},
      {"big-endian deflate", NC_DOUBLE, {37, 53}, {16, 16}, true, 2, false, true},
      {"big-endian unfiltered edges", NC_INT, {37, 53}, {16, 53}, false, 0, false, true},
      {"chunks never written: user fill", NC_FLOAT, {37, 53}, {8, 16}, false, 2, false, false, -9.5, 10},
      {"chunks never written: big-endian fill", NC_INT, {37, 53}, {8, 16}, true, 2, false, true, -7, 9},
      {"chunks never written: default fill", NC_SHORT, {37, 53}, {8, 16}, false, 0, false, false, std::nullopt, 17},
      {"nothing written", NC_DOUBLE, {20, 30}, {7, 7}, false, 1, false, false, 3.25, 0},
  };
  gorvex_test::TempDir dir("nc-chunked");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/v.nc";
    ASSERT_NO_FATAL_FAILURE(write_case(path, c));
    const auto objects = hdf5_objects(path);
    const auto it = objects.find("v");
    ASSERT_NE(it, objects.end());
    ASSERT_TRUE(it->second.chunked) << "not described as chunked";
    ChunkedData data = *it->second.chunked;
    ASSERT_TRUE(data.chunks);
    size_t bytes = width_of(c.type);
    for (const size_t s : c.shape) bytes *= s;
    const std::vector<unsigned char> want = library_read(path, bytes);

    // The listed chunks read with positional reads...
    std::vector<unsigned char> got(bytes, 0);
    auto r = read_chunked(path, file_size(path), data, got.data());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(got, want);
    // ...and the same chunks fetched through the library.
    data.chunks.reset();
    std::fill(got.begin(), got.end(), 0);
    r = read_chunked(path, file_size(path), data, got.data());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(got, want);
  }
}

TEST(NetcdfChunkedRead, DamagedOrUnhandledChunksAreLeftToTheLibrary) {
  gorvex_test::TempDir dir("nc-chunked");
  const std::string path = dir.path() + "/v.nc";
  Case c{"", NC_FLOAT, {37, 53}, {16, 16}, true, 4, true};
  ASSERT_NO_FATAL_FAILURE(write_case(path, c));
  const ChunkedData data = *hdf5_objects(path).at("v").chunked;
  std::vector<unsigned char> got(37 * 53 * 4);

  // One byte of the last chunk changed: its checksum no longer holds.
  const StoredChunk& last = data.chunks->back();
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  bytes[last.address + last.size / 2] ^= 0x20;
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_FALSE(read_chunked(path, file_size(path), data, got.data()).ok());

  // A chunk said to run past the end of the file, or stored twice.
  ChunkedData past = data;
  past.chunks->back().size = file_size(path);
  EXPECT_FALSE(read_chunked(path, file_size(path), past, got.data()).ok());
  ChunkedData twice = data;
  twice.chunks->push_back(twice.chunks->front());
  EXPECT_FALSE(read_chunked(path, file_size(path), twice, got.data()).ok());
  // A chunk shape far larger than the variable (its buffers would be
  // allocated on every thread).
  ChunkedData huge = data;
  huge.chunk = {uint64_t{1} << 14, uint64_t{1} << 14};
  EXPECT_FALSE(read_chunked(path, file_size(path), huge, got.data()).ok());
  // Chunks missing where no fill value says what they hold.
  ChunkedData unfilled = data;
  unfilled.chunks->pop_back();
  unfilled.fill.clear();
  EXPECT_FALSE(read_chunked(path, file_size(path), unfilled, got.data()).ok());
}

TEST(NetcdfChunkedRead, UnfilterUndoesShuffleOfEveryWidthWithTails) {
  for (const int width : {1, 2, 4, 8}) {
    for (const size_t values : {size_t{1}, size_t{15}, size_t{16}, size_t{33}}) {
      ChunkedData data;
      data.width = width;
      data.chunk = {values};
      data.filters = {ChunkFilter::Shuffle};
      std::vector<unsigned char> want(values * static_cast<size_t>(width));
      std::iota(want.begin(), want.end(), 1);
      std::vector<unsigned char> shuffled(want.size());
      for (size_t i = 0; i < values; ++i)
        for (int b = 0; b < width; ++b) shuffled[static_cast<size_t>(b) * values + i] = want[i * width + b];
      std::vector<unsigned char> got(want.size(), 0);
      ASSERT_TRUE(unfilter_chunk(data, 0, shuffled, got.data()));
      EXPECT_EQ(got, want) << "width " << width << ", " << values << " values";
      // A filter marked as skipped leaves the bytes as stored.
      ASSERT_TRUE(unfilter_chunk(data, 1, shuffled, got.data()));
      EXPECT_EQ(got, shuffled);
    }
  }
}

TEST(NetcdfChunkedRead, Fletcher32OfKnownInputs) {
  // Sums over big-endian 16-bit words, an odd last byte as a high byte,
  // carries folded back in (HDF5's own checksums are checked by the table
  // test above, whose fletcher32 chunks would not decode otherwise).
  const unsigned char ab[] = {'a', 'b'};
  EXPECT_EQ(fletcher32({ab, 2}), 0x61626162u);
  const unsigned char abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(fletcher32({abc, 3}), 0x25C5C462u);
  EXPECT_EQ(fletcher32({}), 0u);
}

}  // namespace
}  // namespace gorvex::drivers::netcdf
