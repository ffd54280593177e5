// SpatialRef: the CRS value every part of the core passes around.
//
// Up to three descriptions of one CRS: a WKT text (WKT1 or WKT2, stored as
// given, but for the axes a WKT1 text of a northing-first grid leaves
// unsaid, which parse() writes out: wkt::with_default_axes), a PROJ string
// (stored as given) and an EPSG code. None set means
// that no CRS is given. The value caches nothing: every query rebuilds its
// answer from the three fields, the embedded EPSG table and the kxprojection
// catalogue, so callers that need an answer repeatedly keep it themselves.
//
// Two parsers: parse() for CRS texts found inside data files and remote
// documents, which never touches the file system, and parse_user() for texts
// a user passes directly, which also accepts the path of a file holding one of
// the accepted forms.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/error.h"
#include "projection_lib/crs.h"
#include "raster_lib/crs_info.h"
#include "vector_lib/layer.h"

namespace gorvex::crs {

struct SpatialRef {
  std::optional<std::string> wkt;
  std::optional<std::string> proj;
  std::optional<uint32_t> epsg;

  // A CRS text from data: CRS84 aliases, PROJ strings, WKT texts, PROJJSON
  // objects, EPSG codes in bare, "EPSG:", URN and URL forms. Errors: Crs
  // "empty definition", "cannot parse '{}'", and those of from_epsg and
  // from_proj4.
  static Result<SpatialRef> parse(std::string_view text);
  // The same for text a user typed: a text that is none of these forms may
  // also be the path of a regular file (at most kMaxFileBytes) holding one,
  // followed at most kMaxFileHops times. A CRS the engine cannot build from
  // what was read is refused here (Crs "cannot read the CRS '{}': {why}"),
  // never kept to be written into files as it stands; a whole WKT node of a
  // method the engine lacks is kept, as other readers may know it.
  static Result<SpatialRef> parse_user(std::string_view text);

  static constexpr size_t kMaxFileBytes = 1 << 20;
  static constexpr int kMaxFileHops = 4;

  // The table's WKT for the code, else kxprojection's OGC WKT; Crs "unknown
  // EPSG code {}" when neither knows it.
  static Result<SpatialRef> from_epsg(uint32_t code);
  // The text unchanged with the code identify_epsg finds.
  static SpatialRef from_wkt(std::string_view text);
  // An init=epsg:N reference builds that code; any other string is checked
  // by the core's definition reader (its error returned) and kept with an
  // ESRI-flavoured WKT when kxprojection can read it.
  static Result<SpatialRef> from_proj4(std::string_view text);
  static SpatialRef from_layer(const kxvector::Layer& layer);
  static SpatialRef from_raster_crs(const kxraster::CrsInfo& info);

  // The WKT of the CRS: the stored one, else the code's, else the PROJ
  // string's; none when nothing yields one.
  std::optional<std::string> to_wkt() const;
  // The CRS name; none when nothing yields one.
  std::optional<std::string> name() const;
  // "EPSG:{code}", else the name, else "unknown".
  std::string label() const;
  // Equal codes when both carry one, else byte-equal WKT texts.
  bool same_as(const SpatialRef& other) const;
  bool is_geographic() const;
  // A kxprojection CRS: from the code, else the WKT, else the PROJ string;
  // Crs "the CRS is unknown" when no field is usable.
  Result<kxprojection::Crs> to_kxp() const;
  kxraster::CrsInfo to_crs_info() const;
  // Writes the code and the WKT into the layer's CRS record (clearing what is
  // absent; no record is left when both are).
  void apply_to_layer(kxvector::Layer& layer) const;

  bool is_empty() const { return !wkt && !proj && !epsg; }
  bool operator==(const SpatialRef&) const = default;
};

// Writes label().
std::ostream& operator<<(std::ostream& os, const SpatialRef& ref);

}  // namespace gorvex::crs
