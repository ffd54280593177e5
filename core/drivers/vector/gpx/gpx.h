// GPX 1.0 and 1.1 (GPS exchange format) as five vector layers, and GPX 1.1
// written from points and lines.
//
// Reading walks the element tree once, gathering each layer's records as
// text; extra fields and their types are known only after the last record,
// so the features are typed and built when a layer is finished. Writing
// builds the whole document in memory and stores it in one write through a
// temporary sibling: a failure leaves no file.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/xml/element.h"
#include "vector_lib/layer.h"

namespace gorvex::drivers::gpx {

// --- reading ------------------------------------------------------------------

// The layers waypoints, routes, tracks, route_points and track_points, always
// all five, in that order.
Result<std::vector<kxvector::Layer>> read(const std::string& path);
// The same from the bytes of a document.
Result<std::vector<kxvector::Layer>> parse(std::string bytes);

// The fixed fields of points and of routes and tracks.
std::vector<std::pair<std::string_view, kxvector::FieldType>> point_fields(bool gpx10, bool track_point);
std::vector<std::pair<std::string_view, kxvector::FieldType>> line_fields();

// x = lon, y = lat from the first attributes of those local names; none when
// either is missing or not a number.
std::optional<kxvector::Coord> coord(const xml::Element& e);

// One layer's records while a document is read; the texts point into the
// element tree (or into `owned`), which outlives the builder.
class Builder {
 public:
  using Pair = std::pair<std::string_view, std::string_view>;
  struct Record {
    std::optional<kxvector::Geometry> geometry;
    std::vector<Pair> pairs;
  };

  Builder(std::string name, kxvector::GeometryType type,
          const std::vector<std::pair<std::string_view, kxvector::FieldType>>& fields);

  Record& add(std::optional<kxvector::Geometry> geometry);
  size_t size() const { return records_.size(); }
  // Keeps a text alive for the builder's lifetime.
  std::string_view own(std::string text);
  // The layer: extra fields typed over all their values, then the features.
  kxvector::Layer finish() &&;

 private:
  kxvector::Layer layer_;
  std::vector<Record> records_;
  std::deque<std::string> owned_;
};

// The (key, value) pairs of a point, route or track element.
void values(const xml::Element& e, bool gpx10, bool line, Builder& into, Builder::Record& record);

// --- writing ------------------------------------------------------------------

// Writes the layers into one GPX 1.1 file; routes and tracks take their points
// from route_points and track_points layers of the same list.
Result<void> write_layers(std::span<const kxvector::Layer> layers, const std::string& path);
// The document text of write_layers.
Result<std::string> to_string(std::span<const kxvector::Layer> layers);

// None when the layer is in EPSG:4326 or has no CRS (use it as it is);
// otherwise a copy reprojected to EPSG:4326.
Result<std::optional<kxvector::Layer>> in_wgs84(const kxvector::Layer& layer);

// Route or track number -> segment number -> the Point features of that
// segment, in layer order.
using PointGrouping = std::map<int64_t, std::map<int64_t, std::vector<const kxvector::Feature*>>>;
PointGrouping group_points(const kxvector::Layer& layer, std::string_view number_field,
                           std::optional<std::string_view> segment_field);

// The text a value is written as; none for Null and Blob.
std::optional<std::string> text_of(const kxvector::FieldValue& v);

}  // namespace gorvex::drivers::gpx
