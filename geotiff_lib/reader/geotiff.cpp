// Opening a GeoTIFF: the header, the first directory and what the reader
// takes from its tags.
#include "geotiff_lib/reader/geotiff.h"

#include <cmath>
#include <limits>

#include "geotiff_lib/reader/metadata_text.h"

namespace kxgeotiff {
namespace {

using Kind = IfdValue::Kind;

std::optional<uint64_t> tag_u64(const Ifd& ifd, uint16_t tag) {
  const IfdEntry* e = ifd.find(tag);
  return e ? e->value.as_u64() : std::nullopt;
}

// GDAL_NODATA as text (Ascii, or Byte/Undefined bytes), else a NODATA mark in
// an Ascii GDAL_METADATA.
std::optional<double> parse_nodata(const Ifd& ifd) {
  if (const IfdEntry* e = ifd.find(tag::kGdalNodata))
    if (auto text = e->value.as_text())
      if (auto v = metadata_text::parse_no_data_text(*text)) return v;
  if (const IfdEntry* e = ifd.find(tag::kGdalMetadata); e && e->value.kind() == Kind::Ascii)
    return metadata_text::parse_no_data_text(e->value.get<Kind::Ascii>());
  return std::nullopt;
}

GeoTiffResult<ImageInfo> parse_image_info(const Ifd& ifd, bool big_endian) {
  ImageInfo info;
  const auto width = tag_u64(ifd, tag::kImageWidth);
  if (!width) return kxbase::Err(GeoTiffError::missing_tag("ImageWidth", tag::kImageWidth));
  const auto height = tag_u64(ifd, tag::kImageLength);
  if (!height) return kxbase::Err(GeoTiffError::missing_tag("ImageLength", tag::kImageLength));
  info.width = static_cast<uint32_t>(*width);
  info.height = static_cast<uint32_t>(*height);
  info.bands = static_cast<uint16_t>(tag_u64(ifd, tag::kSamplesPerPixel).value_or(1));
  // TIFF 6.0's default is 1 bit (bilevel files often leave the tag out);
  // reading such a file as 8-bit would misread its packed bits.
  info.bits_per_sample = static_cast<uint16_t>(tag_u64(ifd, tag::kBitsPerSample).value_or(1));
  if (const auto f = tag_u64(ifd, tag::kSampleFormat)) info.sample_format = sample_format_from_code(*f);
  info.compression = TiffCompression::from_code(static_cast<uint16_t>(tag_u64(ifd, tag::kCompression).value_or(1)));
  const uint64_t photometric = tag_u64(ifd, tag::kPhotometricInterpretation).value_or(1);
  info.photometric = (photometric <= 6 || photometric == 8) ? static_cast<uint8_t>(photometric) : 1;
  info.planar_config = tag_u64(ifd, tag::kPlanarConfiguration) == 2u ? 2 : 1;
  info.predictor = static_cast<uint16_t>(std::min<uint64_t>(tag_u64(ifd, tag::kPredictor).value_or(1), 0xFFFF));
  info.big_endian = big_endian;
  if (const IfdEntry* tables = ifd.find(tag::kJpegTables)) {
    if (tables->value.kind() == Kind::Undefined) info.jpeg_tables = tables->value.get<Kind::Undefined>();
    else if (tables->value.kind() == Kind::Byte) info.jpeg_tables = tables->value.get<Kind::Byte>();
  }
  info.nodata = parse_nodata(ifd);

  if (ifd.find(tag::kTileWidth) && ifd.find(tag::kTileLength)) {
    TileLayout tiles;
    tiles.tile_width = static_cast<uint32_t>(tag_u64(ifd, tag::kTileWidth).value_or(256));
    tiles.tile_height = static_cast<uint32_t>(tag_u64(ifd, tag::kTileLength).value_or(256));
    KX_ASSIGN_OR_RETURN(tiles.offsets, ifd.require_u64_vec(tag::kTileOffsets, "TileOffsets"));
    KX_ASSIGN_OR_RETURN(tiles.byte_counts, ifd.require_u64_vec(tag::kTileByteCounts, "TileByteCounts"));
    info.layout = std::move(tiles);
  } else {
    StripLayout strips;
    strips.rows_per_strip = static_cast<uint32_t>(tag_u64(ifd, tag::kRowsPerStrip).value_or(info.height));
    KX_ASSIGN_OR_RETURN(strips.offsets, ifd.require_u64_vec(tag::kStripOffsets, "StripOffsets"));
    KX_ASSIGN_OR_RETURN(strips.byte_counts, ifd.require_u64_vec(tag::kStripByteCounts, "StripByteCounts"));
    info.layout = std::move(strips);
  }
  if (info.width == 0 || info.height == 0 || info.bands == 0)
    return kxbase::Err(GeoTiffError::invalid_dimensions(info.width, info.height, info.bands));
  return info;
}

std::optional<std::array<double, 6>> parse_geo_transform(const Ifd& ifd) {
  const IfdEntry* scale_entry = ifd.find(tag::kModelPixelScale);
  const IfdEntry* tie_entry = ifd.find(tag::kModelTiepoint);
  if (!scale_entry || !tie_entry) return std::nullopt;
  const auto scale = scale_entry->value.as_f64_vec();
  const auto tie = tie_entry->value.as_f64_vec();
  if (!scale || !tie || scale->size() < 2 || tie->size() < 6) return std::nullopt;
  const double sx = (*scale)[0], sy = (*scale)[1];
  const double i = (*tie)[0], j = (*tie)[1], x = (*tie)[3], y = (*tie)[4];
  return std::array<double, 6>{x - i * sx, sx, 0.0, y + j * sy, 0.0, -sy};
}

GeoTiffResult<std::optional<GeoKeyDirectory>> parse_geo_keys(const Ifd& ifd) {
  const IfdEntry* dir = ifd.find(tag::kGeoKeyDirectory);
  if (!dir || dir->value.kind() != Kind::Short) return std::optional<GeoKeyDirectory>();
  std::vector<double> doubles;
  if (const IfdEntry* d = ifd.find(tag::kGeoDoubleParams))
    if (auto v = d->value.as_f64_vec()) doubles = std::move(*v);
  std::string ascii;
  if (const IfdEntry* a = ifd.find(tag::kGeoAsciiParams); a && a->value.kind() == Kind::Ascii)
    ascii = a->value.get<Kind::Ascii>();
  KX_ASSIGN_OR_RETURN(GeoKeyDirectory keys, GeoKeyDirectory::parse(dir->value.get<Kind::Short>(), doubles, ascii));
  return std::optional<GeoKeyDirectory>(std::move(keys));
}

std::optional<std::pair<double, double>> parse_value_transform(const Ifd& ifd) {
  const IfdEntry* e = ifd.find(tag::kGdalMetadata);
  if (!e) return std::nullopt;
  const auto text = e->value.as_text();
  if (!text) return std::nullopt;
  const double scale =
      metadata_text::parse_named_numeric(*text, {"scale", "scalefactor", "scale_factor", "multiplicative_factor"})
          .value_or(1.0);
  const double offset = metadata_text::parse_named_numeric(*text, {"offset", "add_offset", "data_offset"}).value_or(0.0);
  if (!std::isfinite(scale) || !std::isfinite(offset)) return std::nullopt;
  constexpr double eps = std::numeric_limits<double>::epsilon();
  if (std::fabs(scale - 1.0) <= eps && std::fabs(offset) <= eps) return std::nullopt;
  return std::pair{scale, offset};
}

}  // namespace

GeoTiffResult<GeoTiff> GeoTiff::from_input(std::shared_ptr<const ByteInput> input) {
  KX_ASSIGN_OR_RETURN(TiffReader reader, TiffReader::open(std::move(input)));
  KX_ASSIGN_OR_RETURN(Ifd ifd, reader.read_ifd(reader.first_ifd_offset()));
  GeoTiff tiff;
  tiff.input_ = reader.input();
  KX_ASSIGN_OR_RETURN(tiff.info, parse_image_info(ifd, reader.big_endian()));
  tiff.geo_transform = parse_geo_transform(ifd);
  tiff.gcps_only = !tiff.geo_transform && ifd.find(tag::kModelTiepoint) && !ifd.find(tag::kModelPixelScale);
  KX_ASSIGN_OR_RETURN(tiff.geo_keys, parse_geo_keys(ifd));
  tiff.value_transform = parse_value_transform(ifd);
  tiff.is_bigtiff = reader.is_bigtiff();
  return tiff;
}

GeoTiffResult<GeoTiff> GeoTiff::open(const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::unique_ptr<ByteInput> input, file_input(path));
  return from_input(std::move(input));
}

GeoTiffResult<GeoTiff> GeoTiff::from_bytes(std::vector<uint8_t> bytes) {
  return from_input(memory_input(std::move(bytes)));
}

std::optional<uint16_t> GeoTiff::epsg() const {
  if (!geo_keys) return std::nullopt;
  for (uint16_t key : {geokey::kProjectedCsType, geokey::kGeographicType})
    if (const GeoKeyEntry* e = geo_keys->get(key))
      if (auto code = e->short_value(); code && *code != geokey::kUserDefined) return code;
  return std::nullopt;
}

}  // namespace kxgeotiff
