#include "core/memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/utf8.h"
#include "base/zip/memory_zip.h"
#include "core/par.h"
#include "core/tiles/raster_source.h"
#include "vector_lib/registry/text_util.h"

namespace gorvex::memory {
namespace {

namespace fs = std::filesystem;

std::string in_quotes(std::string_view s) { return "'" + std::string(s) + "'"; }

Error io_error_at(const std::string& what) {
  kxbase::IoError e = kxbase::IoError::last_os_error();
  return Error(kxbase::IoError(e.kind(), what + ": " + e.text()));
}

Result<void> write_file(const std::string& path, std::span<const uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return kxbase::Err(io_error_at(in_quotes(path)));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = io_error_at(in_quotes(path));
      ::close(fd);
      return kxbase::Err(std::move(e));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return kxbase::Err(io_error_at(in_quotes(path)));
  return {};
}

bool utf8(std::string_view s) { return kxbase::is_valid_utf8(s); }

// A temporary directory and the output path inside it, for a writer.
struct OutputSlot {
  vfs::TempDir dir;
  std::string path;
};

Result<OutputSlot> output_slot(std::string_view name, std::string_view ext) {
  KX_ASSIGN_OR_RETURN(vfs::TempDir dir, vfs::TempDir::make(kTempPrefix));
  std::string path = (fs::path(dir.path()) / native::file_name(name, ext)).string();
  if (!utf8(path)) return kxbase::Err(Error::invalid_argument("invalid file name " + in_quotes(name)));
  return OutputSlot{std::move(dir), std::move(path)};
}

std::string replace_all(std::string text, const std::string& from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

// An error of reading the spilled copy names the caller's file instead of
// the temporary path, which is gone once the call returns.
Error relabel(Error e, const std::string& path, std::string_view shown) {
  switch (e.kind()) {
    case Error::Kind::Io:
      if (e.io()->text().find(path) == std::string::npos) return e;
      return Error(kxbase::IoError(e.io()->kind(), replace_all(e.io()->text(), path, shown)));
    case Error::Kind::Crs:
      return Error::crs(replace_all(e.message(), path, shown));
    case Error::Kind::Http:
      return Error::http(replace_all(e.message(), path, shown));
    case Error::Kind::Unsupported:
      return Error::unsupported(replace_all(e.message(), path, shown));
    case Error::Kind::InvalidArgument:
      return Error::invalid_argument(replace_all(e.message(), path, shown));
    case Error::Kind::InvalidData:
      return Error::invalid_data(replace_all(e.message(), path, shown));
    default:
      return e;
  }
}

}  // namespace

bool has_tiff_signature(std::span<const uint8_t> b) {
  if (b.size() < 4) return false;
  if (b[0] == 'I' && b[1] == 'I') return (b[2] == 42 || b[2] == 43) && b[3] == 0;
  if (b[0] == 'M' && b[1] == 'M') return b[2] == 0 && (b[3] == 42 || b[3] == 43);
  return false;
}

namespace native {

std::string file_name(std::string_view name, std::string_view ext) {
  std::string_view n = name;
  while (!n.empty() && n.back() == '/') n.remove_suffix(1);
  const size_t slash = n.rfind('/');
  if (slash != std::string_view::npos) n = n.substr(slash + 1);
  if (n.empty() || n == "." || n == ".." || !utf8(n)) return "data." + std::string(ext);
  return std::string(n);
}

Result<Spilled> spill(std::span<const uint8_t> bytes, std::string_view name) {
  KX_ASSIGN_OR_RETURN(vfs::TempDir dir, vfs::TempDir::make(kTempPrefix));
  std::string path = (fs::path(dir.path()) / file_name(name, "dat")).string();
  if (!utf8(path)) return kxbase::Err(Error::invalid_argument("invalid file name " + in_quotes(name)));
  KX_RETURN_IF_ERROR(write_file(path, bytes));
  return Spilled{std::move(dir), std::move(path)};
}

Result<std::vector<uint8_t>> zip_entries(
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries) {
  std::vector<kxbase::zip::Entry> files;
  files.reserve(entries.size());
  for (const auto& [name, data] : entries) files.push_back({name, data});
  auto zipped = kxbase::zip::write_archive(files);
  if (!zipped.ok()) return kxbase::Err(Error::zip(zipped.error().text));
  return std::move(zipped).value();
}

Result<std::vector<uint8_t>> collect(const std::string& dir, const std::string& expected) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_regular_file(st))
      return kxbase::Err(Error::unsupported("the format writes a directory, which cannot be returned as bytes"));
    files.push_back(it->path());
  }
  if (ec)
    return kxbase::Err(Error(kxbase::IoError(kxbase::IoError::from_errno(ec.value()).kind(),
                                             in_quotes(dir) + ": " + ec.message())));
  if (files.empty()) return kxbase::Err(Error::invalid_data("the format wrote no file"));
  if (files.size() == 1 && files[0] == fs::path(expected)) {
    KX_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, par::read_file(files[0].string()));
    return bytes;
  }
  std::sort(files.begin(), files.end());
  std::vector<std::pair<std::string, std::vector<uint8_t>>> entries;
  entries.reserve(files.size());
  for (const fs::path& f : files) {
    std::string name = f.filename().string();
    if (!utf8(name)) name.clear();
    KX_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, par::read_file(f.string()));
    entries.emplace_back(std::move(name), std::move(bytes));
  }
  return zip_entries(entries);
}

}  // namespace native

Result<Dataset> open_bytes(std::span<const uint8_t> bytes, std::string_view name) {
  KX_ASSIGN_OR_RETURN(native::Spilled spilled, native::spill(bytes, name));
  // The dataset is read whole, so nothing refers to the directory once open
  // returns; `spilled` removes it on the way out.
  Result<Dataset> ds = dataset::open(spilled.path);
  if (!ds.ok()) return kxbase::Err(relabel(std::move(ds).error(), spilled.path, native::file_name(name, "dat")));
  return ds;
}

Result<RasterDataset> open_raster_bytes(std::span<const uint8_t> bytes, std::string_view name) {
  KX_ASSIGN_OR_RETURN(Dataset ds, open_bytes(bytes, name));
  if (auto* r = std::get_if<RasterDataset>(&ds)) return std::move(*r);
  return kxbase::Err(Error::unsupported(in_quotes(native::file_name(name, "dat")) + " is a vector dataset, not a raster"));
}

Result<lazy::LazyRaster> open_raster_lazy_bytes(std::vector<uint8_t> bytes, std::string_view name) {
  const std::string file = native::file_name(name, "dat");
  if (tiles::archive_kind(file)) {
    KX_ASSIGN_OR_RETURN(tiles::TileArchive archive, tiles::TileArchive::from_bytes(std::move(bytes)));
    KX_ASSIGN_OR_RETURN(tiles::TileRaster raster, tiles::TileRaster::make(std::move(archive), std::nullopt));
    return tiles::from_tiles(std::move(raster));
  }
  if (has_tiff_signature(bytes)) {
    auto opened = lazy::LazyRaster::from_tiff_bytes(std::move(bytes));
    if (opened.ok() && opened.value()) return std::move(*opened.value());
    // The decoder declined or found the header broken. Other failures (a
    // layout it does not support, memory, I/O) keep their own error.
    if (opened.ok() || opened.error().kind() == Error::Kind::InvalidData ||
        opened.error().kind() == Error::Kind::Raster)
      return kxbase::Err(Error::invalid_data(in_quotes(file) + " is not a valid TIFF"));
    return kxbase::Err(std::move(opened).error());
  }
  KX_ASSIGN_OR_RETURN(RasterDataset ds, open_raster_bytes(bytes, name));
  return lazy::LazyRaster::from_dataset(std::move(ds));
}

Result<std::vector<uint8_t>> write_raster_bytes(const RasterDataset& dataset, std::string_view name,
                                                const RasterWriteOptions& options) {
  std::optional<formats::RasterDriver> driver = options.driver;
  if (!driver) driver = formats::for_extension<formats::RasterDriver>(name);
  if (!driver)
    return kxbase::Err(
        Error::invalid_argument("cannot tell the output format of " + in_quotes(name) + ": give it explicitly"));
  const auto exts = formats::extensions(*driver);
  const std::string_view ext = exts.empty() ? std::string_view("tif") : exts.front();
  KX_ASSIGN_OR_RETURN(OutputSlot slot, output_slot(name, ext));
  RasterWriteOptions fixed = options;
  fixed.driver = driver;
  if (fixed.band_attributes.empty()) fixed.band_attributes = dataset.band_attributes;
  if (!dataset.mask.empty()) {
    // The mask goes where the format keeps one, else into nodata.
    KX_RETURN_IF_ERROR(dataset::write_raster_dataset(dataset, slot.path, fixed));
  } else {
    KX_RETURN_IF_ERROR(dataset::write_raster_with_nodata(dataset.raster, dataset.nodata_set, slot.path, fixed,
                                                         dataset.raster.nodata));
  }
  return native::collect(slot.dir.path(), slot.path);
}

Result<std::vector<uint8_t>> write_vector_bytes(std::span<const kxvector::Layer> layers, std::string_view name,
                                                const VectorWriteOptions& options) {
  std::optional<formats::VectorDriver> driver = options.driver;
  if (!driver) driver = formats::for_extension<formats::VectorDriver>(name);
  if (!driver)
    return kxbase::Err(
        Error::invalid_argument("cannot tell the output format of " + in_quotes(name) + ": give it explicitly"));
  const auto exts = formats::extensions(*driver);
  const std::string_view ext = exts.empty() ? std::string_view("dat") : exts.front();
  KX_ASSIGN_OR_RETURN(OutputSlot slot, output_slot(name, ext));
  VectorWriteOptions fixed = options;
  fixed.driver = driver;
  KX_RETURN_IF_ERROR(dataset::write_vector(layers, slot.path, fixed));
  return native::collect(slot.dir.path(), slot.path);
}

}  // namespace gorvex::memory
