#include "raster_lib/formats/esri_binary/esri_binary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "base/atomic_file.h"
#include "base/dataset_lock.h"
#include "base/byte_order.h"
#include "base/fd.h"
#include "base/number_format.h"
#include "base/utf8.h"
#include "raster_lib/formats/esri_binary/grid_tiles.h"
#include "raster_lib/io_utils.h"

namespace kxraster::formats::esri_binary {
namespace {

using kxbase::Err;
using kxbase::IoError;
using kxbase::load_be;

constexpr char kGridMagic[8] = {'G', 'R', 'I', 'D', '1', '.', '2', '\0'};
// hdr.adf fields of the grid layout.
constexpr size_t kHdrSize = 308;
constexpr size_t kHdrCellType = 16, kHdrCompressed = 20, kHdrPixelSize = 256, kHdrRef = 272;
constexpr size_t kHdrTilesPerRow = 288, kHdrTilesPerColumn = 292, kHdrTileCols = 296, kHdrTileRows = 304;
constexpr int32_t kIntCover = 1, kFloatCover = 2;
// The tile shape every writer of the format uses.
constexpr int32_t kTileCols = 256, kTileRows = 4;
// Tile data and tile index files open with a 100-byte header like a
// shapefile's: a file code, and at byte 24 the file length in 16-bit words.
constexpr size_t kFileHeader = 100, kFileLengthAt = 24;
constexpr unsigned char kDataMagic[8] = {0x00, 0x00, 0x27, 0x0A, 0xFF, 0xFF, 0xFB, 0xF8};
constexpr unsigned char kIndexMagic[8] = {0x00, 0x00, 0x27, 0x0A, 0xFF, 0xFF, 0xFC, 0x14};
// Cells a reader may allocate per byte of tile index and data: a constant
// tile of 1024 cells costs 16 bytes, so real grids stay far below this.
constexpr uint64_t kCellsPerFileByte = 256;
constexpr uint64_t kCellsFree = uint64_t(1) << 24;

// Earlier versions wrote a layout of their own: hdr.adf of 50 bytes and one
// untiled block of big-endian floats. Such grids are still read.
constexpr size_t kLegacyHdrSize = 50;
constexpr size_t kReadBuffer = 524288;
constexpr double kLegacyNoDataPattern = 1.1754939304327482e-38;  // the float with bits 0x007FFFFD

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string strip_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// A member of the grid's folder opened for reading: regular files only, and
// without blocking, so that a FIFO or a link to a device in the folder is an
// error at once rather than a hang or an endless read.
RasterResult<int> open_member(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err(RasterError(IoError::last_os_error()));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return Err(RasterError(IoError::from_errno(code)));
  }
  if (S_ISREG(st.st_mode)) return fd;
  ::close(fd);
  if (S_ISDIR(st.st_mode)) return Err(RasterError(IoError::from_errno(EISDIR)));
  return Err(RasterError(IoError(kxbase::IoErrorKind::InvalidInput, path + " is not a regular file")));
}

RasterResult<std::string> read_all(const std::string& path) {
  KX_ASSIGN_OR_RETURN(const int fd, open_member(path));
  const kxbase::Fd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(RasterError(IoError::last_os_error()));
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(RasterError(IoError::last_os_error()));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

template <class T>
T be(const std::string& b, size_t at) {
  return load_be<T>(b.data() + at);
}

template <class T>
void put_be(std::string& out, T v) {
  unsigned char raw[sizeof(T)];
  std::memcpy(raw, &v, sizeof(T));
  for (size_t i = sizeof(T); i-- > 0;) out.push_back(static_cast<char>(raw[i]));
}

template <class T>
void set_be(std::string& out, size_t at, T v) {
  unsigned char raw[sizeof(T)];
  std::memcpy(raw, &v, sizeof(T));
  for (size_t i = 0; i < sizeof(T); ++i) out[at + i] = static_cast<char>(raw[sizeof(T) - 1 - i]);
}

RasterResult<void> write_member(const std::string& path, std::string_view bytes) {
  auto w = kxbase::write_file_atomic(path, bytes);
  if (!w.ok()) return Err(RasterError(std::move(w).error()));
  return {};
}

CrsInfo read_prj(const std::string& dir) {
  CrsInfo crs;
  if (auto prj = read_all(dir + "/prj.adf"); prj.ok() && kxbase::is_valid_utf8(*prj)) {
    const std::string_view t = io_utils::trim(*prj);
    if (!t.empty()) crs.wkt = std::string(t);
  }
  return crs;
}

RasterResult<Raster> read_legacy(const std::string& dir, const std::string& hdr) {
  if (hdr.size() < kLegacyHdrSize)
    return Err(RasterError::corrupt_data("hdr.adf too short (" + std::to_string(hdr.size()) + " bytes)"));
  const int32_t cols = be<int32_t>(hdr, 16), rows = be<int32_t>(hdr, 20);
  const double nodata = hdr[48] != 0 ? be<double>(hdr, 40) : -9999.0;

  auto bnd = read_all(dir + "/dblbnd.adf");
  if (!bnd.ok()) return Err(std::move(bnd).error());
  if (bnd->size() < 32) return Err(RasterError::corrupt_data("dblbnd.adf too short (" + std::to_string(bnd->size()) + " bytes)"));
  const double x0 = be<double>(*bnd, 0), y0 = be<double>(*bnd, 8), x1 = be<double>(*bnd, 16), y1 = be<double>(*bnd, 24);

  // Counts are checked before the data file decides how much to read.
  if (cols <= 0 || rows <= 0) return Err(RasterError::invalid_dimensions(uint64_t(uint32_t(cols)), uint64_t(uint32_t(rows))));

  const std::string data_path = dir + "/w001001.adf";
  KX_ASSIGN_OR_RETURN(const int data_fd, open_member(data_path));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(::fdopen(data_fd, "rb"), &std::fclose);
  if (!f) {
    ::close(data_fd);
    return Err(RasterError(IoError::last_os_error()));
  }
  struct stat ds{};
  if (::fstat(fileno(f.get()), &ds) != 0) return Err(RasterError(IoError::last_os_error()));
  const uint64_t size = uint64_t(ds.st_size), n = uint64_t(cols) * uint64_t(rows), expected = n * 4;
  if (size < expected)
    return Err(RasterError::corrupt_data("tile data file " + data_path + " is " + std::to_string(size) +
                                         " bytes; expected at least " + std::to_string(expected)));
  const uint64_t extra = size - expected;
  const uint64_t offset = extra == 0 ? 0 : extra == 8 ? 8 : extra >= 28 ? 28 : extra;
  if (std::fseek(f.get(), long(offset), SEEK_SET) != 0) return Err(RasterError(IoError::last_os_error()));
  std::setvbuf(f.get(), nullptr, _IOFBF, kReadBuffer);
  std::vector<double> values(static_cast<size_t>(n));
  std::vector<unsigned char> chunk(kReadBuffer);
  for (size_t done = 0; done < n;) {
    const size_t want = std::min<size_t>(kReadBuffer / 4, n - done);
    if (std::fread(chunk.data(), 4, want, f.get()) != want) {
      if (std::ferror(f.get())) return Err(RasterError(IoError::last_os_error()));
      return Err(RasterError(IoError(kxbase::IoErrorKind::UnexpectedEof, "failed to fill whole buffer")));
    }
    for (size_t i = 0; i < want; ++i) {
      const float v = load_be<float>(chunk.data() + 4 * i);
      values[done + i] = std::fabs(double(v) - kLegacyNoDataPattern) < 1e-40 ? nodata : double(v);
    }
    done += want;
  }
  RasterConfig config{.cols = size_t(cols), .rows = size_t(rows), .bands = 1, .x_min = x0, .y_min = y0,
                      .cell_size = (x1 - x0) / cols, .cell_size_y = (y1 - y0) / rows, .nodata = nodata,
                      .data_type = DataType::F32, .crs = read_prj(dir), .metadata = {}};
  return Raster::from_data(std::move(config), std::move(values));
}

// A cell count from an extent and a cell size, which must come out whole.
std::optional<int64_t> cell_count(double extent, double cell) {
  if (!(cell > 0) || !std::isfinite(extent) || !std::isfinite(cell)) return std::nullopt;
  const double n = std::round(extent / cell);
  if (!(n >= 1) || n > 2147483647.0) return std::nullopt;
  return static_cast<int64_t>(n);
}

template <class T>
RasterResult<void> place_tiles(const std::string& index, const std::string& data, int64_t tiles_per_row,
                               int64_t tile_cols, int64_t tile_rows, int64_t cols, int64_t rows,
                               std::vector<double>& values,
                               RasterResult<void> (*decode)(std::string_view, std::span<T>)) {
  const size_t entries = (index.size() - kFileHeader) / 8;
  std::vector<T> cells(static_cast<size_t>(tile_cols * tile_rows));
  for (size_t t = 0; t < entries; ++t) {
    const int64_t tile_row = int64_t(t) / tiles_per_row, tile_col = int64_t(t) % tiles_per_row;
    if (tile_row * tile_rows >= rows) break;
    if (tile_col * tile_cols >= cols) continue;
    const int64_t words = be<int32_t>(index, kFileHeader + 8 * t + 4);
    if (words == 0) continue;  // a tile without data: every cell missing
    const int64_t at = int64_t(be<int32_t>(index, kFileHeader + 8 * t)) * 2;
    if (at < int64_t(kFileHeader) || at + 2 > int64_t(data.size()))
      return Err(RasterError::corrupt_data("tile " + std::to_string(t) + " starts at byte " + std::to_string(at) +
                                           ", outside w001001.adf (" + std::to_string(data.size()) + " bytes)"));
    const size_t length = size_t(be<uint16_t>(data, size_t(at))) * 2;
    if (size_t(at) + 2 + length > data.size())
      return Err(RasterError::corrupt_data("tile " + std::to_string(t) + " runs past the end of w001001.adf"));
    KX_RETURN_IF_ERROR(decode(std::string_view(data).substr(size_t(at) + 2, length), cells));
    const int64_t row0 = tile_row * tile_rows, col0 = tile_col * tile_cols;
    const int64_t last_row = std::min(rows, row0 + tile_rows), last_col = std::min(cols, col0 + tile_cols);
    for (int64_t r = row0; r < last_row; ++r)
      for (int64_t c = col0; c < last_col; ++c)
        values[size_t(r * cols + c)] = double(cells[size_t((r - row0) * tile_cols + (c - col0))]);
  }
  return {};
}

RasterResult<Raster> read_grid(const std::string& dir, const std::string& hdr) {
  if (hdr.size() < kHdrSize)
    return Err(RasterError::corrupt_data("hdr.adf too short (" + std::to_string(hdr.size()) + " bytes)"));
  const int32_t cell_type = be<int32_t>(hdr, kHdrCellType);
  if (cell_type != kIntCover && cell_type != kFloatCover)
    return Err(RasterError::corrupt_data("hdr.adf cell type " + std::to_string(cell_type) + " is neither 1 (integer) nor 2 (float)"));
  const double cell_x = be<double>(hdr, kHdrPixelSize), cell_y = be<double>(hdr, kHdrPixelSize + 8);
  const int64_t tiles_per_row = be<int32_t>(hdr, kHdrTilesPerRow);
  const int64_t tile_cols = be<int32_t>(hdr, kHdrTileCols), tile_rows = be<int32_t>(hdr, kHdrTileRows);
  if (tiles_per_row <= 0 || tile_cols <= 0 || tile_rows <= 0 || tile_cols * tile_rows > (int64_t(1) << 20))
    return Err(RasterError::corrupt_data("hdr.adf tile layout of " + std::to_string(tiles_per_row) +
                                         " tiles per row of " + std::to_string(tile_cols) + "×" +
                                         std::to_string(tile_rows) + " cells is not usable"));

  auto bnd = read_all(dir + "/dblbnd.adf");
  if (!bnd.ok()) return Err(std::move(bnd).error());
  if (bnd->size() < 32) return Err(RasterError::corrupt_data("dblbnd.adf too short (" + std::to_string(bnd->size()) + " bytes)"));
  const double x0 = be<double>(*bnd, 0), y0 = be<double>(*bnd, 8), x1 = be<double>(*bnd, 16), y1 = be<double>(*bnd, 24);
  const auto cols = cell_count(x1 - x0, cell_x), rows = cell_count(y1 - y0, cell_y);
  if (!cols || !rows)
    return Err(RasterError::corrupt_data("dblbnd.adf bounds and hdr.adf cell size give no whole grid"));
  if (*cols > tiles_per_row * tile_cols)
    return Err(RasterError::corrupt_data(std::to_string(*cols) + " columns do not fit in " +
                                         std::to_string(tiles_per_row) + " tiles per row"));

  auto index = read_all(dir + "/w001001x.adf");
  if (!index.ok()) return Err(std::move(index).error());
  if (index->size() < kFileHeader)
    return Err(RasterError::corrupt_data("w001001x.adf too short (" + std::to_string(index->size()) + " bytes)"));
  auto data = read_all(dir + "/w001001.adf");
  if (!data.ok()) return Err(std::move(data).error());
  // Constant tiles let a small file describe a large grid; the size claimed
  // is held to what the files could plausibly describe before allocating.
  const uint64_t n = uint64_t(*cols) * uint64_t(*rows);
  if (n > kCellsFree + kCellsPerFileByte * (index->size() + data->size()))
    return Err(RasterError::corrupt_data("a grid of " + std::to_string(*cols) + "×" + std::to_string(*rows) +
                                         " cells is larger than its tile files can describe"));

  const bool integer = cell_type == kIntCover;
  const double nodata = integer ? double(grid_tiles::kIntNoData) : double(grid_tiles::kFloatNoData);
  std::vector<double> values(size_t(n), nodata);
  if (integer)
    KX_RETURN_IF_ERROR(place_tiles<int32_t>(*index, *data, tiles_per_row, tile_cols, tile_rows, *cols, *rows, values,
                                            &grid_tiles::decode_int));
  else
    KX_RETURN_IF_ERROR(place_tiles<float>(*index, *data, tiles_per_row, tile_cols, tile_rows, *cols, *rows, values,
                                          &grid_tiles::decode_float));
  // The grid hangs from its north-west corner, as other readers place it.
  RasterConfig config{.cols = size_t(*cols), .rows = size_t(*rows), .bands = 1, .x_min = x0,
                      .y_min = y1 - double(*rows) * cell_y, .cell_size = cell_x, .cell_size_y = cell_y,
                      .nodata = nodata, .data_type = integer ? DataType::I32 : DataType::F32,
                      .crs = read_prj(dir), .metadata = {}};
  return Raster::from_data(std::move(config), std::move(values));
}

// The cells of one tile from the raster, missing cells and the tile's part
// outside the raster as the format's marker.
struct TileCells {
  const Raster& raster;
  bool has_nodata = !std::isnan(raster.nodata);

  bool missing(double v) const { return std::isnan(v) || (has_nodata && v == raster.nodata); }

  RasterResult<void> int_tile(size_t row0, size_t col0, std::vector<int32_t>& out) const {
    std::fill(out.begin(), out.end(), grid_tiles::kIntNoData);
    const size_t last_row = std::min(raster.rows, row0 + kTileRows), last_col = std::min(raster.cols, col0 + kTileCols);
    for (size_t r = row0; r < last_row; ++r)
      for (size_t c = col0; c < last_col; ++c) {
        const double v = raster.data.get_f64(r * raster.cols + c);
        if (missing(v)) continue;
        // The smallest two values are the marker and a value other readers
        // take as a marker too.
        if (v < -2147483646.0 || v > 2147483647.0)
          return Err(RasterError::unsupported_data_type(
              "Esri Binary Grid integer cells hold -2147483646 to 2147483647, not " + io_utils::format_float(v, 0)));
        out[(r - row0) * kTileCols + (c - col0)] = static_cast<int32_t>(v);
      }
    return {};
  }

  // Float cells are float32: a value it cannot hold exactly, or the marker
  // itself (which every reader takes for a missing cell), is refused rather
  // than stored as another value.
  RasterResult<void> float_tile(size_t row0, size_t col0, std::vector<float>& out) const {
    std::fill(out.begin(), out.end(), grid_tiles::kFloatNoData);
    const size_t last_row = std::min(raster.rows, row0 + kTileRows), last_col = std::min(raster.cols, col0 + kTileCols);
    for (size_t r = row0; r < last_row; ++r)
      for (size_t c = col0; c < last_col; ++c) {
        const double v = raster.data.get_f64(r * raster.cols + c);
        if (missing(v)) continue;
        const float f = static_cast<float>(v);
        if (static_cast<double>(f) != v || f == grid_tiles::kFloatNoData)
          return Err(RasterError::unsupported_data_type(
              "Esri Binary Grid float cells hold float32 values above " +
              kxbase::format_shortest_debug(grid_tiles::kFloatNoData) + ", not " + kxbase::format_shortest_debug(v) +
              " (row " + std::to_string(r) + ", column " + std::to_string(c) + ")"));
        out[(r - row0) * kTileCols + (c - col0)] = f;
      }
    return {};
  }
};

std::string file_header(const unsigned char (&magic)[8]) {
  std::string out(reinterpret_cast<const char*>(magic), 8);
  out.resize(kFileHeader, '\0');
  return out;
}

}  // namespace

RasterResult<Raster> read(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0)
    return Err(RasterError(IoError(kxbase::IoErrorKind::NotFound, "grid directory not found: " + path)));
  const std::string dir = S_ISDIR(st.st_mode) ? strip_slashes(path) : S_ISREG(st.st_mode) ? parent_of(path) : path;

  // A writer replaces the grid's files one rename after another under an
  // exclusive lock on the grid's folder, or on the folder above it (by the
  // name it was given): every member is read under a shared lock on both, so
  // that all are of one version.
  auto above = kxbase::DatasetLock::acquire_folder_shared(dir);
  if (!above.ok()) return Err(RasterError(std::move(above).error()));
  auto grid = kxbase::DatasetLock::acquire_folder_shared(dir + "/hdr.adf");
  if (!grid.ok()) return Err(RasterError(std::move(grid).error()));

  auto hdr = read_all(dir + "/hdr.adf");
  if (!hdr.ok()) return Err(std::move(hdr).error());
  if (hdr->compare(0, 8, kGridMagic, 8) == 0) return read_grid(dir, *hdr);
  return read_legacy(dir, *hdr);
}

RasterResult<void> write(const Raster& raster, const std::string& path) {
  if (raster.bands != 1)
    return Err(RasterError::unsupported_data_type("Esri Binary Grid writer currently supports single-band rasters only"));
  if (raster.cols == 0 || raster.rows == 0 || raster.cols > 2147483647u || raster.rows > 2147483647u)
    return Err(RasterError::invalid_dimensions(raster.cols, raster.rows));
  const bool integer = raster.data_type.is_integer();
  const size_t tiles_per_row = (raster.cols + kTileCols - 1) / kTileCols;
  const size_t tiles_per_column = (raster.rows + kTileRows - 1) / kTileRows;

  // Every file is built before the first is written, so a refused cell or
  // an oversized grid leaves the directory as it was.
  std::string data = file_header(kDataMagic), index = file_header(kIndexMagic);
  const TileCells source{raster};
  std::vector<int32_t> int_cells(integer ? kTileCols * kTileRows : 0);
  std::vector<float> float_cells(integer ? 0 : kTileCols * kTileRows);
  for (size_t tr = 0; tr < tiles_per_column; ++tr)
    for (size_t tc = 0; tc < tiles_per_row; ++tc) {
      std::string body;
      if (integer) {
        KX_RETURN_IF_ERROR(source.int_tile(tr * kTileRows, tc * kTileCols, int_cells));
        body = grid_tiles::encode_int(int_cells);
      } else {
        KX_RETURN_IF_ERROR(source.float_tile(tr * kTileRows, tc * kTileCols, float_cells));
        body = grid_tiles::encode_float(float_cells);
      }
      // Offsets and lengths count 16-bit words in signed 32-bit fields.
      if ((data.size() + 2 + body.size()) / 2 > 2147483647u)
        return Err(RasterError::other("Esri Binary Grid tile data would pass the format's 4 GiB limit"));
      put_be<int32_t>(index, int32_t(data.size() / 2));
      put_be<int32_t>(index, int32_t(body.size() / 2));
      put_be<uint16_t>(data, uint16_t(body.size() / 2));
      data += body;
    }
  set_be<int32_t>(data, kFileLengthAt, int32_t(data.size() / 2));
  set_be<int32_t>(index, kFileLengthAt, int32_t(index.size() / 2));

  std::string hdr(kHdrSize, '\0');
  std::memcpy(hdr.data(), kGridMagic, 8);
  set_be<int32_t>(hdr, kHdrCellType, integer ? kIntCover : kFloatCover);
  set_be<int32_t>(hdr, kHdrCompressed, 0);
  set_be<double>(hdr, kHdrPixelSize, raster.cell_size_x);
  set_be<double>(hdr, kHdrPixelSize + 8, raster.cell_size_y);
  set_be<double>(hdr, kHdrRef, raster.x_min);
  set_be<double>(hdr, kHdrRef + 8, raster.y_max());
  set_be<int32_t>(hdr, kHdrTilesPerRow, int32_t(tiles_per_row));
  set_be<int32_t>(hdr, kHdrTilesPerColumn, int32_t(std::min<size_t>(tiles_per_column, 2147483647u)));
  set_be<int32_t>(hdr, kHdrTileCols, kTileCols);
  set_be<int32_t>(hdr, kHdrTileCols + 4, 1);
  set_be<int32_t>(hdr, kHdrTileRows, kTileRows);

  std::string bnd;
  for (double v : {raster.x_min, raster.y_min, raster.x_max(), raster.y_max()}) put_be<double>(bnd, v);

  // Other readers choose the cell type an integer grid is read as from
  // these minimum and maximum values.
  const RasterStatistics s = raster.statistics_for_index_range_with_mode(0, raster.band_len(), kStatsFast);
  std::string sta;
  for (double v : {s.min, s.max, s.mean, s.std_dev}) put_be<double>(sta, std::isfinite(v) ? v : 0.0);

  const bool adf = path.size() >= 4 && path.compare(path.size() - 4, 4, ".adf") == 0;
  const std::string dir = adf ? parent_of(path) : strip_slashes(path);
  // A member this user may not write is refused before any is replaced:
  // the grid is never left half new.
  for (const char* name : {"w001001.adf", "w001001x.adf", "dblbnd.adf", "sta.adf", "prj.adf", "hdr.adf"})
    if (auto allowed = kxbase::check_replaceable(dir + "/" + name); !allowed.ok())
      return Err(RasterError(std::move(allowed).error()));
  // The folders made here go again when the write fails: a failed first
  // write leaves nothing behind.
  std::vector<std::string> made;
  for (std::string d = dir; !d.empty() && d != "." && d != "/";) {
    struct stat existing {};
    if (::stat(d.c_str(), &existing) == 0) break;
    made.push_back(d);
    const std::string up = parent_of(d);
    if (up == d) break;
    d = up;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    for (const std::string& d : made) ::rmdir(d.c_str());  // those made before the one that failed
    return Err(RasterError(kxbase::write_failure(dir, ec.value())));
  }
  const auto members = [&]() -> RasterResult<void> {
    // hdr.adf last: the grid is taken for one only once its tiles are there.
    for (const auto& [name, bytes] : {std::pair<const char*, const std::string*>{"w001001.adf", &data},
                                      {"w001001x.adf", &index}, {"dblbnd.adf", &bnd}, {"sta.adf", &sta}})
      KX_RETURN_IF_ERROR(write_member(dir + "/" + name, *bytes));
    const std::string prj = dir + "/prj.adf";
    if (raster.crs.wkt) {
      KX_RETURN_IF_ERROR(write_member(prj, *raster.crs.wkt));
    } else if (std::remove(prj.c_str()) != 0 && errno != ENOENT) {
      // A grid without CRS must not keep the one of the grid it replaces.
      return Err(RasterError(kxbase::write_failure(prj, errno)));
    }
    return write_member(dir + "/hdr.adf", hdr);
  };
  RasterResult<void> written = members();
  if (!written.ok() && !made.empty()) {
    for (const char* name : {"w001001.adf", "w001001x.adf", "dblbnd.adf", "sta.adf", "prj.adf", "hdr.adf"})
      std::remove((dir + "/" + name).c_str());
    for (const std::string& d : made) ::rmdir(d.c_str());  // deepest first; only when empty
  }
  return written;
}

}  // namespace kxraster::formats::esri_binary
