// The EPSG catalogue: a short descriptive record (name, area of use, unit)
// for every code the library knows. Geodetic parameters are the registry's
// business (registry.h); this is what a user reads about a code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kxprojection::epsg {

// The catalogue record of a code. The texts live for the whole run (they
// point into the embedded catalogue or into constants), so a record can be
// copied and kept freely.
struct EpsgInfo {
  std::string_view name;         // the CRS name alone, never the " (EPSG:n)" suffix
  std::string_view area_of_use;  // region label or EPSG area text; may be empty
  std::string_view unit;         // unit of the axes: "metre", "degree", "US survey foot", ...
  uint32_t code = 0;             // the code that was asked for
};

// The record of `code`, or nothing for a code the catalogue does not
// describe. Tried in order, the first answering wins: the common table, the
// zone-family rules, the rule for the registry's legacy texts, the table of
// EPSG dataset rows. Allocates nothing; safe from any thread.
std::optional<EpsgInfo> epsg_info(uint32_t code);

// The same lookup under the name the library's other parts use.
std::optional<EpsgInfo> get_info(uint32_t code);

// The record of the EPSG dataset table alone.
std::optional<EpsgInfo> generated_epsg_info(uint32_t code);

// The EPSG unit of the axes of a described code: the record's unit, except
// for codes whose record names a family's mixture ("metre/foot", "mixed"),
// which get their own CRS's unit. Empty for a code the catalogue lacks.
std::string_view epsg_axis_unit(uint32_t code);

// Appends the codes of the common table and of the EPSG dataset table.
void append_table_codes(std::vector<uint32_t>& out);

// The embedded catalogue file (for its integrity test).
std::span<const unsigned char> catalogue_blob();

}  // namespace kxprojection::epsg
