#include "raster_lib/formats/surfer/surfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/atomic_file.h"
#include "base/fd.h"
#include "base/thread_pool.h"
#include "base/number_format.h"
#include "base/text.h"
#include "raster_lib/formats/common/header_values.h"
#include "raster_lib/io_utils.h"

namespace kxraster::formats::surfer {
namespace {

using kxbase::Err;
using kxbase::IoError;

constexpr size_t kReadBuffer = 131072;
constexpr size_t kWriteBuffer = 262144;
constexpr header::NumberRules kTokens{.trim = false};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    size_t j = i;
    while (j < line.size() && !is_space(line[j])) ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

struct LineReader {
  File file;
  char* data = nullptr;
  size_t cap = 0;
  ~LineReader() { std::free(data); }
  // The next raw line; none at the end of the file.
  RasterResult<std::optional<std::string_view>> next() {
    const ssize_t n = ::getline(&data, &cap, file.get());
    if (n < 0) {
      if (std::ferror(file.get())) return Err(RasterError(IoError::last_os_error()));
      return std::optional<std::string_view>();
    }
    return std::optional<std::string_view>(std::string_view(data, size_t(n)));
  }
  // The next line that is not empty after trimming, trimmed.
  RasterResult<std::string_view> next_data_line() {
    for (;;) {
      auto line = next();
      if (!line.ok()) return Err(std::move(line).error());
      if (!*line) return Err(RasterError::corrupt_data("unexpected EOF while parsing Surfer grid"));
      std::string_view t = io_utils::trim(**line);
      if (!t.empty()) return t;
    }
  }
};

RasterConfig config_of(uint64_t cols, uint64_t rows, double x_min, double y_min, double size_x, double size_y,
                       double nodata) {
  return RasterConfig{.cols = size_t(cols), .rows = size_t(rows), .bands = 1, .x_min = x_min, .y_min = y_min,
                      .cell_size = size_x, .cell_size_y = size_y, .nodata = nodata, .data_type = DataType::F64, .crs = {}, .metadata = {}};
}

RasterResult<Raster> read_text(const std::string& path) {
  LineReader in{File(std::fopen(path.c_str(), "rb"))};
  if (!in.file) return Err(RasterError(IoError::last_os_error()));
  std::setvbuf(in.file.get(), nullptr, _IOFBF, kReadBuffer);
  auto line = in.next_data_line();
  if (!line.ok()) return Err(std::move(line).error());
  if (!kxbase::ascii_iequals(*line, "DSAA")) return Err(RasterError::corrupt_data("invalid DSAA header magic"));

  // The two tokens of a header line, copied out of the line buffer.
  auto two = [&](const char* message) -> RasterResult<std::pair<std::string, std::string>> {
    auto l = in.next_data_line();
    if (!l.ok()) return Err(std::move(l).error());
    const auto t = tokens(*l);
    if (t.size() != 2) return Err(RasterError::corrupt_data(message));
    return std::pair{std::string(t[0]), std::string(t[1])};
  };
  auto dims = two("invalid DSAA dimension line");
  if (!dims.ok()) return Err(std::move(dims).error());
  auto cols_r = header::parse_usize("cols", dims->first, kTokens);
  if (!cols_r.ok()) return Err(std::move(cols_r).error());
  auto rows_r = header::parse_usize("rows", dims->second, kTokens);
  if (!rows_r.ok()) return Err(std::move(rows_r).error());
  double range[4];
  const char* names[4] = {"x_min", "x_max", "y_min", "y_max"};
  for (int axis = 0; axis < 2; ++axis) {
    auto line = two(axis == 0 ? "invalid DSAA X-range line" : "invalid DSAA Y-range line");
    if (!line.ok()) return Err(std::move(line).error());
    auto lo = header::parse_f64(names[2 * axis], line->first, kTokens);
    if (!lo.ok()) return Err(std::move(lo).error());
    auto hi = header::parse_f64(names[2 * axis + 1], line->second, kTokens);
    if (!hi.ok()) return Err(std::move(hi).error());
    range[2 * axis] = *lo;
    range[2 * axis + 1] = *hi;
  }
  if (auto z = in.next_data_line(); !z.ok()) return Err(std::move(z).error());
  const uint64_t cols = *cols_r, rows = *rows_r;
  if (cols == 0 || rows == 0) return Err(RasterError::invalid_dimensions(cols, rows));
  // A single node along an axis leaves its spacing unknown.
  if (cols < 2 || rows < 2)
    return Err(RasterError::corrupt_data("a DSAA grid needs at least 2 nodes along each axis"));
  // Each value takes at least two bytes of the file, so a header claiming more
  // values than the file can hold is refused before the grid is allocated.
  struct stat st{};
  const uint64_t file_size = ::fstat(fileno(in.file.get()), &st) == 0 ? uint64_t(st.st_size) : UINT64_MAX;
  const uint64_t n = rows > UINT64_MAX / cols ? UINT64_MAX : rows * cols;
  // Such a grid is only counted, to report how many values it did hold.
  const bool cannot_fit = n > file_size / 2 + 1;
  std::vector<double> values(cannot_fit ? 0 : size_t(n), kBlank);
  uint64_t k = 0;
  while (k < n) {
    auto l = in.next();
    if (!l.ok()) return Err(std::move(l).error());
    if (!*l) break;
    std::string_view s = **l;
    size_t i = 0;
    while (k < n && i < s.size()) {
      while (i < s.size() && is_space(s[i])) ++i;
      size_t j = i;
      while (j < s.size() && !is_space(s[j])) ++j;
      if (j == i) break;
      auto v = header::parse_f64("value", s.substr(i, j - i), kTokens);
      if (!v.ok()) return Err(std::move(v).error());
      if (!cannot_fit) values[size_t((rows - 1 - k / cols) * cols + k % cols)] = *v;
      ++k;
      i = j;
    }
  }
  if (k < n)
    return Err(RasterError::corrupt_data("expected " + std::to_string(n) + " values in DSAA grid, got " +
                                         std::to_string(k)));
  // The ranges run from the first node to the last: the cells reach half a
  // spacing beyond them.
  const double dx = (range[1] - range[0]) / double(cols - 1), dy = (range[3] - range[2]) / double(rows - 1);
  return Raster::from_data(config_of(cols, rows, range[0] - dx / 2, range[2] - dy / 2, dx, dy, kBlank),
                           std::move(values));
}

struct Cursor {
  const std::string& bytes;
  size_t at = 0;
  RasterResult<int32_t> i32() {
    if (bytes.size() - at < 4) return Err(RasterError::corrupt_data("unexpected EOF in DSRB i32"));
    uint32_t v = 0;
    for (int b = 3; b >= 0; --b) v = (v << 8) | uint8_t(bytes[at + size_t(b)]);
    at += 4;
    return int32_t(v);
  }
  RasterResult<double> f64() {
    if (bytes.size() - at < 8) return Err(RasterError::corrupt_data("unexpected EOF in DSRB f64"));
    uint64_t v = 0;
    for (int b = 7; b >= 0; --b) v = (v << 8) | uint8_t(bytes[at + size_t(b)]);
    at += 8;
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }
  std::string_view tag() {
    std::string_view t(bytes.data() + at, 4);
    at += 4;
    return t;
  }
};

RasterResult<Raster> read_binary(const std::string& path) {
  // The header is read alone; the rows go straight into place (south row
  // last), in parallel chunks.
  kxbase::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return Err(RasterError(IoError::last_os_error()));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Err(RasterError(IoError::last_os_error()));
  const uint64_t file_size = uint64_t(st.st_size);
  if (file_size < 96) return Err(RasterError::corrupt_data("DSRB file too small for header"));
  // Everything up to the blank value, and the DATA tag after it when there is one.
  std::string bytes(size_t(std::min<uint64_t>(file_size, 100)), '\0');
  if (!kxbase::pread_all(fd.get(), bytes.data(), bytes.size(), 0)) return Err(RasterError(IoError::last_os_error()));
  Cursor c{bytes};
  if (c.tag() != "DSRB") return Err(RasterError::corrupt_data("invalid DSRB header id"));
  if (*c.i32() != 4) return Err(RasterError::corrupt_data("invalid DSRB header size"));
  c.at += 4;  // version
  if (c.tag() != "GRID") return Err(RasterError::corrupt_data("missing GRID section in DSRB"));
  if (*c.i32() != 72) return Err(RasterError::corrupt_data("unexpected DSRB GRID section size"));
  // 96 bytes guarantee everything up to the blank value.
  const int32_t rows = *c.i32(), cols = *c.i32();
  const double x0 = *c.f64(), y0 = *c.f64(), dx = *c.f64(), dy = *c.f64();
  c.at += 24;  // lowest, highest, rotation
  auto blank_r = c.f64();
  if (!blank_r.ok()) return Err(std::move(blank_r).error());
  const double blank = *blank_r;
  if (bytes.size() - c.at >= 8 && std::string_view(bytes.data() + c.at, 4) == "DATA") c.at += 8;
  if (rows <= 0 || cols <= 0)
    return Err(RasterError::invalid_dimensions(uint64_t(uint32_t(cols)), uint64_t(uint32_t(rows))));
  const uint64_t n = uint64_t(rows) * uint64_t(cols);
  if (n > (file_size - c.at) / 8) return Err(RasterError::corrupt_data("unexpected EOF in DSRB f64"));
  std::vector<double> values(static_cast<size_t>(n));
  const uint64_t data_at = c.at, row_bytes = uint64_t(cols) * 8;
  const size_t per_chunk = std::max<size_t>(1, size_t((4u << 20) / row_bytes));
  const size_t chunks = (size_t(rows) + per_chunk - 1) / per_chunk;
  std::atomic<int> failed{0};
  kxbase::global_pool().parallel_for(chunks, [&](size_t k) {
    for (size_t i = k * per_chunk; i < std::min(size_t(rows), (k + 1) * per_chunk); ++i) {
      double* row = values.data() + (size_t(rows) - 1 - i) * size_t(cols);
      // Little-endian doubles as stored (the host is little-endian). Only a
      // node equal to the blank is missing: a value above it is data, as other
      // readers of Surfer 7 grids take it.
      if (kxbase::pread_exact(fd.get(), row, row_bytes, data_at + i * row_bytes) != kxbase::ReadAt::Done) {
        int none = 0;
        failed.compare_exchange_strong(none, errno != 0 ? errno : EIO);
        return;
      }
    }
  });
  if (failed.load() != 0) return Err(RasterError(IoError::from_errno(failed.load())));
  // The origin is the south-west node, the centre of its cell.
  return Raster::from_data(config_of(uint64_t(cols), uint64_t(rows), x0 - dx / 2, y0 - dy / 2, dx, dy, blank),
                           std::move(values));
}

// The fewest digits that read back to the same double: positional for
// everyday magnitudes, exponent form for the very large and very small.
std::string number_text(double v) {
  const double a = std::fabs(v);
  return a == 0 || (a >= 1e-4 && a < 1e16) ? kxbase::format_shortest(v) : kxbase::format_shortest_exp(v);
}

void put_i32(std::string& out, int32_t v) {
  for (int b = 0; b < 4; ++b) out.push_back(char(uint32_t(v) >> (8 * b)));
}
void put_f64(std::string& out, double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  for (int b = 0; b < 8; ++b) out.push_back(char(v >> (8 * b)));
}

}  // namespace

RasterResult<Raster> read(const std::string& path) {
  char head[4];
  {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) return Err(RasterError(IoError::last_os_error()));
    if (std::fread(head, 1, 4, f.get()) != 4) {
      if (std::ferror(f.get())) return Err(RasterError(IoError::last_os_error()));
      return Err(RasterError(IoError(kxbase::IoErrorKind::UnexpectedEof, "failed to fill whole buffer")));
    }
  }
  RasterResult<Raster> raster = std::string_view(head, 4) == "DSRB"   ? read_binary(path)
                                : std::string_view(head, 4) == "DSAA" ? read_text(path)
                                                                      : RasterResult<Raster>(Err(RasterError::unknown_format(
                                                                            "unsupported Surfer GRD signature (expected DSAA or DSRB)")));
  if (!raster.ok()) return raster;
  if (std::optional<std::string> prj = header::read_prj_sidecar(path)) {
    raster->metadata.emplace_back("surfer_prj_text", *prj);
    if (header::wkt_like(*prj)) {
      raster->crs = CrsInfo{};
      raster->crs.wkt = *prj;
    }
  }
  return raster;
}

RasterResult<void> write(const Raster& raster, const std::string& path) {
  if (raster.bands != 1)
    return Err(RasterError::unsupported_data_type("Surfer GRD writer currently supports single-band rasters only"));
  bool binary = false;
  for (const auto& [k, v] : raster.metadata)
    if (kxbase::ascii_iequals(k, "surfer_format")) {
      binary = kxbase::ascii_iequals(v, "surfer7") || kxbase::ascii_iequals(v, "dsrb");
      break;
    }
  if (binary && (raster.rows > INT32_MAX || raster.cols > INT32_MAX))
    return Err(RasterError::invalid_dimensions(raster.cols, raster.rows));
  // Readers derive the spacing from the first and last nodes of each axis
  // (the text form only has those), so a grid needs two of each.
  if (raster.rows < 2 || raster.cols < 2)
    return Err(RasterError::invalid_dimensions(raster.cols, raster.rows));
  const double nodata = raster.nodata;
  const double tolerance = std::max(std::fabs(nodata), 1.0) * 1e-10;
  auto is_nodata = [&](double v) {
    return std::isnan(nodata) ? std::isnan(v) : std::fabs(v - nodata) < tolerance;
  };
  // Nodes are doubles: a 64-bit integer beyond 2^53 would be stored as
  // another number.
  const auto wide = raster.data.visit([](const auto& v) -> std::optional<std::string> {
    using T = typename std::decay_t<decltype(v)>::value_type;
    if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
      constexpr T kExact = T(1) << 53;
      for (const T x : v) {
        const bool beyond = std::is_signed_v<T> ? (x > kExact || x < -static_cast<int64_t>(kExact)) : x > kExact;
        if (beyond) return std::to_string(x);
      }
    }
    return std::nullopt;
  });
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  for (size_t i = 0, n = raster.band_len(); i < n; ++i) {
    const double v = raster.data.get_f64(i);
    if (std::isnan(v) || is_nodata(v)) continue;
    // A valid node equal to the blank would read as missing.
    if (v == kBlank)
      return Err(RasterError::corrupt_data("Surfer grid nodes cannot hold the blank " + number_text(kBlank) +
                                           ", which marks missing nodes"));
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (wide)
    return Err(RasterError::corrupt_data("Surfer grid nodes hold 64-bit floats: " + *wide +
                                         " is beyond the integers they hold exactly (2^53)"));
  if (!std::isfinite(lo) || !std::isfinite(hi)) lo = hi = kBlank;

  auto writer = kxbase::AtomicFileWriter::create(path);
  if (!writer.ok()) return Err(RasterError(std::move(writer).error()));
  std::string out;
  out.reserve(kWriteBuffer + 4096);
  auto flush = [&]() -> RasterResult<void> {
    auto r = writer->append(out);
    out.clear();
    if (!r.ok()) return Err(RasterError(std::move(r).error()));
    return {};
  };
  // Both forms place the grid by its nodes, the cell centres.
  const double x_first = raster.x_min + raster.cell_size_x / 2, y_first = raster.y_min + raster.cell_size_y / 2;
  const double x_last = raster.x_min + (double(raster.cols) - 0.5) * raster.cell_size_x;
  const double y_last = raster.y_min + (double(raster.rows) - 0.5) * raster.cell_size_y;
  if (binary) {
    out.append("DSRB");
    put_i32(out, 4);
    put_i32(out, 2);
    out.append("GRID");
    put_i32(out, 72);
    put_i32(out, int32_t(raster.rows));
    put_i32(out, int32_t(raster.cols));
    for (double d : {x_first, y_first, raster.cell_size_x, raster.cell_size_y, lo, hi, 0.0, kBlank})
      put_f64(out, d);
    out.append("DATA");
    put_i32(out, int32_t(uint32_t(raster.cols * raster.rows * 8)));
  } else {
    const auto f = number_text;
    out.append("DSAA\n" + std::to_string(raster.cols) + " " + std::to_string(raster.rows) + "\n");
    out.append(f(x_first) + " " + f(x_last) + "\n");
    out.append(f(y_first) + " " + f(y_last) + "\n");
    out.append(f(lo) + " " + f(hi) + "\n");
  }
  for (size_t r = raster.rows; r-- > 0;) {
    const size_t base = r * raster.cols;
    for (size_t col = 0; col < raster.cols; ++col) {
      const double v = raster.data.get_f64(base + col);
      if (binary) {
        put_f64(out, std::isnan(v) || is_nodata(v) ? kBlank : v);
      } else {
        if (col) out.push_back(' ');
        out.append(std::isnan(v) || is_nodata(v) ? "1.70141e38" : number_text(v));
      }
    }
    if (!binary) out.push_back('\n');
    if (out.size() >= kWriteBuffer)
      if (auto w = flush(); !w.ok()) return w;
  }
  if (auto w = flush(); !w.ok()) return w;
  if (auto r = writer->commit(); !r.ok()) return Err(RasterError(std::move(r).error()));
  return header::write_prj_sidecar(path, header::prj_text_for_write(raster, {"surfer_prj_text"}));
}

}  // namespace kxraster::formats::surfer
