// Datasets read from and written to bytes held in memory.
//
// Byte input is spilled as one file into a private temporary directory
// ("gorvex-mem-XXXXXX") and opened through the ordinary open dispatch; byte
// output is written by the ordinary write dispatch into such a directory and
// read back: the file itself when the format writes one file, else a ZIP
// archive of every file the writer left (sorted names, no directories,
// deflate, all times 1980-01-01 00:00:00, so equal datasets give equal
// bytes). The directory is deleted before each call returns, on success and
// on failure alike.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset.h"
#include "core/error.h"
#include "core/lazy/lazy_raster.h"
#include "core/vfs.h"

namespace gorvex::memory {

inline constexpr std::string_view kTempPrefix = "gorvex-mem-";

// Any dataset supported by dataset::open, including a zip archive given with
// a .zip name. Only the last component of `name` is used; its extension
// chooses the format and its stem names vector layers.
Result<Dataset> open_bytes(std::span<const uint8_t> bytes, std::string_view name);
// open_bytes of a raster; Unsupported "'{name}' is a vector dataset, not a
// raster" for vector bytes.
Result<RasterDataset> open_raster_bytes(std::span<const uint8_t> bytes, std::string_view name);
// The raster form for a lazy open of bytes. TIFF and BigTIFF bytes are read
// in place, window by window, by a lazy raster that owns them; a TIFF
// signature the decoder does not accept gives InvalidData "'{name}' is not a
// valid TIFF". Tile archives are refused with Unsupported until their reader
// is in the core. Other bytes are read whole, as open_raster_bytes does, and
// held in memory.
Result<lazy::LazyRaster> open_raster_lazy_bytes(std::vector<uint8_t> bytes, std::string_view name);

// The raster encoded by the write dispatch. The driver is the options' one,
// else the one of `name`'s extension (InvalidArgument "cannot tell the
// output format of '{name}': give it explicitly" when neither is known).
Result<std::vector<uint8_t>> write_raster_bytes(const RasterDataset& dataset, std::string_view name,
                                                const RasterWriteOptions& options);
// The layers encoded by the vector write dispatch; the driver as above.
Result<std::vector<uint8_t>> write_vector_bytes(std::span<const kxvector::Layer> layers, std::string_view name,
                                                const VectorWriteOptions& options);

// Whether the bytes start with a TIFF or BigTIFF signature ("II*\0", "II+\0",
// "MM\0*", "MM\0+").
bool has_tiff_signature(std::span<const uint8_t> bytes);

namespace native {

// The last path component of `name` when it is valid UTF-8, not empty and
// neither "." nor ".."; otherwise "data." followed by `ext`.
//   file_name("/some/dir/dem.tif", "dat") == "dem.tif"
//   file_name("..", "dat") == "data.dat"
std::string file_name(std::string_view name, std::string_view ext);

struct Spilled {
  vfs::TempDir dir;
  std::string path;  // the written file inside dir
};

// Writes the bytes into a new temporary directory under file_name(name,
// "dat"). Io on failure of the file system.
Result<Spilled> spill(std::span<const uint8_t> bytes, std::string_view name);

// The bytes a writer left in `dir`: the file itself when it is the only one
// and is `expected` (the path the writer was given), else a ZIP archive of
// all of them. Unsupported "the format writes a directory, which cannot be
// returned as bytes" for any entry that is not a regular file; InvalidData
// "the format wrote no file" for an empty directory (an empty archive would
// pass a failed write off as an empty dataset).
Result<std::vector<uint8_t>> collect(const std::string& dir, const std::string& expected);

// A ZIP archive of (name, bytes) entries in the order given: deflate at the
// default level, DOS time 1980-01-01 00:00:00, no directory entries.
// Errors of the archive writer are InvalidData "zip: ...".
Result<std::vector<uint8_t>> zip_entries(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries);

}  // namespace native

}  // namespace gorvex::memory
