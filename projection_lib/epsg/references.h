// EPSG codes read out of text: short references ("4326", "EPSG:4326", OGC
// URNs and URLs) and the authority a WKT text declares for itself. Pure
// functions: anything outside their grammar gives no code, never an error,
// and a number that does not fit in 32 bits gives no code rather than a
// truncated one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kxprojection::epsg {

// "4326", "+4326", "EPSG:4326" (any case, separators among space, quotes,
// '(', ',', '/', ':', '['), "urn:ogc:def:crs:EPSG::4326", ".../EPSG/0/4326".
std::optional<uint32_t> epsg_from_srs_reference(std::string_view text);

// The EPSG code the top node of a WKT text declares for itself: its own
// AUTHORITY["EPSG",...] child, else its own ID["EPSG",...] child (codes of
// inner nodes, such as units, datums or a base CRS, never count). A compound
// CRS gives its horizontal part's code, else its own; a WKT2 bound CRS its
// source CRS's. A text without brackets or '(' is read as a short reference.
std::optional<uint32_t> epsg_from_wkt(std::string_view text);

// The top node's own code for `marker` (upper case, "AUTHORITY[\"EPSG\"," or
// "ID[\"EPSG\","; matched ignoring the text's ASCII case), with the
// compound and bound CRS rules of epsg_from_wkt.
std::optional<uint32_t> extract_epsg_after_marker(std::string_view text, std::string_view marker);

// The leading ASCII digits of `text` (digits of other scripts end the run).
std::string_view collect_leading_digits(std::string_view text);

// An unsigned 32-bit number: one optional '+', then ASCII digits only, at
// most 4294967295.
std::optional<uint32_t> parse_u32(std::string_view text);

}  // namespace kxprojection::epsg
