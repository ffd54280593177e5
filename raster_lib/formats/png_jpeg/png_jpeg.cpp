#include "raster_lib/formats/png_jpeg/png_jpeg.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/pool_prefault.h"
#include "base/text.h"
#include "base/utf8.h"
#include "raster_lib/formats/common/header_values.h"
#include "raster_lib/formats/common/world_file.h"
#include "raster_lib/image/codecs.h"
#include "raster_lib/io_utils.h"

namespace kxraster::formats::png_jpeg {
namespace {

using kxbase::Err;
using kxbase::IoError;

constexpr uint32_t kMaxSide = 1u << 20;

RasterResult<std::string> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return Err(RasterError(IoError::last_os_error()));
  // One read of the size the file has (a character at a time took as long
  // as decoding a large JPEG's luma); a file that grows meanwhile is read
  // on to its end, and what cannot be sized (a pipe) is read as a stream.
  std::string bytes;
  const std::streamoff size = in.tellg();
  if (size > 0) {
    bytes.resize(size_t(size));
    in.seekg(0);
    in.read(bytes.data(), size);
    bytes.resize(size_t(in.gcount()));
  } else {
    in.close();
    in.open(path, std::ios::binary);
    if (!in) return Err(RasterError(IoError::last_os_error()));
  }
  if (in) bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return Err(RasterError(IoError::last_os_error()));
  return bytes;
}

std::span<const uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Six numbers of one world-file candidate: none when it cannot be opened or
// ends early; a line that is not a number is an error.
RasterResult<std::optional<world_file::Values>> six_numbers(const std::string& candidate) {
  std::ifstream in(candidate, std::ios::binary);
  if (!in) return std::optional<world_file::Values>();
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Err(RasterError(IoError::last_os_error()));
  if (!kxbase::is_valid_utf8(text))
    return Err(RasterError(IoError(kxbase::IoErrorKind::InvalidData, "stream did not contain valid UTF-8")));
  return world_file::parse(text, world_file::Syntax::Lines);
}

std::optional<CrsInfo> read_prj_crs(const std::string& path) {
  std::optional<std::string> text = header::read_prj_sidecar(path);
  if (!text) return std::nullopt;
  CrsInfo crs;
  crs.wkt = std::move(*text);
  return crs;
}

RasterResult<void> finish_side_files(const Raster& raster, const std::string& path, std::string_view world_ext) {
  auto world = kxbase::write_file_atomic(io_utils::with_extension(path, world_ext), world_file_text(raster));
  if (!world.ok()) return Err(RasterError(std::move(world).error()));
  return header::write_prj_sidecar(path, header::prj_text_for_write(raster, {}));
}

// Band-sequential samples to pixel-interleaved bytes, rounded and clamped.
std::vector<uint8_t> chunky(const Raster& r, size_t bands, bool sixteen) {
  const size_t cells = r.band_len();
  std::vector<uint8_t> out(cells * bands * (sixteen ? 2 : 1));
  const double top = sixteen ? 65535 : 255;
  for (size_t b = 0; b < bands; ++b)
    for (size_t i = 0; i < cells; ++i) {
      double v = r.data.get_f64(b * cells + i);
      v = std::isfinite(v) ? std::clamp(std::round(v), 0.0, top) : 0;
      const size_t at = i * bands + b;
      if (sixteen) {
        out[2 * at] = uint8_t(unsigned(v) >> 8);
        out[2 * at + 1] = uint8_t(unsigned(v) & 0xFF);
      } else {
        out[at] = uint8_t(v);
      }
    }
  return out;
}

// The samples go in as they are, in their own type: a detour through
// doubles costs eight bytes a sample and a conversion pass.
template <class T>
RasterResult<Raster> build(const std::string& path, size_t cols, size_t rows, size_t bands, DataType type,
                           std::vector<T> values) {
  bool placed = false;
  auto config = config_from_world_file(path, cols, rows, bands, type, &placed);
  if (!config.ok()) return Err(std::move(config).error());
  if (std::optional<CrsInfo> crs = read_prj_crs(path)) config->crs = std::move(*crs);
  auto raster = Raster::from_data_native(std::move(*config), RasterData(std::move(values)));
  // A world file places the grid, even on unit cells at the origin.
  if (raster.ok()) raster->grid_stated = placed;
  return raster;
}

constexpr const char* kColourNames[] = {"Grayscale", "?", "Rgb", "Indexed", "GrayscaleAlpha", "?", "Rgba"};
std::string depth_name(int depth) {
  switch (depth) {
    case 1: return "One";
    case 2: return "Two";
    case 4: return "Four";
    case 8: return "Eight";
    default: return "Sixteen";
  }
}

}  // namespace

RasterResult<RasterConfig> config_from_world_file(const std::string& path, size_t cols, size_t rows, size_t bands,
                                                  DataType type, bool* placed) {
  if (placed) *placed = false;
  const std::string ext = io_utils::extension_lower(path);
  std::vector<std::string_view> candidates = {"wld"};
  if (ext == "png") candidates = {"pgw", "pngw", "wld"};
  if (ext == "jpg") candidates = {"jgw", "jpgw", "wld"};
  if (ext == "jpeg") candidates = {"jgw", "jpegw", "wld"};
  RasterConfig config{.cols = cols, .rows = rows, .bands = bands, .x_min = 0, .y_min = 0, .cell_size = 1,
                      .cell_size_y = std::nullopt, .nodata = -9999, .data_type = type, .crs = {}, .metadata = {}};
  for (std::string_view c : candidates) {
    auto found = six_numbers(io_utils::with_extension(path, c));
    if (!found.ok()) return Err(std::move(found).error());
    if (!*found) continue;
    const auto [a, d, b, e, cx, fy] = **found;
    if (!(a > 0)) return Err(RasterError::corrupt_data("World file has non-positive X pixel size (A <= 0)"));
    if (e == 0) return Err(RasterError::corrupt_data("World file has zero Y pixel size (E == 0)"));
    if (std::fabs(b) > 1e-12 || std::fabs(d) > 1e-12)
      return Err(RasterError::unsupported_data_type("World-file rotation/shear (B or D non-zero) is not supported"));
    config.x_min = cx - a / 2;
    config.y_min = fy + (double(rows) - 0.5) * e;
    config.cell_size = a;
    config.cell_size_y = e;
    if (placed) *placed = true;
    break;
  }
  return config;
}

std::string world_file_text(const Raster& r) {
  return world_file::text(world_file::of_raster(r), world_file::NumberStyle::Fixed15);
}

RasterResult<Raster> read_png(const std::string& path) {
  auto bytes = read_all(path);
  if (!bytes.ok()) return Err(std::move(bytes).error());
  auto decoded = image::decode_png_raw(as_bytes(*bytes));
  if (!decoded.ok()) return Err(RasterError::corrupt_data("PNG decode error: " + decoded.error()));
  const image::RawPng& img = *decoded;
  const int ct = img.colour_type, depth = img.bit_depth;
  size_t bands = 0;
  if ((ct == 0 || ct == 2) && (depth == 8 || depth == 16)) bands = ct == 0 ? 1 : 3;
  if ((ct == 4 || ct == 6) && depth == 8) bands = ct == 4 ? 2 : 4;
  if (bands == 0)
    return Err(RasterError::unsupported_data_type("PNG color/depth combination not supported: " +
                                                  std::string(ct >= 0 && ct <= 6 ? kColourNames[ct] : "?") + " " +
                                                  depth_name(depth)));
  const size_t cells = size_t(img.width) * img.height;
  if (depth == 16) {
    std::vector<uint16_t> values(cells * bands);
    for (size_t i = 0; i < cells; ++i)
      for (size_t b = 0; b < bands; ++b) {
        const size_t at = i * bands + b;
        values[b * cells + i] = static_cast<uint16_t>((unsigned(img.data[2 * at]) << 8) | img.data[2 * at + 1]);
      }
    return build(path, img.width, img.height, bands, DataType::U16, std::move(values));
  }
  std::vector<uint8_t> values(cells * bands);
  for (size_t i = 0; i < cells; ++i)
    for (size_t b = 0; b < bands; ++b) values[b * cells + i] = img.data[i * bands + b];
  return build(path, img.width, img.height, bands, DataType::U8, std::move(values));
}

RasterResult<Raster> read_jpeg(const std::string& path) {
  auto bytes = read_all(path);
  if (!bytes.ok()) return Err(std::move(bytes).error());
  // Colour goes straight into the raster's band planes where the decoder
  // can put it there.
  std::vector<uint8_t> values;
  auto decoded = image::decode_jpeg_planes(as_bytes(*bytes), kMaxSide, [&](uint32_t w, uint32_t h) {
    const size_t n = size_t(w) * h * 3;
    values.reserve(n);
    kxbase::prefault_for_write_on_pool(values.data(), n);
    values.resize(n);
    return values.data();
  });
  if (!decoded.ok()) return Err(RasterError::corrupt_data("JPEG decode error: " + decoded.error()));
  const image::Decoded& img = *decoded;
  if (img.planar) return build(path, img.width, img.height, 3, DataType::U8, std::move(values));
  const size_t cells = size_t(img.width) * img.height, in = size_t(img.channels);
  const size_t bands = in == 1 ? 1 : 3;
  values.assign(cells * bands, 0);
  if (in == 4) {
    // CMYK: each colour is what its ink and the black ink leave of white,
    // (255 - C) * (255 - K) / 255 truncated, as GDAL's JPEG reader gives it.
    // Adobe files store the inks inverted (0 is full ink), so there the
    // stored bytes already are 255 - C and 255 - K.
    const int flip = img.inverted_cmyk ? 0 : 255;
    for (size_t i = 0; i < cells; ++i) {
      const uint8_t* p = img.data.data() + i * in;
      const int white_k = std::abs(flip - int(p[3]));
      for (size_t b = 0; b < 3; ++b)
        values[b * cells + i] = static_cast<uint8_t>(std::abs(flip - int(p[b])) * white_k / 255);
    }
  } else if (bands == 1) {
    values.assign(img.data.begin(), img.data.begin() + std::ptrdiff_t(cells));
  } else {
    // Pixel-interleaved to band-sequential in one pass over the pixels.
    uint8_t* r = values.data();
    uint8_t* g = r + cells;
    uint8_t* b = g + cells;
    const uint8_t* p = img.data.data();
    for (size_t i = 0; i < cells; ++i, p += in) {
      r[i] = p[0];
      g[i] = p[1];
      b[i] = p[2];
    }
  }
  return build(path, img.width, img.height, bands, DataType::U8, std::move(values));
}

RasterResult<void> write_png(const Raster& raster, const std::string& path) {
  const size_t bands = raster.bands;
  if (bands < 1 || bands > 4)
    return Err(RasterError::unsupported_data_type("PNG writer supports 1, 2, 3, or 4 bands; got " + std::to_string(bands)));
  if (raster.cols > UINT32_MAX || raster.rows > UINT32_MAX)
    return Err(RasterError::invalid_dimensions(raster.cols, raster.rows));
  const bool sixteen = raster.data_type == DataType::U16 && (bands == 1 || bands == 3);
  const std::vector<uint8_t> samples = chunky(raster, bands, sixteen);
  auto png = image::encode_png(samples, uint32_t(raster.cols), uint32_t(raster.rows), int(bands), sixteen ? 16 : 8);
  if (!png.ok()) return Err(RasterError::other("PNG encode error: " + png.error()));
  auto w = kxbase::write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
  if (!w.ok()) return Err(RasterError(std::move(w).error()));
  return finish_side_files(raster, path, "pgw");
}

RasterResult<void> write_jpeg(const Raster& raster, const std::string& path) {
  auto jpg = encode_jpeg_file(raster);
  if (!jpg.ok()) return Err(std::move(jpg).error());
  auto w = kxbase::write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(jpg->data()), jpg->size()));
  if (!w.ok()) return Err(RasterError(std::move(w).error()));
  return finish_side_files(raster, path, "jgw");
}

RasterResult<std::vector<uint8_t>> encode_jpeg_file(const Raster& raster) {
  const size_t bands = raster.bands;
  if (bands != 1 && bands != 3)
    return Err(RasterError::unsupported_data_type("JPEG writer supports 1 or 3 bands; got " + std::to_string(bands)));
  if (raster.cols > 65535 || raster.rows > 65535) return Err(RasterError::invalid_dimensions(raster.cols, raster.rows));
  int quality = 90;
  for (const auto& [k, v] : raster.metadata)
    if (kxbase::ascii_iequals(k, "jpeg_quality")) {
      std::string_view t = io_utils::trim(v);
      if (!t.empty() && t.front() == '+') t.remove_prefix(1);
      int q = 0;
      bool ok = !t.empty() && t.size() <= 3;
      for (char c : t) ok = ok && c >= '0' && c <= '9';
      if (ok) for (char c : t) q = q * 10 + (c - '0');
      if (ok && q <= 255) quality = std::clamp(q, 1, 100);  // the codec's range
      break;
    }
  const std::vector<uint8_t> samples = chunky(raster, bands, false);
  auto jpg = image::encode_jpeg(samples, uint32_t(raster.cols), uint32_t(raster.rows), int(bands), quality);
  if (!jpg.ok()) return Err(RasterError::other("JPEG encode error: " + jpg.error()));
  return std::move(*jpg);
}

}  // namespace kxraster::formats::png_jpeg
