// Layer: a named, ordered collection of features sharing one schema, with
// optional CRS information, declared geometry type and declared extent.
//
// Plain data: copying a layer deep-copies everything, the schema's name index
// included. Fields are public; the invariants (schema index, CRS record never
// left empty by the setters) hold as long as fields are added through
// add_field and the CRS is changed through the setters below.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vector_lib/bbox.h"
#include "vector_lib/feature.h"
#include "vector_lib/field.h"
#include "vector_lib/geo_error.h"
#include "vector_lib/geometry.h"
#include "vector_lib/schema.h"

namespace kxvector {

// The CRS record of a layer. A layer without CRS information has no record
// at all rather than a record with both parts absent.
struct LayerCrs {
  std::optional<std::string> wkt;  // stored as given
  std::optional<uint32_t> epsg;
  friend bool operator==(const LayerCrs&, const LayerCrs&) = default;
};

struct Layer {
  std::string name;
  Schema schema;
  std::vector<Feature> features;
  std::optional<LayerCrs> crs;
  // Declared type; absent means undeclared (consumers derive it from the
  // features' geometries).
  std::optional<GeometryType> geometry_type;
  // A declared extent; never set or updated here when features change.
  std::optional<BBox> extent;

  Layer() = default;
  explicit Layer(std::string name) : name(std::move(name)) {}

  // Adds a field to the schema (an existing name is ignored). Existing
  // features keep their shorter attribute lists, which read as Null.
  void add_field(FieldDef def) { schema.add_field(std::move(def)); }

  // Appends a feature with the given geometry, Null for every field, then
  // each (name, value) in order (a repeated name: the later value wins), and
  // fid = the number of features before the append. An unknown name gives
  // FieldNotFound and leaves the layer unchanged.
  GeoResult<void> add_feature(std::optional<Geometry> geometry,
                              std::span<const std::pair<std::string, FieldValue>> values);
  GeoResult<void> add_feature(std::optional<Geometry> geometry,
                              std::initializer_list<std::pair<std::string, FieldValue>> values = {}) {
    return add_feature(std::move(geometry), std::span(values.begin(), values.size()));
  }

  // Appends the feature unchanged: its fid is kept, nothing is checked.
  void push(Feature f) { features.push_back(std::move(f)); }

  // With a text: creates the record when there is none and sets its WKT.
  // With none: clears the WKT and removes the record when it then has no
  // EPSG code either.
  void set_crs_wkt(std::optional<std::string> wkt);
  // With a code: creates the record when there is none and sets the code (an
  // existing WKT stays). With none: clears the code and removes the record
  // when it then has no WKT either.
  void set_crs_epsg(std::optional<uint32_t> epsg);
  // By-value builders with the effect of set_crs_epsg(code); the two names
  // are the same operation.
  Layer with_epsg(uint32_t code) && { set_crs_epsg(code); return std::move(*this); }
  Layer with_crs_epsg(uint32_t code) && { set_crs_epsg(code); return std::move(*this); }
  // The record for editing, created empty when there is none. A caller that
  // sets neither part leaves an empty record; the next clearing setter call
  // removes it.
  LayerCrs& ensure_crs_mut();

  size_t size() const { return features.size(); }
  bool empty() const { return features.empty(); }
};

}  // namespace kxvector
