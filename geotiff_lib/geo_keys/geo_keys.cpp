#include "geotiff_lib/geo_keys/geo_keys.h"

#include "base/utf8.h"

namespace kxgeotiff {
namespace {

constexpr uint16_t kDoublesLocation = 34736;
constexpr uint16_t kAsciiLocation = 34737;

std::string s(uint64_t v) { return std::to_string(v); }

}  // namespace

GeoTiffResult<GeoKeyDirectory> GeoKeyDirectory::parse(std::span<const uint16_t> words,
                                                      std::span<const double> doubles, std::string_view ascii) {
  if (words.size() < 4)
    return kxbase::Err(GeoTiffError::invalid_geo_key("GeoKeyDirectory must have at least 4 header words"));
  const size_t n = words[3];
  if (words.size() < 4 + 4 * n)
    return kxbase::Err(GeoTiffError::invalid_geo_key("Directory claims " + s(n) + " keys but only " +
                                                     s(words.size() - 4) + " words available"));
  GeoKeyDirectory dir{words[0], words[1], words[2], {}};
  dir.entries.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint16_t key = words[4 + 4 * i];
    const uint16_t location = words[5 + 4 * i];
    const size_t count = words[6 + 4 * i];
    const size_t offset = words[7 + 4 * i];
    GeoKeyEntry entry{key, uint16_t{0}};
    if (location == 0) {
      entry.value = static_cast<uint16_t>(offset);
    } else if (location == kDoublesLocation) {
      if (offset + count > doubles.size())
        return kxbase::Err(GeoTiffError::invalid_geo_key("GeoKey " + s(key) + ": double offset " + s(offset) +
                                                         " + count " + s(count) + " out of range (" +
                                                         s(doubles.size()) + ")"));
      entry.value = std::vector<double>(doubles.begin() + offset, doubles.begin() + offset + count);
    } else if (location == kAsciiLocation) {
      if (offset + count > ascii.size())
        return kxbase::Err(GeoTiffError::invalid_geo_key("GeoKey " + s(key) + ": ASCII offset " + s(offset) +
                                                         " + count " + s(count) + " out of range (" +
                                                         s(ascii.size()) + ")"));
      std::string_view piece = ascii.substr(offset, count);
      while (!piece.empty() && piece.back() == '|') piece.remove_suffix(1);
      while (!piece.empty() && piece.back() == '\0') piece.remove_suffix(1);
      // Byte positions can cut a multi-byte character of a non-ASCII text;
      // the cut pieces become U+FFFD rather than invalid UTF-8.
      entry.value = kxbase::utf8_lossy(piece);
    } else {
      return kxbase::Err(
          GeoTiffError::invalid_geo_key("GeoKey " + s(key) + ": unknown tiff_tag_location " + s(location)));
    }
    dir.entries.push_back(std::move(entry));
  }
  return dir;
}

const GeoKeyEntry* GeoKeyDirectory::get(uint16_t key_id) const {
  for (const GeoKeyEntry& e : entries)
    if (e.key_id == key_id) return &e;
  return nullptr;
}

GeoTiffResult<EncodedGeoKeys> GeoKeyDirectory::encode() const {
  constexpr size_t kMax = 0xFFFF;
  if (entries.size() > kMax)
    return kxbase::Err(GeoTiffError::invalid_geo_key(s(entries.size()) + " keys do not fit a 16-bit key count"));
  EncodedGeoKeys out;
  out.directory = {version, key_revision, minor_revision, static_cast<uint16_t>(entries.size())};
  out.directory.reserve(4 + 4 * entries.size());
  for (const GeoKeyEntry& e : entries) {
    if (const auto* v = std::get_if<uint16_t>(&e.value)) {
      out.directory.insert(out.directory.end(), {e.key_id, 0, 1, *v});
    } else if (const auto* d = std::get_if<std::vector<double>>(&e.value)) {
      if (d->size() > kMax || out.doubles.size() > kMax)
        return kxbase::Err(GeoTiffError::invalid_geo_key("GeoKey " + s(e.key_id) +
                                                         ": double parameters past 65535 values cannot be stored"));
      out.directory.insert(out.directory.end(), {e.key_id, kDoublesLocation, static_cast<uint16_t>(d->size()),
                                                 static_cast<uint16_t>(out.doubles.size())});
      out.doubles.insert(out.doubles.end(), d->begin(), d->end());
    } else {
      const std::string& text = std::get<std::string>(e.value);
      if (text.size() + 1 > kMax || out.ascii.size() > kMax)
        return kxbase::Err(GeoTiffError::invalid_geo_key("GeoKey " + s(e.key_id) +
                                                         ": ASCII parameters past 65535 bytes cannot be stored"));
      out.directory.insert(out.directory.end(), {e.key_id, kAsciiLocation, static_cast<uint16_t>(text.size() + 1),
                                                 static_cast<uint16_t>(out.ascii.size())});
      out.ascii += text;
      out.ascii += '|';
    }
  }
  return out;
}

GeoKeyBuilder GeoKeyBuilder::projected_epsg(uint16_t code) && {
  entries_.push_back({geokey::kModelType, uint16_t{1}});
  entries_.push_back({geokey::kRasterType, uint16_t{1}});
  entries_.push_back({geokey::kProjectedCsType, code});
  return std::move(*this);
}

GeoKeyBuilder GeoKeyBuilder::geographic_epsg(uint16_t code) && {
  entries_.push_back({geokey::kModelType, uint16_t{2}});
  entries_.push_back({geokey::kRasterType, uint16_t{1}});
  entries_.push_back({geokey::kGeographicType, code});
  return std::move(*this);
}

}  // namespace kxgeotiff
