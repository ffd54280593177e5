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
