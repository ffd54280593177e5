// GML feature collections: GML 2 and 3 read into one layer per feature type
// (attribute types from the .xsd beside the file, else inferred), and GML 3.2
// written with its application schema.
//
// Elements and attributes are matched by local name; namespaces are neither
// resolved nor validated, so any prefix a producer picks is read alike.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/xml/element.h"
#include "vector_lib/layer.h"

namespace gorvex::drivers::gml {

// --- geometry ------------------------------------------------------------------

// Deepest nesting of multi-geometries read; deeper members are dropped
// (geometry walks elsewhere recurse once per level).
inline constexpr size_t kMaxNesting = kxvector::kMaxGeometryNesting;

// One GML geometry element as a geometry: none when it is not a geometry
// element or lacks what its kind needs (a point without coordinates, a
// polygon without exterior). `dimension` is the inherited srsDimension, 0
// while none is declared (a pos of three numbers is then 3D).
// Errors: a curve segment that cannot be linearised (InvalidData) or of a
// kind that is not read (Unsupported, naming it).
Result<std::optional<kxvector::Geometry>> geometry(const xml::Element& e, size_t dimension, size_t depth = 0);
// The member geometries of a multi-geometry element.
Result<std::vector<kxvector::Geometry>> members(const xml::Element& e, size_t dimension, size_t depth = 0);
// All coordinates of the element and its descendants, appended in order;
// arcs and circles as the points of their linearisation.
Result<void> coords(const xml::Element& e, size_t dimension, std::vector<kxvector::Coord>& out);
// The rings of a Polygon or Surface element (open: a repeated first
// coordinate is dropped); none without exterior.
Result<std::optional<kxvector::Polygon>> polygon(const xml::Element& e, size_t dimension);
// x and y exchanged in every coordinate, in place.
void swap_xy(kxvector::Geometry& g);
// True for the local names geometry() converts.
bool is_geometry_name(std::string_view name);

// --- reading -------------------------------------------------------------------

// The layers of a GML file, one per feature type in order of first
// occurrence. InvalidData "GML: no features" when there is no feature element.
Result<std::vector<kxvector::Layer>> read(const std::string& path);
// The same from the decoded texts of the document and of its schema (none,
// or a text that does not parse, means no schema).
Result<std::vector<kxvector::Layer>> parse(std::string_view text, std::optional<std::string_view> schema_text);

// The fields an XML Schema complex type declares (one xs:element each);
// GML property types give none.
std::optional<std::pair<std::string, kxvector::FieldType>> xsd_field(const xml::Element& element);
// The srsName of a geometry element or, failing that, of its first
// descendant that has one.
std::optional<std::string> srs_name_of(const xml::Element& e);

// --- writing -------------------------------------------------------------------

// Writes the layer as GML 3.2 at `path` and its schema at the same path with
// the extension "xsd"; each file goes through a temporary sibling.
Result<void> write(const kxvector::Layer& layer, const std::string& path);

struct Documents {
  std::string gml;
  std::string xsd;
  // A layer of mixed kinds with z values also gets a feature class file
  // (.gfs) declaring its geometry type as plain Unknown: readers that take
  // the schema alone make such a layer "3D Unknown", a type many of their
  // users cannot open.
  std::optional<std::string> gfs;
};
// The two texts write() stores; `schema_file` is the name the GML document
// gives for its schema.
Documents to_strings(const kxvector::Layer& layer, std::string_view schema_file);

// (schema position, element name) of every field written: all but "gml_id".
std::vector<std::pair<size_t, std::string>> written_fields(const kxvector::Schema& schema);
// The text of one attribute value; none for Null.
std::optional<std::string> to_string(const kxvector::FieldValue& v);

// Appends the markup of one geometry: `id` is its gml:id, `counter` numbers
// its members in pre-order across the whole feature.
void write_geometry(std::string& out, const kxvector::Geometry& g, const std::optional<std::string>& srs_name,
                    bool swap, const std::string& id, size_t& counter);
// Appends the coordinate text of a list; rings are closed when open.
void pos_list(std::string& out, const std::vector<kxvector::Coord>& coords, bool ring, bool swap);

// The path of the schema beside a GML file: the extension replaced by (or,
// without one, extended with) "xsd".
std::string schema_path(const std::string& path);

}  // namespace gorvex::drivers::gml
