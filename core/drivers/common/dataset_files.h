// Whole-dataset file handling of the raw grid drivers: reading a raw data
// file into samples, turning south-up grids north-up, and writing the files
// of a dataset so that nothing of an older dataset with the same names is
// read back with the new one.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/drivers/common/raw_layout.h"
#include "core/drivers/common/set_replace.h"
#include "core/drivers/common/side_files.h"
#include "core/error.h"
#include "raster_lib/crs_info.h"
#include "raster_lib/raster_data.h"

namespace gorvex::drivers::common {

// The samples of a raw data file. The size the layout needs is checked
// against the file's size before anything is allocated (InvalidData
// "expected {} bytes of pixels, found {}"); unreadable files give Io.
// Band-sequential native-order files are read straight into the samples.
Result<kxraster::RasterData> read_raw(const std::string& path, const RawLayout& layout);

// A geotransform with a positive pixel height describes a grid whose first
// row is its south edge. Such samples are reversed row by row in every band
// and the transform made north-up, so row 0 is always north. The default
// (0, 1, 0, 0, 0, 1) of a file without georeferencing keeps its order, and
// so does a rotated or sheared grid, whose affine places its rows as stored.
void make_north_up(kxraster::RasterData& samples, size_t cols, size_t rows, size_t bands, GeoTransform& gt);

struct OutputFile {
  std::string path;
  std::string bytes;              // text files
  std::vector<uint8_t> raw = {};  // or binary data, kept without a copy
  // or binary data borrowed from the caller (a raster's own samples), which
  // must outlive the write: a large raster is then never held twice.
  std::span<const uint8_t> borrowed = {};
  // or the stream that writes the file piece by piece (a text grid of
  // gigabytes is never held whole).
  ByteStream stream = {};

  std::string_view content() const {
    if (!borrowed.empty()) return {reinterpret_cast<const char*>(borrowed.data()), borrowed.size()};
    return raw.empty() ? std::string_view(bytes)
                       : std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size());
  }
};

// Writes every file atomically (temporary sibling, then rename) in order,
// stopping at the first failure, then removes the `stale` files that an older
// dataset of the same names may have left (a .prj or PAM side file this
// write does not produce), so their CRS or nodata never comes back.
Result<void> write_dataset(const std::vector<OutputFile>& files, const std::vector<std::string>& stale);

// Adds the PAM side file of `path` holding only the CRS (when it yields a
// WKT) to the files of a dataset, else to its stale files: written with the
// other files as one set.
void add_crs_pam(std::vector<OutputFile>& files, std::vector<std::string>& stale, std::string_view path,
                 const kxraster::CrsInfo& crs);

// The PAM side file holding only the CRS (when it yields a WKT); otherwise
// an older PAM side file of the path is removed.
Result<void> write_crs_pam(std::string_view path, const kxraster::CrsInfo& crs);

// The last path component, as the headers that name their own files write it.
std::string file_name(std::string_view path);

}  // namespace gorvex::drivers::common
