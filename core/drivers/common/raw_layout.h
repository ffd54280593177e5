// The raw sample codec: typed samples stored as one array behind an optional
// header (ENVI, EHdr, ER Mapper, Idrisi, SAGA, Surfer, raw Zarr chunks...),
// band-sequential, -interleaved by line or by pixel, either byte order,
// top-down or bottom-up.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "raster_lib/data_type.h"
#include "raster_lib/raster.h"
#include "raster_lib/raster_data.h"

namespace gorvex::drivers::common {

// Order of bands, rows and columns in the file. Stored values other than 0
// and 1 read as Bip.
enum class Interleave : uint8_t { Bsq = 0, Bil = 1, Bip = 2 };
Interleave interleave_from_value(uint8_t v);

struct RawLayout {
  uint64_t columns = 0;
  uint64_t rows = 0;
  uint64_t bands = 1;
  uint64_t header_offset = 0;  // bytes before the first sample
  kxraster::DataType data_type = kxraster::DataType::U8;
  Interleave interleave = Interleave::Bsq;
  bool little_endian = true;
  bool bottom_up = false;  // the first stored row is the southernmost
};

// Samples of the layout's type, band-sequential with row 0 north. Too few
// bytes give InvalidData "expected {needed} bytes of pixels, found {available}";
// bytes beyond the needed ones are ignored. Samples are copied bit for bit.
Result<kxraster::RasterData> decode(std::span<const uint8_t> bytes, const RawLayout& layout);

// The file bytes of a raster: header_offset zero bytes for the caller to
// fill, then the samples in the layout's order and byte order. The raster's
// own dimensions and type are used; the layout contributes only the offset,
// interleave, byte order and row order.
std::vector<uint8_t> encode(const kxraster::Raster& raster, const RawLayout& layout);

// The raster's own sample bytes when they already are what encode would
// produce (no header offset, top-down, this machine's byte order, and
// band-sequential or a single band), so a writer can store them without a
// copy; empty otherwise (then call encode).
std::span<const uint8_t> stored_as_is(const kxraster::Raster& raster, const RawLayout& layout);

// The raster with its samples in another type: integers rounded half away
// from zero and saturated, NaN becoming 0 for integer types. The same type
// gives a copy.
kxraster::Raster convert(const kxraster::Raster& raster, kxraster::DataType target);

// convert for a format that stores `target`: every sample (NaN aside, which
// float targets keep) must come back as the same value, else InvalidArgument
// "band {b}: value {v} cannot be stored as {target} in {format}" names the
// first one that would not, and nothing is converted. So must the declared
// nodata ("band 1: nodata {v} cannot be stored as ...").
Result<kxraster::Raster> convert_exact(const kxraster::Raster& raster, std::optional<double> nodata,
                                       kxraster::DataType target, std::string_view format);

// The first of `candidates` that no sample equals (NaN samples never do):
// a missing-cell marker a format must write even for a raster without
// nodata, chosen so that no valid cell reads as missing. None when every
// candidate is taken.
std::optional<double> first_unused(const kxraster::RasterData& data, std::span<const double> candidates);

}  // namespace gorvex::drivers::common
