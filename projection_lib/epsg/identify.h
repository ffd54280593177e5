// Scored EPSG identification: finds the EPSG code of a CRS that arrives
// without one by comparing it with a candidate built from every registry
// code that has no stored text. An exact pass looks for candidates of the
// same kind, datum, ellipsoid and parameters; when none matches, every
// candidate is scored on what it shares with the subject (kind, datum,
// ellipsoid, UTM zone, parameters, name) and the best one is taken when it
// reaches 70 points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "projection_lib/projection_kind.h"

namespace kxprojection {

class Crs;

namespace epsg {

enum class IdentifyPolicy : uint8_t {
  Lenient = 0,  // an ambiguous best candidate still gives its code
  Strict = 1,   // an ambiguous best candidate gives no code
};

struct EpsgIdentifyCandidate {
  double total_score = 0;
  double kind_score = 0;
  double datum_score = 0;
  double ellipsoid_score = 0;
  double zone_score = 0;
  double parameter_score = 0;
  double name_score = 0;
  uint32_t code = 0;
};

struct EpsgIdentifyReport {
  std::vector<EpsgIdentifyCandidate> candidates;  // ranked, at most 5
  std::optional<uint32_t> best_code;
  bool threshold_met = false;
  bool ambiguous = false;       // the best two scored totals tie
  bool from_authority = false;  // read from an EPSG authority of the text
};

// One precomputed candidate: the registry CRS of `code`, its texts already
// normalised.
struct CrsCandidate {
  std::string label;           // projection_kind_label
  std::string datum;           // normalize_datum_name of the datum name
  std::string name;            // normalize_name of the CRS name without " (EPSG:n)"
  std::string ellipsoid_name;  // as built
  double a = 0, b = 0, f = 0, e2 = 0, e = 0, ep2 = 0;
  double lon0 = 0, lat0 = 0, false_easting = 0, false_northing = 0, scale = 0;
  uint32_t code = 0;
  std::optional<uint8_t> utm_zone;
  std::optional<bool> utm_south;
  // The registry's copy of another CRS in a different axis order, named so
  // ("... (E-N)", "... (N-E)").
  bool axis_variant = false;
};

// The candidate table, ascending by code; built once on first use (by the
// worker pool), read without locking afterwards.
const std::vector<CrsCandidate>& crs_candidates();

std::optional<uint32_t> identify_epsg_from_crs(const Crs& crs);
// Does the registry's CRS for `code` stand for `crs`: the same ellipsoid,
// positions over the code's area of use within 1 mm (1e-9 degree for
// geographic CRSs) and the same shift to WGS 84 within 1 cm? Every code the
// identification answers passes this check.
bool figures_agree(const Crs& crs, uint32_t code);

// figures_agree without the datum's shift (the same ellipsoid and positions):
// for a CRS whose datum is the code's by name, where the registry builds the
// code from bare ellipsoid figures that say nothing of a shift.
bool positions_agree(const Crs& crs, uint32_t code);
// Is the code the registry's copy of another CRS in a different axis order,
// named so ("... (E-N)", "... (N-E)")? The core's identification prefers the
// main CRS, as other readers name it, among otherwise equal candidates; the
// scoring here leaves them tied (a strict identification then names neither).
bool is_axis_variant(uint32_t code);

// The datum half of figures_agree: the same kind (geographic or not), the
// same ellipsoid and the same shift to WGS 84 within 1 cm over the code's
// area. For texts whose name already claims the code's projection.
bool datums_agree(const Crs& crs, uint32_t code);

std::optional<uint32_t> identify_epsg_from_wkt_with_policy(std::string_view wkt,
                                                           IdentifyPolicy policy);
// None when the text cannot be parsed into a Crs (and has no EPSG authority).
std::optional<EpsgIdentifyReport> identify_epsg_from_wkt_report(std::string_view wkt,
                                                                IdentifyPolicy policy);
EpsgIdentifyReport identify_epsg_from_crs_report_internal(
    const Crs& crs, IdentifyPolicy policy, const std::optional<std::string>& datum_hint,
    const std::optional<std::string>& ellipsoid_hint, const std::optional<std::string>& name_hint);

// ASCII letters and digits only, letters lowered: "WGS 84 / UTM zone 33N"
// gives "wgs84utmzone33n".
std::string normalize_name(std::string_view text);
// normalize_name without a leading "d" (ESRI's "D_") and with the long
// datum names shortened ("northamerican1983" to "nad83", "wgs1984" to
// "wgs84", ...).
std::string normalize_datum_name(std::string_view text);
// The first family token the normalised datum text contains.
std::optional<std::string_view> datum_family(std::string_view normalized_datum);
std::string_view projection_kind_label(ProjectionTag tag);

struct UtmZoneHint {
  uint8_t zone = 0;
  bool south = false;
  bool operator==(const UtmZoneHint&) const = default;
};
// "zone" followed by 1..60 in a normalised name; south when an "s" follows.
std::optional<UtmZoneHint> extract_utm_zone_hint(std::string_view normalized_name);

}  // namespace epsg

}  // namespace kxprojection
