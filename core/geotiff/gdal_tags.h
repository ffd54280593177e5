// The two private TIFF tags that carry what GeoTIFF has no place for:
// GDAL_METADATA (42112), a small XML document of named text items, and
// GDAL_NODATA (42113), the nodata value as text. Pure functions; none fails.
#pragma once

#include <optional>
#include <string>
#include <span>
#include <string_view>

#include "core/band_attributes.h"
#include "raster_lib/raster.h"

namespace gorvex::geotiff {
struct GeoTags;
}

namespace gorvex::gtiff_write {

// Dataset items (no sample=, role= or domain= attribute) in document order,
// names and values unescaped and not trimmed.
kxraster::Metadata parse_gdal_metadata(std::string_view text);
// Band items (sample="N"): scale, offset, description and an Alpha colour
// interpretation by their role,
// the other named items as the band's metadata; one entry per band up to
// the last band named, none when no band item is present. Items of a band
// at or past `bands` are dropped.
std::vector<BandAttributes> parse_gdal_band_items(std::string_view text, size_t bands);
// The band items of GDAL_METADATA with the alpha bands of the image's
// ExtraSamples (1: associated, 2: unassociated alpha) marked; the extra
// samples are the last of `bands`.
std::vector<BandAttributes> band_attributes_of(std::string_view gdal_metadata,
                                               std::span<const uint16_t> extra_samples, size_t bands);
// The same from a file's tags, with each band's own nodata where the side
// file states one that is not band 1's.
std::vector<BandAttributes> band_attributes_of(const geotiff::GeoTags& tags, size_t bands);
// The GDAL_METADATA text of a metadata list: one <Item name="..."> line per
// pair, then each band's items (sample="N", with role= for scale, offset
// and description), as the other readers of the tag take them.
std::string build_gdal_metadata(const kxraster::Metadata& items, const std::vector<BandAttributes>& bands = {});
// "nan", "inf", "-inf", or the shortest positional decimal that reads back
// to the same double ("-9999", "0.0000001", "-0").
std::string format_nodata(double value);
// The GDAL_NODATA text of a band of `type`: a 64-bit integer band's
// integral value as its exact integer (a reader parses that text as an
// integer, and the shortest decimal of a double beyond 2^53, such as
// "1152921504606847000" for 2^60, is another integer); otherwise as
// format_nodata.
std::string format_nodata(kxraster::DataType type, double value);

}  // namespace gorvex::gtiff_write

namespace gorvex::geotiff {

// A GDAL_NODATA text already trimmed of white space: "nan"/"inf"/"+inf"/
// "-inf" in any case, or a plain decimal number; anything else is none.
std::optional<double> parse_nodata(std::string_view text);
// Whether a band of `type` can hold the nodata `value` (any value for
// floats); a value it cannot hold is no nodata at all, as the other readers
// have it. A fraction inside the range is kept, as they keep it.
bool nodata_fits(kxraster::DataType type, double value);

}  // namespace gorvex::geotiff
