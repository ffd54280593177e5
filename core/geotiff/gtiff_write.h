// The GeoTIFF / COG writer: prepare builds every tag and encoded chunk of
// every image, assemble lays the file out (plain GeoTIFF, or COG with its
// structural metadata, IFDs before the data, smallest overview's data first
// and every chunk framed by a size leader and a 4-byte trailer).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/geotiff/geokeys.h"
#include "core/geotiff/stream_levels.h"
#include "core/geotiff/write_options.h"
#include "geotiff_lib/writer/tiff_tag.h"
#include "raster_lib/raster.h"

namespace gorvex::gtiff_write {

// One TIFF tag value.
struct Value {
  struct Short { std::vector<uint16_t> v; };
  struct Offsets { std::vector<uint64_t> v; };  // LONG in classic TIFF, LONG8 in BigTIFF
  struct Long { std::vector<uint32_t> v; };
  struct Double { std::vector<double> v; };
  struct Ascii { std::string v; };
  std::variant<Short, Offsets, Long, Double, Ascii> data;

  // The value as tag `code`, encoded little-endian.
  kxgeotiff::TiffTag to_tag(uint16_t code, bool bigtiff) const;
};
using Tag = std::pair<uint16_t, Value>;

// One image directory: tags sorted by number (without offsets and byte
// counts), encoded chunks in chunk order, tiles or strips.
struct Image {
  std::vector<Tag> tags;
  std::vector<std::vector<uint8_t>> chunks;
  bool tiled = false;
  // A deferred image's chunks are not held: `encode` makes chunk i when it is
  // written, and `sizes` holds each one's size once it has been (zeros
  // before); `chunks` stays empty.
  std::function<Result<std::vector<uint8_t>>(size_t)> encode;
  std::vector<uint64_t> sizes;
  // Called before the chunks from `first` on are encoded, when the image
  // reads its samples as it goes: makes them ready and returns how many
  // (at least one) the batch takes.
  std::function<Result<size_t>(size_t first)> load;

  bool deferred() const { return static_cast<bool>(encode); }
  size_t chunk_count() const { return deferred() ? sizes.size() : chunks.size(); }
  uint64_t chunk_size(size_t c) const { return deferred() ? sizes[c] : chunks[c].size(); }
};

struct Prepared {
  std::vector<Image> images;  // full resolution first, then overviews largest first
  bool bigtiff = false;
  bool cog = false;
};

// GeoKeys of a raster's CRS: EPSG codes up to 65535 as such, other CRSs as
// user-defined keys or an ESRI PE string; none when it has no CRS. A CRS
// with a side_file_wkt gets the raster-type key alone.
Result<std::optional<geokeys::GeoKeyValues>> crs_keys(const kxraster::CrsInfo& info);

// The WKT1 of a CRS the GeoKeys cannot state (an unrotated oblique
// Mercator, +no_rot), which goes in a PAM side file: the "custom_proj4"
// projection with the PROJ text as its PROJ4 extension. None for every
// other CRS; a Crs error for such a CRS in another unit than metres.
Result<std::optional<std::string>> side_file_wkt(const kxraster::CrsInfo& info);
// The nodata of each band (band 1 first) that GDAL_NODATA, which holds
// `nodata` for all bands, cannot state: a band's own value where it has one
// that differs; empty when every band has `nodata`.
std::vector<std::optional<double>> side_file_nodata(std::optional<double> nodata,
                                                    const std::vector<BandAttributes>& bands);
// Writes "<path>.aux.xml" holding `wkt` as the dataset's SRS and the bands'
// own nodata values (side_file_nodata); with neither, removes an older
// "<path>.aux.xml" instead, since the reader takes its CRS and nodata for
// the new file's.
Result<void> write_side_file(const std::string& path, const std::optional<std::string>& wkt,
                             const std::vector<std::optional<double>>& band_nodata);

// Key values as stored in tags 34735 (directory), 34736 and 34737 (pieces
// ending in '|', no NUL).
struct EncodedKeys {
  std::vector<uint16_t> directory;
  std::vector<double> doubles;
  std::string ascii;
};
EncodedKeys encode_keys(const geokeys::GeoKeyValues& k);

// With `defer`, every image is left deferred: its chunks are made as write
// streams them out (the raster must outlive that; the overviews' samples are
// kept for it instead of their coded chunks).
Result<Prepared> prepare(const kxraster::Raster& raster, const GtiffWriteOptions& options, bool defer = false);

// Where a deferred write's samples come from and its overviews go.
struct Streaming {
  // Reads the raster's rows as they are needed; empty: the raster holds its
  // samples. With a reader the raster is a header (its samples empty).
  RowReader rows;
  // A temporary file beside this path holds the overviews' coded chunks: the
  // overviews are made from the full-resolution rows as they pass and only
  // their coded chunks are kept.
  std::string spill_beside;
};
// A deferred prepare whose overviews are made and encoded at once, tile row
// by tile row, into a temporary file; the full-resolution chunks are
// encoded as they are written, from `streaming.rows` when given.
Result<Prepared> prepare_streamed(const kxraster::Raster& raster, const GtiffWriteOptions& options,
                                  const Streaming& streaming);

// Receives the file's bytes in order.
using Sink = std::function<Result<void>(const uint8_t* data, size_t size)>;

// Lays the file out. A classic layout whose offsets would not fit 32 bits is
// laid out as BigTIFF instead.
Result<void> assemble(const Prepared& prepared, const Sink& sink);

// prepare, then assemble into a temporary file next to `path` that is
// renamed over it on success; a failure leaves any old file untouched.
Result<void> write(const kxraster::Raster& raster, const std::string& path, const GtiffWriteOptions& options);
// The same for a raster header whose rows `rows` reads a few tile rows at a
// time: the bytes are those write gives for the whole raster.
Result<void> write_rows(const kxraster::Raster& header, const RowReader& rows, const std::string& path,
                        const GtiffWriteOptions& options);
// The bytes write would store.
Result<std::vector<uint8_t>> encode(const kxraster::Raster& raster, const GtiffWriteOptions& options);

}  // namespace gorvex::gtiff_write
