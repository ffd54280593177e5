#include "core/geotiff/write_options.h"

#include <string>

#include "base/text.h"

namespace gorvex::gtiff_write {

std::optional<Compression> Compression::parse(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string up = kxbase::ascii_upper(name);
  if (up == "NONE") return Compression::None;
  if (up == "LZW") return Compression::Lzw;
  if (up == "ZIP" || up == "DEFLATE") return Compression::Deflate;
  if (up == "PACKBITS") return Compression::PackBits;
  if (up == "ZSTD") return Compression::Zstd;
  return std::nullopt;
}

uint16_t Compression::tiff_code() const {
  switch (v_) {
    case None: return 1;
    case Lzw: return 5;
    case Deflate: return 8;
    case PackBits: return 32773;
    case Zstd: return 50000;
  }
  return 1;
}

}  // namespace gorvex::gtiff_write

namespace gorvex::gtiff_write {

namespace {

Error bad_value(std::string_view key, std::string_view value, std::string_view expected) {
  return Error::invalid_argument("invalid value '" + std::string(value) + "' for the creation option " +
                                 kxbase::ascii_upper(key) + " (" + std::string(expected) + ")");
}

// A decimal in [lo, hi].
Result<int> ranged(std::string_view key, std::string_view value, int lo, int hi) {
  const auto n = kxbase::parse_unsigned_decimal(kxbase::ascii_trim(value));
  if (!n || *n < uint64_t(lo) || *n > uint64_t(hi))
    return kxbase::Err(bad_value(key, value, std::to_string(lo) + " to " + std::to_string(hi)));
  return static_cast<int>(*n);
}

Result<bool> yes_no(std::string_view key, std::string_view value) {
  const std::string v = kxbase::ascii_upper(kxbase::ascii_trim(value));
  if (v == "YES" || v == "TRUE" || v == "ON" || v == "1") return true;
  if (v == "NO" || v == "FALSE" || v == "OFF" || v == "0") return false;
  return kxbase::Err(bad_value(key, value, "YES or NO"));
}

}  // namespace

Result<CreationOptions> parse_creation_options(const std::vector<std::pair<std::string, std::string>>& options) {
  CreationOptions o;
  for (const auto& [key_in, value] : options) {
    const std::string key = kxbase::ascii_upper(key_in);
    const std::string up = kxbase::ascii_upper(kxbase::ascii_trim(value));
    if (key == "COMPRESS") {
      o.compress = std::string(kxbase::ascii_trim(value));
    } else if (key == "PREDICTOR") {
      o.automatic_predictor = false;
      if (up == "1" || up == "NO" || up == "NONE" || up == "FALSE") o.predictor = Predictor::None;
      else if (up == "2" || up == "STANDARD" || up == "HORIZONTAL") o.predictor = Predictor::Horizontal;
      else if (up == "3" || up == "FLOATING_POINT") o.predictor = Predictor::FloatingPoint;
      else if (up == "YES" || up == "TRUE") o.predictor.reset(), o.automatic_predictor = true;
      else return kxbase::Err(bad_value(key_in, value, "1, 2, 3, YES, NO, STANDARD or FLOATING_POINT"));
    } else if (key == "ZLEVEL") {
      KX_ASSIGN_OR_RETURN(o.deflate_level, ranged(key_in, value, 1, 12));
    } else if (key == "ZSTD_LEVEL") {
      KX_ASSIGN_OR_RETURN(o.zstd_level, ranged(key_in, value, 1, 22));
    } else if (key == "LEVEL") {
      // One level for whichever codec is chosen, checked against its range there.
      KX_ASSIGN_OR_RETURN(int n, ranged(key_in, value, 1, 22));
      o.deflate_level = o.zstd_level = n;
    } else if (key == "QUALITY" || key == "JPEG_QUALITY" || key == "WEBP_LEVEL") {
      KX_ASSIGN_OR_RETURN(o.quality, ranged(key_in, value, 1, 100));
    } else if (key == "BLOCKSIZE" || key == "BLOCKXSIZE" || key == "BLOCKYSIZE") {
      KX_ASSIGN_OR_RETURN(int n, ranged(key_in, value, 16, 1 << 20));
      if (o.tile_size && *o.tile_size != uint32_t(n))
        return kxbase::Err(Error::invalid_argument("tiles are square: BLOCKXSIZE and BLOCKYSIZE must be equal"));
      o.tile_size = uint32_t(n);
    } else if (key == "TILED") {
      KX_ASSIGN_OR_RETURN(o.tiled, yes_no(key_in, value));
    } else if (key == "BIGTIFF") {
      if (up == "YES" || up == "TRUE") o.bigtiff = true;
      else if (up == "NO" || up == "FALSE" || up == "IF_NEEDED" || up == "IF_SAFER") o.bigtiff = false;
      else return kxbase::Err(bad_value(key_in, value, "YES, NO, IF_NEEDED or IF_SAFER"));
    } else if (key == "OVERVIEW_RESAMPLING" || key == "RESAMPLING") {
      if (up == "NEAREST" || up == "NEAR") o.nearest = true;
      else if (up == "AVERAGE") o.nearest = false;
      else return kxbase::Err(bad_value(key_in, value, "NEAREST or AVERAGE"));
    } else if (key == "PHOTOMETRIC") {
      if (up == "YCBCR") o.ycbcr = true;
      else if (up == "RGB") o.ycbcr = false;
      else if (up != "MINISBLACK") return kxbase::Err(bad_value(key_in, value, "YCBCR, RGB or MINISBLACK"));
    } else if (key == "INTERLEAVE") {
      if (up != "PIXEL") return kxbase::Err(bad_value(key_in, value, "PIXEL: samples are always interleaved"));
    }
    // NUM_THREADS is known and ignored (the worker pool is always used);
    // the writers refuse unknown names before this is reached.
  }
  return o;
}

Result<Predictor> predictor_for(const CreationOptions& options, kxraster::DataType type) {
  if (options.automatic_predictor) return type.is_float() ? Predictor::FloatingPoint : Predictor::Horizontal;
  const Predictor p = options.predictor.value_or(Predictor::None);
  if (p == Predictor::FloatingPoint && !type.is_float())
    return kxbase::Err(Error::invalid_argument("PREDICTOR=3 (floating point) needs floating-point samples"));
  return p;
}

}  // namespace gorvex::gtiff_write
