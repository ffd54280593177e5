// GPX 1.0 and 1.1 (GPS exchange format) as five vector layers, and GPX 1.1
// written from points and lines.
//
// Reading pulls the document through the tokenizer and builds the element
// tree of one waypoint, route point or track point at a time, gathering each
// layer's records as text; extra fields and their types are known only after
// the last record, so the features are typed and built (on the worker pool)
// when a layer is finished, and routes and tracks then take their lines from
// their points. Writing builds the whole document in memory and stores it in
// one write through a temporary sibling: a failure leaves no file.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/xml/element.h"
#include "vector_lib/gpx/gpx.h"
#include "vector_lib/layer.h"

namespace gorvex::drivers::gpx {

// --- reading ------------------------------------------------------------------

// The layers waypoints, routes, tracks, route_points and track_points, always
// all five, in that order.
Result<std::vector<kxvector::Layer>> read(const std::string& path);
// The same from the bytes of a document.
Result<std::vector<kxvector::Layer>> parse(std::string bytes);

// The fixed fields of points and of routes and tracks.
using kxvector::gpx::line_fields;
using kxvector::gpx::point_fields;

// x = lon, y = lat from the texts of the attributes of those local names;
// none when either is missing or not a number.
std::optional<kxvector::Coord> coord(std::optional<std::string_view> lon, std::optional<std::string_view> lat);

// One layer's records while a document is read. The document is read one
// point (or waypoint) subtree at a time; texts of the document itself are
// kept as views, others (rewritten references, joined keys) are copied. Extra
// fields and their types are known only after the last record.
class Builder {
 public:
  using Pair = std::pair<std::string_view, std::string_view>;

  // The first `ids` fields are integer ids that add() sets.
  Builder(std::string name, kxvector::GeometryType type,
          const std::vector<std::pair<std::string_view, kxvector::FieldType>>& fields, size_t ids = 0);

  // The document text, which outlives the builder: views into it need no copy.
  void set_source(std::string_view text) { source_ = text; }
  // Starts the next record, without geometry, with its ids; the pairs added
  // after it belong to it.
  void add(std::initializer_list<int64_t> ids = {});
  // Starts the next record of a point element: its coordinates (see coord) are
  // read when the layer is built.
  void add_point(const xml::Element& e, std::initializer_list<int64_t> ids = {});
  // Replaces the geometry of a record.
  void set_geometry(size_t record, kxvector::Geometry g) {
    if (geometries_.size() <= record) geometries_.resize(record + 1);
    geometries_[record] = std::move(g);
  }
  // A pair of the current record; texts outside the document are copied.
  void pair(std::string_view key, std::string_view value);
  size_t size() const { return coord_texts_.size(); }
  // The layer: extra fields typed over all their values, then the features
  // (built in parallel).
  kxvector::Layer finish() &&;

 private:
  std::string_view copy(std::string_view text);
  std::string_view key(std::string_view text);

  kxvector::Layer layer_;
  size_t ids_per_record_;
  std::string_view source_;
  std::vector<std::optional<kxvector::Geometry>> geometries_;  // set ones only: lines have few records
  struct CoordText {
    std::string_view lon, lat;
    bool present = false;
  };
  std::vector<CoordText> coord_texts_;
  std::vector<int64_t> ids_;        // ids_per_record_ per record
  std::vector<size_t> first_pair_;  // per record: its first entry in pairs_
  std::vector<Pair> pairs_;
  std::vector<std::unique_ptr<char[]>> chunks_;
  size_t chunk_left_ = 0;
  char* chunk_at_ = nullptr;
  std::deque<std::string> keys_;
  std::unordered_set<std::string_view> key_index_;
};

// The (key, value) pairs of a point, route or track element, added to the
// builder's current record.
void values(const xml::Element& e, bool gpx10, bool line, Builder& into);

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
