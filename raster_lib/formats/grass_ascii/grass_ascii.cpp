#include "raster_lib/formats/grass_ascii/grass_ascii.h"

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/atomic_file.h"
#include "base/number_format.h"
#include "base/text.h"
#include "raster_lib/formats/common/header_values.h"
#include "raster_lib/io_utils.h"

namespace kxraster::formats::grass_ascii {
namespace {

using kxbase::Err;
using kxbase::IoError;

constexpr size_t kReadBuffer = 131072;
constexpr size_t kWriteBuffer = 262144;
// The value a null marker ("*") reads as, and then the nodata value.
constexpr double kMarkerValue = -9999;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

struct Header {
  std::optional<double> north, south, east, west, cellsize;
  std::optional<uint64_t> rows, cols;
  // NaN until a null line declares a value or the "*" marker is met.
  double nodata = std::numeric_limits<double>::quiet_NaN();
  // GRASS writes "*" for null cells unless a null line names another marker.
  std::optional<std::string> marker = std::string("*");
  DataType type = DataType::F64;
};

RasterResult<void> header_line(Header& h, std::string_view line, size_t colon) {
  const std::string key = kxbase::ascii_lower(io_utils::trim(line.substr(0, colon)));
  const std::string_view value = io_utils::trim(line.substr(colon + 1));
  if (key.empty()) return {};
  auto f64 = [&](std::optional<double>& slot) -> RasterResult<void> {
    auto v = header::parse_f64(key, value);
    if (!v.ok()) return Err(std::move(v).error());
    slot = *v;
    return {};
  };
  auto count = [&](std::optional<uint64_t>& slot) -> RasterResult<void> {
    auto v = header::parse_usize(key, value);
    if (!v.ok()) return Err(std::move(v).error());
    slot = *v;
    return {};
  };
  if (key == "north") return f64(h.north);
  if (key == "south") return f64(h.south);
  if (key == "east") return f64(h.east);
  if (key == "west") return f64(h.west);
  if (key == "cellsize") return f64(h.cellsize);
  if (key == "rows") return count(h.rows);
  if (key == "cols") return count(h.cols);
  if (key == "null") {
    if (std::optional<double> v = header::to_f64(value)) {
      h.nodata = *v;
      h.marker.reset();
    } else {
      h.nodata = kMarkerValue;
      h.marker = std::string(value);
    }
  } else if (key == "type") {
    const std::string t = kxbase::ascii_lower(value);
    // int/float/double as r.out.ascii writes them; GRASS's own map type
    // names FCELL and DCELL are float and double (CELL is int).
    h.type = t.find("double") != std::string::npos || t == "dcell" ? DataType::F64
             : t.find("float") != std::string::npos || t == "fcell" ? DataType::F32
                                                                    : DataType::I32;
  }
  return {};
}

}  // namespace

RasterResult<Raster> read(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return Err(RasterError(IoError::last_os_error()));
  std::setvbuf(file.get(), nullptr, _IOFBF, kReadBuffer);
  struct stat st{};
  const uint64_t file_size = ::fstat(fileno(file.get()), &st) == 0 ? uint64_t(st.st_size) : 0;

  Header h;
  bool data_phase = false;
  std::vector<double> values;
  struct LineBuffer {
    char* data = nullptr;
    size_t cap = 0;
    ~LineBuffer() { std::free(data); }
  } buf;
  for (;;) {
    const ssize_t n = ::getline(&buf.data, &buf.cap, file.get());
    if (n < 0) {
      if (std::ferror(file.get())) return Err(RasterError(IoError::last_os_error()));
      break;
    }
    const std::string_view line = io_utils::trim(std::string_view(buf.data, size_t(n)));
    if (line.empty()) continue;
    if (!data_phase) {
      if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
        auto r = header_line(h, line, colon);
        if (!r.ok()) return Err(std::move(r).error());
        continue;
      }
      data_phase = true;
      // Every value takes at least two bytes ("0 "), so the file bounds what to reserve.
      if (h.rows && h.cols && *h.cols != 0 && *h.rows <= UINT64_MAX / *h.cols)
        values.reserve(size_t(std::min<uint64_t>(*h.rows * *h.cols, file_size / 2 + 1)));
    }
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && kxbase::ascii_is_space(line[i])) ++i;
      if (i == line.size()) break;
      size_t j = i;
      while (j < line.size() && !kxbase::ascii_is_space(line[j])) ++j;
      const std::string_view token = line.substr(i, j - i);
      i = j;
      if (h.marker && token == *h.marker) {
        h.nodata = kMarkerValue;
        values.push_back(h.nodata);
        continue;
      }
      std::optional<double> v = header::to_f64(token);
      if (!v) return Err(RasterError::corrupt_data("invalid data token in GRASS ASCII: '" + std::string(token) + "'"));
      values.push_back(*v);
    }
  }

  if (!h.rows) return Err(RasterError::missing_field("rows"));
  if (!h.cols) return Err(RasterError::missing_field("cols"));
  if (!h.north) return Err(RasterError::missing_field("north"));
  if (!h.south) return Err(RasterError::missing_field("south"));
  if (!h.east) return Err(RasterError::missing_field("east"));
  if (!h.west) return Err(RasterError::missing_field("west"));
  if (*h.cols == 0 || *h.rows == 0) return Err(RasterError::invalid_dimensions(*h.cols, *h.rows));
  if (*h.rows > UINT64_MAX / *h.cols) return Err(RasterError::invalid_dimensions(*h.cols, *h.rows));
  const uint64_t expected = *h.rows * *h.cols;
  if (values.size() < expected)
    return Err(RasterError::corrupt_data("expected " + std::to_string(expected) + " values, got " +
                                         std::to_string(values.size())));
  values.resize(size_t(expected));

  const double size_x = h.cellsize ? *h.cellsize : (*h.east - *h.west) / double(*h.cols);
  const double size_y = h.cellsize ? *h.cellsize : (*h.north - *h.south) / double(*h.rows);
  RasterConfig config{.cols = size_t(*h.cols), .rows = size_t(*h.rows), .bands = 1, .x_min = *h.west,
                      .y_min = *h.south, .cell_size = size_x, .cell_size_y = size_y, .nodata = h.nodata,
                      .data_type = h.type, .crs = {}, .metadata = {}};
  if (std::optional<std::string> prj = header::read_prj_sidecar(path)) {
    if (header::wkt_like(*prj)) config.crs.wkt = *prj;
    config.metadata.emplace_back("grass_ascii_prj_text", std::move(*prj));
  }
  return Raster::from_data(std::move(config), std::move(values));
}

RasterResult<void> write(const Raster& raster, const std::string& path) {
  if (raster.bands != 1)
    return Err(RasterError::unsupported_data_type("GRASS ASCII writer currently supports single-band rasters only"));
  auto writer = kxbase::AtomicFileWriter::create(path);
  if (!writer.ok()) return Err(RasterError(std::move(writer).error()));

  const bool integer = !raster.data_type.is_float();
  std::string out;
  out.reserve(kWriteBuffer + 4096);
  auto flush = [&]() -> RasterResult<void> {
    auto r = writer->append(out);
    out.clear();
    if (!r.ok()) return Err(RasterError(std::move(r).error()));
    return {};
  };
  auto line = [&](std::string_view key, std::string value) {
    out.append(key).append(": ").append(value).push_back('\n');
  };
  line("north", io_utils::format_float(double(raster.rows) * raster.cell_size_y + raster.y_min, 10));
  line("south", io_utils::format_float(raster.y_min, 10));
  line("east", io_utils::format_float(double(raster.cols) * raster.cell_size_x + raster.x_min, 10));
  line("west", io_utils::format_float(raster.x_min, 10));
  line("rows", std::to_string(raster.rows));
  line("cols", std::to_string(raster.cols));
  // NaN stands for "no nodata declared": no null line, so no reader takes one.
  if (!std::isnan(raster.nodata))
    line("null", integer || !std::isfinite(raster.nodata) ? io_utils::format_float(raster.nodata, 10)
                                                          : kxbase::format_shortest_debug(raster.nodata));
  line("type", raster.data_type == DataType::F64 ? "double" : raster.data_type == DataType::F32 ? "float" : "int");
  // Samples as the reader needs them back: integers in full (64-bit ones
  // too), floats with the shortest digits that round-trip in their type.
  const auto sample_text = [](auto v) -> std::string {
    using T = decltype(v);
    if constexpr (std::is_floating_point_v<T>) return kxbase::format_shortest_debug(v);
    else return std::to_string(v);
  };
  RasterResult<void> status;
  raster.data.visit([&](const auto& vec) {
    for (size_t row = 0; row < raster.rows && status.ok(); ++row) {
      const size_t base = row * raster.cols;
      for (size_t col = 0; col < raster.cols; ++col) {
        if (col) out.push_back(' ');
        out.append(sample_text(vec[base + col]));
      }
      out.push_back('\n');
      if (out.size() >= kWriteBuffer) status = flush();
    }
  });
  if (!status.ok()) return status;
  if (auto r = flush(); !r.ok()) return r;
  if (auto r = writer->commit(); !r.ok()) return Err(RasterError(std::move(r).error()));
  return header::write_prj_sidecar(path, header::prj_text_for_write(raster, {"grass_ascii_prj_text"}));
}

}  // namespace kxraster::formats::grass_ascii
