#include "raster_lib/registry/raster_registry.h"


#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "base/utf8.h"
#include "raster_lib/formats/esri_ascii/esri_ascii.h"
#include "raster_lib/formats/esri_binary/esri_binary.h"
#include "raster_lib/formats/envi/envi.h"
#include "raster_lib/formats/esri_float/esri_float.h"
#include "raster_lib/formats/grass_ascii/grass_ascii.h"
#include "raster_lib/formats/jpeg2000/jpeg2000.h"
#include "raster_lib/formats/pcraster/pcraster.h"
#include "raster_lib/formats/saga/saga.h"
#include "raster_lib/formats/png_jpeg/png_jpeg.h"
#include "raster_lib/formats/surfer/surfer.h"
#include "raster_lib/registry/geotiff_codec.h"
#include "raster_lib/io_utils.h"
#include "base/kept_descriptors.h"

namespace kxraster::raster_format {
namespace {

using kxbase::IoError;
using kxbase::IoErrorKind;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_file(const std::string& path) { return File(std::fopen(path.c_str(), "rbe")); }

// The file system reports metadata for the path (a dangling link does not).
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Up to n bytes from the start of an open file; none on a read error.
std::optional<std::string> read_prefix(std::FILE* f, size_t n) {
  std::string out(n, '\0');
  const size_t got = std::fread(out.data(), 1, n, f);
  if (got < n && std::ferror(f)) return std::nullopt;
  out.resize(got);
  return out;
}

// Up to n bytes of a file; none when it cannot be opened or read.
std::optional<std::string> file_prefix(const std::string& path, size_t n) {
  return kxbase::read_file_prefix(path, n);
}

constexpr std::string_view kCsfSignature = "RUU CROSS SYSTEM MAP FORMAT";

bool starts_with_csf(const std::string& path) {
  std::optional<std::string> head = file_prefix(path, kCsfSignature.size());
  return head && *head == kCsfSignature;
}

// Longest line the header scans take in; a longer line ends the scan as if
// the file ended there (header keys never sit behind megabytes of text).
constexpr size_t kMaxLineBytes = 64u << 20;

enum class LineStatus { Line, End, Error, TooLong };

// One line without its '\n' (a final line without one counts).
LineStatus next_line(std::FILE* f, std::string& line) {
  line.clear();
  for (;;) {
    const int c = std::getc(f);
    if (c == EOF) {
      if (std::ferror(f)) return LineStatus::Error;
      return line.empty() && std::feof(f) ? LineStatus::End : LineStatus::Line;
    }
    if (c == '\n') return LineStatus::Line;
    if (line.size() >= kMaxLineBytes) return LineStatus::TooLong;
    line.push_back(static_cast<char>(c));
  }
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool one_of(std::string_view key, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys)
    if (key == k) return true;
  return false;
}

// Esri or GRASS keys among the first 32 lines of an asc/txt file.
RasterResult<RasterFormat> scan_ascii_header(const std::string& path) {
  File f = open_file(path);
  if (!f) return kxbase::Err(RasterError(IoError::last_os_error()));
  bool esri = false, grass = false;
  std::string line;
  for (int n = 0; n < 32; ++n) {
    const LineStatus st = next_line(f.get(), line);
    if (st == LineStatus::End || st == LineStatus::TooLong) break;
    if (st == LineStatus::Error) return kxbase::Err(RasterError(IoError::last_os_error()));
    if (!kxbase::is_valid_utf8(line))
      return kxbase::Err(RasterError(IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8")));
    const std::string_view t = io_utils::trim(line);
    if (t.empty()) continue;
    if (auto kv = io_utils::parse_key_value(t)) {
      if (one_of(kv->first, {"ncols", "nrows", "cellsize", "xllcorner", "xllcenter", "yllcorner", "yllcenter",
                             "nodata_value"}))
        esri = true;
    }
    if (const size_t colon = t.find(':'); colon != std::string_view::npos) {
      const std::string key = ascii_lower(io_utils::trim(t.substr(0, colon)));
      if (one_of(key, {"north", "south", "east", "west", "rows", "cols", "null", "type"})) grass = true;
    }
  }
  return grass && !esri ? RasterFormat::GrassAscii : RasterFormat::EsriAscii;
}

// An hdr header: ENVI when its first non-empty line starts with the word
// ENVI, else an Esri float/BIL header. Anything unreadable counts as ENVI.
RasterFormat detect_hdr(const std::string& path) {
  File f = open_file(path);
  if (!f) return RasterFormat::Envi;
  std::string line;
  for (;;) {
    if (next_line(f.get(), line) != LineStatus::Line || !kxbase::is_valid_utf8(line)) return RasterFormat::Envi;
    const std::string_view t = io_utils::trim(line);
    if (t.empty()) continue;
    const size_t end = t.find_first_of(" \t\n\v\f\r");
    return ascii_lower(t.substr(0, end)) == "envi" ? RasterFormat::Envi : RasterFormat::EsriFloat;
  }
}

bool has_hdr_sidecar(const std::string& path) { return exists(io_utils::with_extension(path, "hdr")); }

RasterResult<RasterFormat> detect_img(const std::string& path) {
  std::optional<std::string> head = file_prefix(path, 16);
  if (head && head->size() == 16 && head->starts_with("EHFA_HEADER_TAG")) return RasterFormat::Hfa;
  if (has_hdr_sidecar(path)) return RasterFormat::Envi;
  return kxbase::Err(RasterError::unknown_format(
      ".img \xE2\x80\x94 not recognized as HFA (missing EHFA_HEADER_TAG) or ENVI (no .hdr sidecar)"));
}

RasterResult<RasterFormat> detect_grd(const std::string& path) {
  File f = open_file(path);
  if (!f) return kxbase::Err(RasterError(IoError::last_os_error()));
  std::optional<std::string> head = read_prefix(f.get(), 4);
  if (!head) return kxbase::Err(RasterError(IoError::last_os_error()));
  if (*head == "DSRB" || *head == "DSAA") return RasterFormat::Surfer;
  return RasterFormat::EsriAscii;
}

RasterError unsupported(RasterFormat format, std::string_view what) {
  return RasterError::not_implemented(std::string(name(format)) + " " + std::string(what) +
                            " is not supported in this build");
}

}  // namespace

std::string_view name(RasterFormat format) {
  static constexpr std::array<std::string_view, kRasterFormatCount> kNames = {
      "Esri ASCII grid", "Esri binary grid", "GRASS ASCII grid", "Surfer grid",     "PCRaster",
      "SAGA grid",       "Idrisi raster",    "ER Mapper",        "ENVI",            "GeoTIFF",
      "GeoPackage",      "JPEG 2000",        "JPEG",             "PNG",             "Zarr",
      "Esri float grid", "XYZ grid",         "DTED",             "ERDAS IMAGINE HFA"};
  const auto i = static_cast<size_t>(format);
  return i < kNames.size() ? kNames[i] : "unknown raster format";
}

RasterResult<RasterFormat> detect(const std::string& path) {
  struct stat st;
  const bool found = ::stat(path.c_str(), &st) == 0;
  if (found && S_ISDIR(st.st_mode)) {
    if (exists(path + "/hdr.adf") && exists(path + "/w001001.adf")) return RasterFormat::EsriBinary;
    if (exists(path + "/.zarray") || exists(path + "/zarr.json")) return RasterFormat::Zarr;
  }
  if (found && S_ISREG(st.st_mode) && starts_with_csf(path)) return RasterFormat::PcRaster;

  const std::string ext = io_utils::extension_lower(path);
  if (ext == "grd") return detect_grd(path);
  if (ext == "map") {
    if (starts_with_csf(path)) return RasterFormat::PcRaster;
    return kxbase::Err(RasterError::unknown_format(".map \xE2\x80\x94 not recognized as PCRaster CSF map"));
  }
  if (ext == "asc" || ext == "txt") return scan_ascii_header(path);
  if (ext == "hdr") return detect_hdr(path);
  if (ext == "img") return detect_img(path);
  if (one_of(ext, {"dat", "bin", "raw", "bil", "bsq", "bip"})) {
    if (has_hdr_sidecar(path)) return RasterFormat::Envi;
    return kxbase::Err(RasterError::unknown_format("." + ext + " \xE2\x80\x94 no matching .hdr sidecar found"));
  }
  struct ByExtension {
    std::string_view ext;
    RasterFormat format;
  };
  static constexpr ByExtension kByExtension[] = {
      {"adf", RasterFormat::EsriBinary}, {"rdc", RasterFormat::Idrisi},   {"rst", RasterFormat::Idrisi},
      {"ers", RasterFormat::ErMapper},   {"flt", RasterFormat::EsriFloat}, {"tif", RasterFormat::GeoTiff},
      {"tiff", RasterFormat::GeoTiff},   {"jp2", RasterFormat::Jpeg2000},  {"jpg", RasterFormat::Jpeg},
      {"jpeg", RasterFormat::Jpeg},      {"png", RasterFormat::Png},       {"xyz", RasterFormat::Xyz},
      {"dt0", RasterFormat::Dted},       {"dt1", RasterFormat::Dted},      {"dt2", RasterFormat::Dted},
      {"sgrd", RasterFormat::Saga},      {"sdat", RasterFormat::Saga},     {"gpkg", RasterFormat::GeoPackage},
      {"zarr", RasterFormat::Zarr},
  };
  for (const ByExtension& e : kByExtension)
    if (e.ext == ext) return e.format;
  return kxbase::Err(RasterError::unknown_format("." + ext));
}

RasterResult<Raster> read(RasterFormat format, const std::string& path) {
  // Values outside the enumeration read as EsriAscii.
  if (static_cast<size_t>(format) >= kRasterFormatCount) format = RasterFormat::EsriAscii;
  switch (format) {
    case RasterFormat::EsriAscii: return formats::esri_ascii::read(path);
    case RasterFormat::EsriFloat: return formats::esri_float::read(path);
    case RasterFormat::Saga: return formats::saga::read(path);
    case RasterFormat::Envi: return formats::envi::read(path);
    case RasterFormat::GrassAscii: return formats::grass_ascii::read(path);
    case RasterFormat::Surfer: return formats::surfer::read(path);
    case RasterFormat::PcRaster: return formats::pcraster::read(path);
    case RasterFormat::EsriBinary: return formats::esri_binary::read(path);
    case RasterFormat::Jpeg: return formats::png_jpeg::read_jpeg(path);
    case RasterFormat::Png: return formats::png_jpeg::read_png(path);
    case RasterFormat::Jpeg2000: return formats::jpeg2000::read(path);
    case RasterFormat::GeoTiff:
      if (const geotiff_codec::ReadFn read_geotiff = geotiff_codec::reader()) return read_geotiff(path);
      return kxbase::Err(unsupported(format, "reading"));
    default: return kxbase::Err(unsupported(format, "reading"));
  }
}

RasterResult<void> write(RasterFormat format, const Raster& raster, const std::string& path) {
  switch (format) {
    case RasterFormat::Hfa:
      return kxbase::Err(RasterError::unsupported_data_type(
          "ERDAS IMAGINE HFA is read-only in this implementation; use GeoTIFF (.tif) for output"));
    case RasterFormat::GeoTiff:
      return write_geotiff_with_options(raster, path, GeoTiffWriteOptions{});
    case RasterFormat::EsriAscii:
      return formats::esri_ascii::write(raster, path);
    case RasterFormat::EsriFloat:
      return formats::esri_float::write(raster, path);
    case RasterFormat::Saga:
      return formats::saga::write(raster, path);
    case RasterFormat::Envi:
      return formats::envi::write(raster, path);
    case RasterFormat::GrassAscii:
      return formats::grass_ascii::write(raster, path);
    case RasterFormat::Surfer:
      return formats::surfer::write(raster, path);
    case RasterFormat::PcRaster:
      return formats::pcraster::write(raster, path);
    case RasterFormat::EsriBinary:
      return formats::esri_binary::write(raster, path);
    case RasterFormat::Jpeg:
      return formats::png_jpeg::write_jpeg(raster, path);
    case RasterFormat::Png:
      return formats::png_jpeg::write_png(raster, path);
    case RasterFormat::Jpeg2000:
      return formats::jpeg2000::write_with_options(raster, path, formats::jpeg2000::Jpeg2000WriteOptions{});
    default:
      return kxbase::Err(unsupported(format, "writing"));
  }
}

}  // namespace kxraster::raster_format

namespace kxraster {

namespace {
std::string path_text(const std::filesystem::path& path) { return io_utils::utf8_lossy(path.native()); }
}  // namespace

RasterResult<Raster> read_with_format(const std::filesystem::path& path, RasterFormat format) {
  return raster_format::read(format, path_text(path));
}

RasterResult<void> write_with_format(const Raster& raster, const std::filesystem::path& path, RasterFormat format) {
  return raster_format::write(format, raster, path_text(path));
}

RasterResult<void> write_geotiff_with_options(const Raster& raster, const std::filesystem::path& path,
                                              const GeoTiffWriteOptions& options) {
  if (const geotiff_codec::WriteFn write = geotiff_codec::writer()) return write(raster, path_text(path), options);
  return kxbase::Err(RasterError::not_implemented("GeoTIFF writing is not supported in this build"));
}

GeoTiffWriteOptions cog_geotiff_options(const CogWriteOptions& options) {
  GeoTiffWriteOptions out;
  out.layout = GeoTiffCogLayout{options.tile_size.value_or(512)};
  out.bigtiff = options.bigtiff.value_or(false);
  out.compression = options.compression.value_or(GeoTiffCompression::Deflate);
  return out;
}

RasterResult<void> write_cog_with_options(const Raster& raster, const std::filesystem::path& path,
                                          const CogWriteOptions& options) {
  return write_geotiff_with_options(raster, path, cog_geotiff_options(options));
}

}  // namespace kxraster
