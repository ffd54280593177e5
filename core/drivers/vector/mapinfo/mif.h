// MapInfo interchange pairs: the .mif text (header and one geometry statement
// per record) and the .mid text (one delimited line of values per record).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "vector_lib/geometry.h"
#include "vector_lib/layer.h"

namespace gorvex::drivers::mapinfo {

// Collections inside collections are read this deep and no deeper.
inline constexpr int kMaxCollectionDepth = 32;

// The layer of a .mif file and the .mid file beside it (.mid, else .MID;
// without one every value is Null).
Result<kxvector::Layer> read(const std::string& path);

// The same from the file contents (no file access).
Result<kxvector::Layer> parse(std::string_view mif, std::optional<std::string_view> mid, std::string name);

// One .mid field as a value of the column's type.
kxvector::FieldValue value(std::string_view field, kxvector::FieldType type);

// n + 1 points of the ellipse inside the rectangle (x1, y1)-(x2, y2) from
// angle a1 to a2 (degrees, counter-clockwise; equal angles a full turn).
std::vector<kxvector::Coord> ellipse(int n, double x1, double y1, double x2, double y2, double a1, double a2);

// Writes the .mif text to `path` and the .mid text beside it, replacing an
// older pair as one set (set_replace.h). A path ending in .mid is refused
// (the .mid text would overwrite it).
Result<void> write(const kxvector::Layer& layer, const std::string& path);

// The two texts of a layer.
struct MifTexts {
  std::string mif;
  std::string mid;
};
MifTexts to_texts(const kxvector::Layer& layer);

// Appends the statement of one geometry.
void write_geometry(std::string& out, const kxvector::Geometry& g);

// The .mid texts of one feature's values, one per schema field it has a value for.
std::vector<std::string> to_strings(const kxvector::Layer& layer, const kxvector::Feature& feature);

// The MapInfo column name of a field name (shared with the KML writer's ids).
std::string column_name(std::string_view name);

}  // namespace gorvex::drivers::mapinfo
