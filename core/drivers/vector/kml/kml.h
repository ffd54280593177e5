// KML documents and KMZ archives as layers: one layer per Document or
// Folder, twelve fixed fields, typed extended data and OGR_STYLE; written
// back as KML 2.2 with a Schema per layer, or as a KMZ whose doc.kml links
// one document per layer.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/drivers/vector/kml/style.h"
#include "core/error.h"
#include "core/xml/element.h"
#include "vector_lib/layer.h"

namespace gorvex::drivers::kml {

// Largest KMZ entry inflated (declared size): a small archive must not
// expand into all memory.
inline constexpr uint64_t kMaxEntryBytes = uint64_t{1} << 30;

// --- reading -------------------------------------------------------------------

Result<std::vector<kxvector::Layer>> read(const std::string& path);
Result<std::vector<kxvector::Layer>> read_kmz(const std::string& path);
// The layers of an archive held in memory; `default_name` names a document
// without a name of its own.
Result<std::vector<kxvector::Layer>> parse_kmz(std::string_view bytes, const std::string& default_name);
// The layers of one document. `linked`: the text comes from a NetworkLink,
// so its top Document is a layer even without Placemarks of its own.
Result<std::vector<kxvector::Layer>> parse_with(std::string_view text, const std::string& default_name, bool linked);

// A geometry element (Point, LineString, LinearRing, Polygon, Track,
// MultiTrack, MultiGeometry) as a geometry; none for anything else.
std::optional<kxvector::Geometry> geometry(const xml::Element& e, size_t depth = 0);
// The tuples of a coordinates element; empty for none.
std::vector<kxvector::Coord> coords(const xml::Element* e);

// --- writing -------------------------------------------------------------------

Result<void> write(std::span<const kxvector::Layer> layers, const std::string& path);
Result<void> write_kmz(std::span<const kxvector::Layer> layers, const std::string& path);
// The text write() stores.
Result<std::string> to_string(std::span<const kxvector::Layer> layers);
// (entry name, document) of every entry write_kmz() stores, doc.kml first.
Result<std::vector<std::pair<std::string, std::string>>> kmz_entries(std::span<const kxvector::Layer> layers);

// The layer id: every character but letters and digits becomes '_'.
std::string layer_id(std::string_view name);
// The Schema element of a layer; empty without data fields.
std::string schema(const kxvector::Layer& layer);
// The Placemark elements of a layer.
std::string placemarks(const kxvector::Layer& layer);

}  // namespace gorvex::drivers::kml
