// The GeoTIFF key directory (tags 34735, 34736 and 34737): parsed from the
// three tags, encoded back into them, and built for an EPSG code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "geotiff_lib/error/geotiff_error.h"

namespace kxgeotiff {

namespace geokey {
inline constexpr uint16_t kModelType = 1024;      // 1 projected, 2 geographic
inline constexpr uint16_t kRasterType = 1025;     // 1 pixel is area
inline constexpr uint16_t kGeographicType = 2048;
inline constexpr uint16_t kProjectedCsType = 3072;
inline constexpr uint16_t kVerticalUnits = 4099;
inline constexpr uint16_t kUserDefined = 32767;
}  // namespace geokey

struct GeoKeyEntry {
  enum class Kind : uint8_t { Short, Doubles, Ascii };
  uint16_t key_id = 0;
  // Short: location 0; Doubles: location 34736; Ascii: location 34737.
  std::variant<uint16_t, std::vector<double>, std::string> value;

  Kind kind() const { return static_cast<Kind>(value.index()); }
  // The value of a Short entry; none for the other kinds.
  std::optional<uint16_t> short_value() const {
    if (const auto* v = std::get_if<uint16_t>(&value)) return *v;
    return std::nullopt;
  }
  bool operator==(const GeoKeyEntry&) const = default;
};

// The three tag values of a directory.
struct EncodedGeoKeys {
  std::vector<uint16_t> directory;  // tag 34735
  std::vector<double> doubles;      // tag 34736
  std::string ascii;                // tag 34737, without the TIFF terminator
};

struct GeoKeyDirectory {
  uint16_t version = 1;
  uint16_t key_revision = 1;
  uint16_t minor_revision = 0;
  std::vector<GeoKeyEntry> entries;  // file order, or the order of adding; never sorted

  // InvalidGeoKey for a short header, a key count past the words given, a
  // parameter slice outside its tag or an unknown tag location.
  static GeoTiffResult<GeoKeyDirectory> parse(std::span<const uint16_t> directory, std::span<const double> doubles,
                                              std::string_view ascii);
  // The first entry with `key_id`, or null.
  const GeoKeyEntry* get(uint16_t key_id) const;
  // InvalidGeoKey when a count, an offset or the key count would not fit
  // the directory's 16-bit words: such a directory cannot be stored.
  GeoTiffResult<EncodedGeoKeys> encode() const;

  bool operator==(const GeoKeyDirectory&) const = default;
};

// The small EPSG-only key sets the writers emit.
class GeoKeyBuilder {
 public:
  // Appends 1024 = 1 (projected), 1025 = 1 (pixel is area), 3072 = code.
  GeoKeyBuilder projected_epsg(uint16_t code) &&;
  GeoKeyBuilder projected_epsg(uint16_t code) const& { return GeoKeyBuilder(*this).projected_epsg(code); }
  // Appends 1024 = 2 (geographic), 1025 = 1, 2048 = code.
  GeoKeyBuilder geographic_epsg(uint16_t code) &&;
  GeoKeyBuilder geographic_epsg(uint16_t code) const& { return GeoKeyBuilder(*this).geographic_epsg(code); }

  const std::vector<GeoKeyEntry>& entries() const { return entries_; }
  // A directory of version 1, key revision 1, minor revision 0 with the entries.
  GeoKeyDirectory build() && { return GeoKeyDirectory{1, 1, 0, std::move(entries_)}; }
  GeoKeyDirectory build() const& { return GeoKeyDirectory{1, 1, 0, entries_}; }

 private:
  std::vector<GeoKeyEntry> entries_;
};

}  // namespace kxgeotiff
