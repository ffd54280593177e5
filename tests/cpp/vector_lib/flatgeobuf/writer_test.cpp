#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fgb_test_support.h"
#include "vector_lib/flatgeobuf/flatgeobuf.h"
#include "vector_lib/flatgeobuf/packed_rtree.h"

namespace kxvector::flatgeobuf {
namespace {

using testing::install_fake_services;
using testing::get;
using testing::points;

const fb::Header* header_of(const std::vector<uint8_t>& b) {
  return flatbuffers::GetRoot<fb::Header>(b.data() + 12);
}
// Whether a table stores the field (scalars equal to their default are left out).
bool present(const void* table, flatbuffers::voffset_t field) {
  return static_cast<const flatbuffers::Table*>(table)->CheckField(field);
}
// A double of a coordinate vector: features sit at any 4-byte position, so
// the value is copied out rather than loaded in place.
double value_at(const flatbuffers::Vector<double>* v, size_t i) {
  double d;
  std::memcpy(&d, v->Data() + i * sizeof(double), sizeof d);
  return d;
}
double xy_at(const fb::Feature* f, size_t i) { return value_at(f->geometry()->xy(), i); }

uint64_t header_end(const std::vector<uint8_t>& b) { return 12 + get<uint32_t>(b, 8); }

// The feature tables after the index, in file order.
std::vector<const fb::Feature*> features_of(const std::vector<uint8_t>& b, uint64_t nodes) {
  std::vector<const fb::Feature*> out;
  for (uint64_t p = header_end(b) + nodes * kNodeItemBytes; p + 4 <= b.size();) {
    const uint32_t len = get<uint32_t>(b, p);
    out.push_back(flatbuffers::GetRoot<fb::Feature>(b.data() + p + 4));
    p += 4 + len;
  }
  return out;
}

IndexNodeItem node(const std::vector<uint8_t>& b, uint64_t i) {
  const uint64_t at = header_end(b) + i * kNodeItemBytes;
  return {get<double>(b, at), get<double>(b, at + 8), get<double>(b, at + 16), get<double>(b, at + 24),
          get<uint64_t>(b, at + 32)};
}

TEST(FgbLayerWriter, EmptyLayerIsMagicAndHeaderOnly) {
  Layer l("empty");
  l.add_field(FieldDef("a", FieldType::Text));
  const std::vector<uint8_t> b = to_bytes(l);
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 8),
            (std::vector<uint8_t>{0x66, 0x67, 0x62, 0x03, 0x66, 0x67, 0x62, 0x00}));
  ASSERT_EQ(header_end(b), b.size());
  const fb::Header* h = header_of(b);
  EXPECT_TRUE(present(h, fb::Header::VT_INDEX_NODE_SIZE));
  EXPECT_EQ(h->index_node_size(), 0);
  EXPECT_FALSE(present(h, fb::Header::VT_FEATURES_COUNT));
  EXPECT_FALSE(present(h, fb::Header::VT_ENVELOPE));
  EXPECT_EQ(h->geometry_type(), fb::GeometryType::Unknown);  // no declared type
  EXPECT_EQ(h->columns()->size(), 1u);
}

TEST(FgbLayerWriter, IndexNodesAndLeafOffsets) {
  // One point: a root and a leaf with the point's box.
  {
    const std::vector<uint8_t> b = to_bytes(points(1));
    const fb::Header* h = header_of(b);
    EXPECT_FALSE(present(h, fb::Header::VT_INDEX_NODE_SIZE));  // 16, the default
    EXPECT_EQ(h->features_count(), 1u);
    const IndexNodeItem root = node(b, 0), leaf = node(b, 1);
    EXPECT_EQ(root.offset, 1u);
    EXPECT_EQ(leaf.offset, 0u);
    EXPECT_EQ(root.min_x, 0);
    EXPECT_EQ(leaf.max_y, 0);
    EXPECT_EQ(features_of(b, 2).size(), 1u);
  }
  // Seventeen features: 20 nodes; every leaf points at the length prefix of
  // a feature whose point lies in the leaf's box, features in layer order.
  const Layer l = points(17, 3, 7);
  const std::vector<uint8_t> b = to_bytes(l);
  EXPECT_EQ(node(b, 0).offset, 1u);
  EXPECT_EQ(node(b, 1).offset, 3u);
  EXPECT_EQ(node(b, 2).offset, 19u);
  const uint64_t data = header_end(b) + 20 * kNodeItemBytes;
  std::vector<bool> seen(17);
  for (uint64_t i = 3; i < 20; ++i) {
    const IndexNodeItem leaf = node(b, i);
    const auto* f = flatbuffers::GetRoot<fb::Feature>(b.data() + data + leaf.offset + 4);
    const double x = xy_at(f, 0), y = xy_at(f, 1);
    EXPECT_EQ(x, leaf.min_x);
    EXPECT_EQ(y, leaf.min_y);
    seen[size_t(x / 3)] = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 17);
  const auto feats = features_of(b, 20);
  ASSERT_EQ(feats.size(), 17u);
  for (size_t i = 0; i < 17; ++i) EXPECT_EQ(xy_at(feats[i], 0), 3.0 * double(i));
}

TEST(FgbLayerWriter, HeaderTypeOnlyWhenEveryGeometryHasIt) {
  // Readers decode features by a non-zero header type: a declared type that
  // some geometry does not have is written as Unknown.
  struct Row {
    std::optional<GeometryType> declared;
    bool add_line;
    fb::GeometryType written;
  };
  const Row rows[] = {{GeometryType::Point, false, fb::GeometryType::Point},
                      {GeometryType::Point, true, fb::GeometryType::Unknown},
                      {std::nullopt, false, fb::GeometryType::Unknown}};
  for (const Row& r : rows) {
    Layer l = points(2);
    l.geometry_type = r.declared;
    if (r.add_line) l.features[1].geometry = Geometry(LineString{{Coord::xy(0, 0), Coord::xy(1, 1)}});
    EXPECT_EQ(header_of(to_bytes(l))->geometry_type(), r.written);
  }
}

TEST(FgbLayerWriter, FeaturesWithoutCoordinatesDropTheIndex) {
  for (std::optional<Geometry> g : {std::optional<Geometry>(), std::optional<Geometry>(Geometry(LineString{}))}) {
    Layer l = points(3);
    l.features[1].geometry = g;
    const std::vector<uint8_t> b = to_bytes(l);
    EXPECT_EQ(header_of(b)->index_node_size(), 0);
    EXPECT_EQ(features_of(b, 0).size(), 3u);
  }
}

TEST(FgbLayerWriter, GeometryTables) {
  Layer l("g");
  auto add = [&](Geometry g) {
    Feature f;
    f.geometry = std::move(g);
    l.push(std::move(f));
  };
  // An open ring is closed; a closed one is not closed again; a ring whose
  // ends differ only in m gets its first coordinate repeated.
  add(Geometry::polygon({Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(0, 1)},
                        {{Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(0, 0)}}));
  add(Geometry::polygon({Coord::xym(0, 0, 1), Coord::xy(1, 0), Coord::xym(0, 0, 2)}));
  add(Geometry::point(Coord::xyzm(1, 2, 3, 4)));
  add(Geometry(MultiLineString{{{Coord::xy(0, 0), Coord::xy(1, 1)}, {Coord::xy(2, 2), Coord::xy(3, 3), Coord::xy(4, 4)}}}));
  add(Geometry(GeometryCollection{{Geometry::point(5, 6)}}));
  const std::vector<uint8_t> b = to_bytes(l);
  const auto feats = features_of(b, tree_node_count(5, 16).value());
  ASSERT_EQ(feats.size(), 5u);
  const fb::Geometry* poly = feats[0]->geometry();
  EXPECT_EQ(poly->type(), fb::GeometryType::Polygon);
  EXPECT_EQ(std::vector<uint32_t>(poly->ends()->begin(), poly->ends()->end()), (std::vector<uint32_t>{4, 7}));
  EXPECT_EQ(poly->xy()->size(), 14u);
  EXPECT_EQ(feats[1]->geometry()->xy()->size(), 8u);  // closed by an extra coordinate
  const fb::Geometry* pt = feats[2]->geometry();
  EXPECT_EQ(pt->z()->size(), 1u);
  EXPECT_EQ(value_at(pt->z(), 0), 3.0);
  // The header declares z and m once: every geometry carries both arrays
  // (z 0 and m NaN where a coordinate has none), as other readers expect.
  ASSERT_NE(pt->m(), nullptr);
  EXPECT_EQ(value_at(pt->m(), 0), 4.0);
  ASSERT_NE(poly->z(), nullptr);
  EXPECT_EQ(poly->z()->size(), 7u);
  EXPECT_EQ(std::vector<uint32_t>(feats[3]->geometry()->ends()->begin(), feats[3]->geometry()->ends()->end()),
            (std::vector<uint32_t>{2, 5}));
  const fb::Geometry* gc = feats[4]->geometry();
  EXPECT_EQ(gc->type(), fb::GeometryType::GeometryCollection);
  EXPECT_EQ(gc->xy(), nullptr);
  EXPECT_EQ(gc->parts()->Get(0)->type(), fb::GeometryType::Point);
  EXPECT_TRUE(header_of(b)->has_z());
}

TEST(FgbLayerWriter, ColumnsPropertiesAndCrs) {
  install_fake_services();
  Layer l("t");
  l.add_field(FieldDef("d", FieldType::Date));
  l.add_field(FieldDef("w", FieldType::Text, 12, 0, false));
  l.add_field(FieldDef("b", FieldType::Boolean));
  l.set_crs_epsg(4326);
  Feature all_null;
  all_null.geometry = Geometry::point(0, 0);
  all_null.attributes = {FieldValue(), FieldValue(), FieldValue()};
  l.push(all_null);
  Feature f;
  f.geometry = Geometry::point(1, 1);
  f.attributes = {FieldValue::date("2024-02-29"), FieldValue(), FieldValue::boolean(true)};
  l.push(f);
  const std::vector<uint8_t> b = to_bytes(l);
  const fb::Header* h = header_of(b);
  const auto* cols = h->columns();
  EXPECT_EQ(cols->Get(0)->type(), fb::ColumnType::DateTime);  // the format has date-times only
  EXPECT_FALSE(present(cols->Get(0), fb::Column::VT_WIDTH));
  EXPECT_EQ(cols->Get(1)->width(), 12);
  EXPECT_FALSE(cols->Get(1)->nullable());
  EXPECT_EQ(cols->Get(2)->type(), fb::ColumnType::Bool);
  const fb::Crs* crs = h->crs();
  ASSERT_NE(crs, nullptr);
  EXPECT_EQ(crs->org()->str(), "EPSG");
  EXPECT_EQ(crs->code(), 4326);
  EXPECT_EQ(crs->code_string()->str(), "EPSG:4326");
  EXPECT_EQ(crs->name()->str(), "WGS 84 (EPSG:4326)");
  EXPECT_EQ(crs->wkt()->str(), "GEOGCS[\"WGS 84\"]");
  const auto feats = features_of(b, 3);
  EXPECT_EQ(feats[0]->properties(), nullptr);  // all Null: no properties vector
  const auto* p = feats[1]->properties();
  std::vector<uint8_t> bytes(p->begin(), p->end());
  std::vector<uint8_t> want;
  testing::put<uint16_t>(want, 0);
  testing::put<uint32_t>(want, 19);
  for (char c : std::string("2024-02-29T00:00:00")) want.push_back(uint8_t(c));
  testing::put<uint16_t>(want, 2);
  want.push_back(1);
  EXPECT_EQ(bytes, want);

  // Only a WKT: the Crs table holds the WKT alone unless the services
  // identifies it.
  Layer w("w");
  w.set_crs_wkt("LOCAL_CS[\"x\"]");
  const fb::Crs* wc = header_of(to_bytes(w))->crs();
  std::vector<uint8_t> wb = to_bytes(w);
  wc = header_of(wb)->crs();
  EXPECT_EQ(wc->wkt()->str(), "LOCAL_CS[\"x\"]");
  EXPECT_EQ(wc->org(), nullptr);
  EXPECT_EQ(wc->code(), 0);
}

TEST(FgbLayerWriter, DateFieldHoldingNoDateStaysText) {
  install_fake_services();
  Layer l("t");
  l.add_field(FieldDef("d", FieldType::Date));
  for (const char* text : {"2024-02-29", "2024-05"}) {
    Feature f;
    f.geometry = Geometry::point(double(l.features.size()), 1);
    f.attributes = {FieldValue::date(text)};
    l.push(f);
  }
  const std::vector<uint8_t> b = to_bytes(l);
  EXPECT_EQ(header_of(b)->columns()->Get(0)->type(), fb::ColumnType::String);
  const auto feats = features_of(b, 3);  // two leaves and the root
  std::vector<uint8_t> want;
  testing::put<uint16_t>(want, 0);
  testing::put<uint32_t>(want, 7);
  for (char c : std::string("2024-05")) want.push_back(uint8_t(c));
  EXPECT_EQ(std::vector<uint8_t>(feats[1]->properties()->begin(), feats[1]->properties()->end()), want);
}

}  // namespace
}  // namespace kxvector::flatgeobuf
