// GeoJp2: the decoded-header view of one JPEG 2000 file (a JP2 box file or a
// bare codestream). It owns the whole codestream with its parsed main header
// and georeferencing; the component decoders work on it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/boxes/box_reader.h"
#include "raster_lib/formats/jpeg2000_core/boxes/image_header.h"
#include "raster_lib/formats/jpeg2000_core/codestream/cod.h"
#include "raster_lib/formats/jpeg2000_core/codestream/poc.h"
#include "raster_lib/formats/jpeg2000_core/codestream/qcd.h"
#include "raster_lib/formats/jpeg2000_core/codestream/siz.h"
#include "raster_lib/formats/jpeg2000_core/error.h"
#include "raster_lib/formats/jpeg2000_core/geo_meta/crs_info.h"
#include "raster_lib/formats/jpeg2000_core/types/color_space.h"

namespace kxraster::formats::jpeg2000_core {

// One tile-part of the codestream, as listed by GeoJp2::parse_tile_parts.
struct TilePartInfo {
  std::optional<Cod> cod_override;  // the last COD of this tile-part's header
  std::optional<Poc> poc_override;  // the last POC of the header that parsed
  uint64_t data_start = 0;          // first packet byte (SOD + 2)
  uint64_t data_end = 0;            // end of the tile-part
  uint16_t tile_index = 0;          // Isot
  bool has_poc = false;             // any POC segment, even one that failed to parse
  bool has_packed_packet_headers = false;  // a PPM or PPT segment
  uint8_t tile_part_index = 0;      // TPsot
  uint8_t tile_part_count = 0;      // TNsot (0 = not given)
};

struct GeoJp2 {
  std::optional<geo_meta::CrsInfo> georeferencing;  // GeoJP2 box, else the first usable GMLJP2 text
  Siz siz;  // from the main header, or synthesised from the image header box
  Cod cod;  // from the main header, or the default
  Qcd qcd;  // from the main header, or the default
  std::vector<uint8_t> codestream;  // SOC to the end
  std::optional<Poc> poc;           // parsed and validated; no decoder orders packets by it
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t components = 0;
  bool is_signed = false;  // of component 0
  ColorSpace color_space = ColorSpace::Greyscale;
  uint8_t bit_depth = 8;   // of component 0
  bool legacy_layout = false;  // the main header carries the single-block layout mark

  // Reads the whole file: a bare codestream when it starts FF 4F, else a JP2
  // box file.
  static Jp2Result<GeoJp2> open(const std::string& path);
  // The same for a whole file already in memory.
  static Jp2Result<GeoJp2> from_file_bytes(std::vector<uint8_t> file);

  // The tile-parts in codestream order, with their sequence validated.
  Jp2Result<std::vector<TilePartInfo>> parse_tile_parts() const;

  // One component as width x height samples, row-major, through the
  // decoding path that suits the codestream.
  Jp2Result<std::vector<int32_t>> decode_component(uint16_t component) const;
  // Every component, pixel-interleaved, with the multiple component
  // transform undone and samples clamped to their bit depth.
  Jp2Result<std::vector<int32_t>> read_all_components() const;
};

// Parses the main header of `codestream` (and the first tile-part header up
// to its SOD) into a GeoJp2, with the JP2 boxes' image header, colour
// specification and georeferencing when the file had them.
Jp2Result<GeoJp2> build_from_codestream(std::vector<uint8_t> codestream, const std::optional<ImageHeader>& image_header,
                                        const std::optional<ColourSpec>& colour_spec,
                                        std::optional<geo_meta::CrsInfo> georeferencing);

// What the reader takes from a JP2 file's boxes.
struct BoxMetadata {
  std::optional<ImageHeader> image_header;
  std::optional<ColourSpec> colour_spec;
  std::optional<geo_meta::CrsInfo> georeferencing;  // from a GeoJP2 box
  std::vector<std::string> xml;                     // "xml " boxes that are UTF-8, in order
  std::optional<std::vector<uint8_t>> codestream;   // the last "jp2c" payload
};

// Visits the boxes depth first ("jp2h" and "asoc" are descended into) and
// fills `out`; a later box of a kind replaces an earlier one.
Jp2Result<void> collect_metadata_from_boxes(const std::vector<RawBox>& boxes, BoxMetadata& out);

// Superboxes nest at most this deep; deeper files are refused rather than
// walked with unbounded recursion.
inline constexpr int kMaxBoxNesting = 32;

}  // namespace kxraster::formats::jpeg2000_core
