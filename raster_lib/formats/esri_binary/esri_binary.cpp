#include "raster_lib/formats/esri_binary/esri_binary.h"

#include <sys/stat.h>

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
#include "base/utf8.h"
#include "raster_lib/io_utils.h"

namespace kxraster::formats::esri_binary {
namespace {

using kxbase::Err;
using kxbase::IoError;

constexpr unsigned char kMagic[8] = {0x00, 0x00, 0x27, 0x0A, 0xFF, 0xFF, 0xFB, 0xF8};
constexpr size_t kReadBuffer = 524288;
constexpr double kNoDataPattern = 1.1754939304327482e-38;  // the float with bits 0x007FFFFD

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string strip_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

RasterResult<std::string> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err(RasterError(IoError::last_os_error()));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Err(RasterError(IoError::last_os_error()));
  return bytes;
}

template <class T>
T be(const std::string& b, size_t at) {
  unsigned char raw[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) raw[i] = static_cast<unsigned char>(b[at + sizeof(T) - 1 - i]);
  T v;
  std::memcpy(&v, raw, sizeof(T));
  return v;
}

template <class T>
void put_be(std::string& out, T v) {
  unsigned char raw[sizeof(T)];
  std::memcpy(raw, &v, sizeof(T));
  for (size_t i = sizeof(T); i-- > 0;) out.push_back(static_cast<char>(raw[i]));
}

RasterResult<void> write_member(const std::string& path, std::string_view bytes) {
  auto w = kxbase::write_file_atomic(path, bytes);
  if (!w.ok()) return Err(RasterError(std::move(w).error()));
  return {};
}

}  // namespace

RasterResult<Raster> read(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0)
    return Err(RasterError(IoError(kxbase::IoErrorKind::NotFound, "grid directory not found: " + path)));
  const std::string dir = S_ISDIR(st.st_mode) ? strip_slashes(path) : S_ISREG(st.st_mode) ? parent_of(path) : path;

  auto hdr = read_all(dir + "/hdr.adf");
  if (!hdr.ok()) return Err(std::move(hdr).error());
  if (hdr->size() < 50) return Err(RasterError::corrupt_data("hdr.adf too short (" + std::to_string(hdr->size()) + " bytes)"));
  const int32_t cols = be<int32_t>(*hdr, 16), rows = be<int32_t>(*hdr, 20);
  const double nodata = (*hdr)[48] != 0 ? be<double>(*hdr, 40) : -9999.0;

  auto bnd = read_all(dir + "/dblbnd.adf");
  if (!bnd.ok()) return Err(std::move(bnd).error());
  if (bnd->size() < 32) return Err(RasterError::corrupt_data("dblbnd.adf too short (" + std::to_string(bnd->size()) + " bytes)"));
  const double x0 = be<double>(*bnd, 0), y0 = be<double>(*bnd, 8), x1 = be<double>(*bnd, 16), y1 = be<double>(*bnd, 24);

  // Counts are checked before the data file decides how much to read.
  if (cols <= 0 || rows <= 0) return Err(RasterError::invalid_dimensions(uint64_t(uint32_t(cols)), uint64_t(uint32_t(rows))));

  CrsInfo crs;
  if (auto prj = read_all(dir + "/prj.adf"); prj.ok() && kxbase::is_valid_utf8(*prj)) {
    const std::string_view t = io_utils::trim(*prj);
    if (!t.empty()) crs.wkt = std::string(t);
  }

  const std::string data_path = dir + "/w001001.adf";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(data_path.c_str(), "rb"), &std::fclose);
  if (!f) return Err(RasterError(IoError::last_os_error()));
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
      const unsigned char* p = chunk.data() + 4 * i;
      const uint32_t bits = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
      float v;
      std::memcpy(&v, &bits, 4);
      values[done + i] = std::fabs(double(v) - kNoDataPattern) < 1e-40 ? nodata : double(v);
    }
    done += want;
  }
  RasterConfig config{.cols = size_t(cols), .rows = size_t(rows), .bands = 1, .x_min = x0, .y_min = y0,
                      .cell_size = (x1 - x0) / cols, .cell_size_y = (y1 - y0) / rows, .nodata = nodata,
                      .data_type = DataType::F32, .crs = std::move(crs), .metadata = {}};
  return Raster::from_data(std::move(config), std::move(values));
}

RasterResult<void> write(const Raster& raster, const std::string& path) {
  if (raster.bands != 1)
    return Err(RasterError::unsupported_data_type("Esri Binary Grid writer currently supports single-band rasters only"));
  const bool adf = path.size() >= 4 && path.compare(path.size() - 4, 4, ".adf") == 0;
  const std::string dir = adf ? parent_of(path) : strip_slashes(path);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Err(RasterError(IoError::from_errno(ec.value())));

  const size_t n = raster.band_len();
  std::string hdr(reinterpret_cast<const char*>(kMagic), 8);
  hdr.append(8, '\0');
  for (int i = 0; i < 2; ++i) {
    put_be<int32_t>(hdr, int32_t(uint32_t(raster.cols)));
    put_be<int32_t>(hdr, int32_t(uint32_t(raster.rows)));
  }
  put_be<int32_t>(hdr, 1);
  put_be<int32_t>(hdr, 1);
  put_be<double>(hdr, raster.nodata);
  hdr.push_back('\1');
  hdr.push_back('\0');
  if (auto w = write_member(dir + "/hdr.adf", hdr); !w.ok()) return w;

  std::string bnd;
  for (double v : {raster.x_min, raster.y_min, double(raster.cols) * raster.cell_size_x + raster.x_min,
                   double(raster.rows) * raster.cell_size_y + raster.y_min})
    put_be<double>(bnd, v);
  if (auto w = write_member(dir + "/dblbnd.adf", bnd); !w.ok()) return w;

  std::string data(reinterpret_cast<const char*>(kMagic), 8);
  data.reserve(8 + n * 4);
  for (size_t i = 0; i < n; ++i) {
    const float v = static_cast<float>(raster.data.get_f64(i));
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put_be<uint32_t>(data, bits);
  }
  if (auto w = write_member(dir + "/w001001.adf", data); !w.ok()) return w;

  std::string index;
  put_be<int32_t>(index, 8);
  put_be<uint32_t>(index, uint32_t(n * 4));
  if (auto w = write_member(dir + "/w001001x.adf", index); !w.ok()) return w;

  const RasterStatistics s = raster.statistics_for_index_range_with_mode(0, n, kStatsFast);
  std::string sta;
  for (double v : {s.min, s.max, s.mean, s.std_dev, 0.0, 0.0, 0.0, 0.0}) put_be<double>(sta, std::isfinite(v) ? v : 0.0);
  if (auto w = write_member(dir + "/sta.adf", sta); !w.ok()) return w;

  const std::string prj = dir + "/prj.adf";
  if (raster.crs.wkt) return write_member(prj, *raster.crs.wkt);
  // A grid without CRS must not keep the one of the grid it replaces.
  if (std::remove(prj.c_str()) != 0 && errno != ENOENT) return Err(RasterError(IoError::last_os_error()));
  return {};
}

}  // namespace kxraster::formats::esri_binary
