// A small, forgiving reader of WKT CRS texts and the conversion of a WKT1
// GEOGCS / PROJCS tree into a PROJ string.
//
// The reader accepts both bracket styles, any keyword and children in any
// order; it answers none for anything it cannot read (missing or mismatched
// brackets, unterminated quotes, nesting deeper than kMaxDepth). Projection and
// parameter names are compared after norm(), so the many spellings in
// circulation ("Transverse_Mercator", "Transverse Mercator", ...) all match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gorvex::crs::wkt1 {

// Deeper nesting than this is refused; real CRS texts stay below 12 levels.
inline constexpr int kMaxDepth = 64;

struct Node;

struct Arg {
  enum class Kind : uint8_t { Node, Quoted, Number, Word };
  Kind kind = Kind::Word;
  std::string text;         // Quoted and Word
  double number = 0.0;      // Number
  std::vector<Node> node;   // Node: exactly one element

  const Node* as_node() const { return kind == Kind::Node && !node.empty() ? &node.front() : nullptr; }
};

struct Node {
  std::string keyword;  // as written
  std::vector<Arg> args;

  // First argument node whose keyword equals `name` ignoring ASCII case.
  const Node* child(std::string_view name) const;
  std::vector<const Node*> children(std::string_view name) const;
  // Argument `index` as a number: a Number, or a Quoted whose trimmed text
  // parses as one.
  std::optional<double> num(size_t index) const;
  // EPSG code of the node's AUTHORITY (else ID) child.
  std::optional<uint32_t> epsg() const;
};

// Reads one node starting at `pos` and leaves `pos` just past its closing
// bracket. Whatever follows the node is not looked at.
std::optional<Node> node(std::string_view text, size_t& pos);

// A name reduced to its ASCII letters and digits, lower-cased.
std::string norm(std::string_view name);

// The PROJ axis token ("axis=swu" for southing then westing) of a grid whose
// AXIS nodes count southing or westing; none for easting and northing in
// either order (which the core's grids count alike), for polar axes (both
// along meridians) and for fewer than two readable directions.
std::optional<std::string> turned_axes(const std::vector<const Node*>& axes);

struct Converted {
  std::string proj;
  Node geogcs;  // the GEOGCS node the datum part was read from
};

// The PROJ string of a GEOGCS or PROJCS tree; none for anything else or for a
// tree that lacks what the string needs.
std::optional<Converted> to_proj(const Node& top);

}  // namespace gorvex::crs::wkt1
