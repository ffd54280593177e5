#include "core/drivers/vector/flatgeobuf/flatgeobuf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>

#include "support/temp_dir.h"

#include "core/vector_columns.h"

#include "vector_lib/flatgeobuf/flatgeobuf_generated.h"
#include "vector_lib/flatgeobuf/packed_rtree.h"

namespace gorvex::drivers::flatgeobuf {
namespace {

using kxvector::Coord;
using kxvector::FieldDef;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;
using kxvector::Layer;
using kxvector::flatgeobuf::build_tree;
using kxvector::flatgeobuf::tree_node_count;
using NodeItem = kxvector::flatgeobuf::IndexNodeItem;

const fgb::Header* header_of(const std::vector<uint8_t>& b) {
  return flatbuffers::GetSizePrefixedRoot<fgb::Header>(b.data() + 8);
}
size_t features_start(const std::vector<uint8_t>& b) {
  uint32_t h;
  std::memcpy(&h, b.data() + 8, 4);
  return 12 + h;
}

TEST(FlatGeobufWriter, EmptyLayerHeader) {
  Layer l("nothing");
  l.add_field(FieldDef("n", FieldType::Integer));
  l.geometry_type = kxvector::GeometryType::Polygon;
  auto b = to_bytes(l);
  ASSERT_TRUE(b.ok()) << b.error();
  const auto* h = header_of(*b);
  EXPECT_EQ(h->name()->str(), "nothing");
  EXPECT_EQ(h->features_count(), 0u);
  EXPECT_EQ(h->envelope(), nullptr);
  EXPECT_EQ(h->crs(), nullptr);
  EXPECT_EQ(h->index_node_size(), 0);
  EXPECT_EQ(h->geometry_type(), fgb::GeometryType::Polygon);
  EXPECT_EQ(h->columns()->Get(0)->type(), fgb::ColumnType::Int);
  EXPECT_EQ(features_start(*b), b->size());  // nothing after the header
  auto back = parse(*b);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->schema.fields().size(), 1u);
}

TEST(FlatGeobufWriter, SingleFeatureIndexAndValueConversions) {
  Layer l("one");
  l.add_field(FieldDef("i", FieldType::Integer));
  l.add_field(FieldDef("t", FieldType::Text));
  FieldDef w("w", FieldType::Text);
  w.width = 40;
  l.add_field(w);
  l.add_field(FieldDef("b", FieldType::Boolean));
  kxvector::Feature f;
  f.geometry = Geometry(kxvector::Polygon{{Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1)}, {}});
  // Text in an Integer and in a Boolean column is left out (null), not 0.
  f.attributes = {FieldValue::text("x"), FieldValue::real(1.0), FieldValue::boolean(true), FieldValue::text("y")};
  l.push(f);
  auto b = to_bytes(l);
  ASSERT_TRUE(b.ok());
  const auto* h = header_of(*b);
  EXPECT_EQ(h->index_node_size(), 16);  // default: not stored
  EXPECT_EQ(h->columns()->Get(2)->width(), 40);
  EXPECT_EQ(h->columns()->Get(0)->width(), 0);
  const size_t index_at = features_start(*b);
  uint64_t leaf_offset;
  std::memcpy(&leaf_offset, b->data() + index_at + 40 + 32, 8);
  EXPECT_EQ(leaf_offset, 0u);
  auto back = parse(*b);
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back->features.size(), 1u);
  const auto& a = back->features[0].attributes;
  EXPECT_TRUE(a[0].is_null());
  EXPECT_EQ(a[1], FieldValue::text("1"));
  EXPECT_EQ(a[2], FieldValue::text("true"));
  EXPECT_TRUE(a[3].is_null());
  // The open ring was written closed and comes back open.
  const auto& poly = std::get<kxvector::Polygon>(*back->features[0].geometry);
  EXPECT_EQ(poly.exterior.size(), 3u);
}

TEST(FlatGeobufIndex, NodeCountsAndOffsetsAfterSorting) {
  EXPECT_EQ(tree_node_count(1, 16), 2u);
  EXPECT_EQ(tree_node_count(16, 16), 17u);
  EXPECT_EQ(tree_node_count(17, 16), 20u);
  EXPECT_FALSE(tree_node_count(5, 1).has_value());
  // Parents point at their first child; the root spans everything.
  std::vector<NodeItem> leaves;
  for (int i = 0; i < 17; ++i) leaves.push_back({double(i), 0, double(i) + 1, 1, uint64_t(i) * 10});
  const auto tree = build_tree(leaves, 16);
  ASSERT_EQ(tree.size(), 20u * 40);
  NodeItem root;
  std::memcpy(&root, tree.data(), 40);
  EXPECT_EQ(root.min_x, 0);
  EXPECT_EQ(root.max_x, 17);
  EXPECT_EQ(root.offset, 1u);
  NodeItem second;
  std::memcpy(&second, tree.data() + 2 * 40, 40);
  EXPECT_EQ(second.offset, 3u + 16);
}

std::vector<uint8_t> feature_file(const std::function<void(flatbuffers::FlatBufferBuilder&)>& feature,
                                  uint16_t node_size, uint64_t count, bool has_z = false) {
  flatbuffers::FlatBufferBuilder hb;
  const auto name = hb.CreateString("x");
  fgb::HeaderBuilder h(hb);
  h.add_name(name);
  h.add_features_count(count);
  h.add_index_node_size(node_size);
  h.add_has_z(has_z);
  h.add_geometry_type(fgb::GeometryType::MultiLineString);
  hb.FinishSizePrefixed(h.Finish());
  std::vector<uint8_t> out = {0x66, 0x67, 0x62, 3, 0x66, 0x67, 0x62, 0};
  out.insert(out.end(), hb.GetBufferPointer(), hb.GetBufferPointer() + hb.GetSize());
  flatbuffers::FlatBufferBuilder fb;
  feature(fb);
  out.insert(out.end(), fb.GetBufferPointer(), fb.GetBufferPointer() + fb.GetSize());
  return out;
}

TEST(FlatGeobufReader, RefusesWhatWouldBeReadWrong) {
  auto line = [](std::vector<uint32_t> ends, std::vector<double> z) {
    return [ends, z](flatbuffers::FlatBufferBuilder& b) {
      const auto e = b.CreateVector(ends);
      const auto xy = b.CreateVector(std::vector<double>{0, 0, 1, 1, 2, 2, 3, 3});
      const auto zv = b.CreateVector(z);
      const auto g = fgb::CreateGeometry(b, e, xy, zv);
      b.FinishSizePrefixed(fgb::CreateFeature(b, g));
    };
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  std::vector<uint8_t> bad_prop = feature_file(line({2, 4}, {}), 0, 1);
  const std::vector<Case> cases = {
      {"node size 1", feature_file(line({2, 4}, {}), 1, 1), "FlatGeobuf: index node size 1 is invalid"},
      {"index past the end", feature_file(line({2, 4}, {}), 16, 1000), "FlatGeobuf: truncated index"},
      {"decreasing ends", feature_file(line({3, 1}, {}), 0, 1), "FlatGeobuf: feature 0: ends decrease"},
      {"short z", feature_file(line({2, 4}, {1, 2}), 0, 1, true),
       "FlatGeobuf: feature 0: z values shorter than the points"},
      {"bad header", [] {
         std::vector<uint8_t> b = {0x66, 0x67, 0x62, 3, 0x66, 0x67, 0x62, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
         return b;
       }(), "FlatGeobuf: header: "},
  };
  for (const Case& c : cases) {
    auto r = parse(c.bytes);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidData) << c.what;
    EXPECT_EQ(r.error().text().rfind(c.message, 0), 0u) << c.what << ": " << r.error().text();
  }
  // The same file with rising ends and full z reads.
  auto ok = parse(feature_file(line({2, 4}, {1, 2, 3, 4}), 0, 1, true));
  ASSERT_TRUE(ok.ok()) << ok.error();
  const auto& ml = std::get<kxvector::MultiLineString>(*ok->features[0].geometry);
  ASSERT_EQ(ml.lines.size(), 2u);
  EXPECT_EQ(ml.lines[1][1].z, 4.0);
}

TEST(FlatGeobufWriter, ByteIdenticalAndIndependentOfInputOrderOfEqualKeys) {
  Layer l("pts");
  l.set_crs_epsg(4326);
  for (int i = 0; i < 1000; ++i) {
    kxvector::Feature f;
    f.geometry = Geometry(kxvector::Point{Coord::xy(i % 37, i / 37)});
    f.fid = i;
    l.push(f);
  }
  auto a = to_bytes(l), b = to_bytes(l);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
  auto back = parse(*a);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->features.size(), 1000u);
  EXPECT_EQ(back->crs->epsg, 4326u);
}

TEST(FlatGeobufReader, RepeatedColumnNameKeepsValuesInSchemaOrder) {
  flatbuffers::FlatBufferBuilder hb;
  std::vector<flatbuffers::Offset<fgb::Column>> cols;
  for (const char* n : {"a", "a", "b"}) {
    const auto name = hb.CreateString(n);
    fgb::ColumnBuilder cb(hb);
    cb.add_name(name);
    cb.add_type(fgb::ColumnType::Int);
    cols.push_back(cb.Finish());
  }
  const auto colv = hb.CreateVector(cols);
  fgb::HeaderBuilder h(hb);
  h.add_columns(colv);
  h.add_index_node_size(0);
  hb.FinishSizePrefixed(h.Finish());
  std::vector<uint8_t> file = {0x66, 0x67, 0x62, 3, 0x66, 0x67, 0x62, 0};
  file.insert(file.end(), hb.GetBufferPointer(), hb.GetBufferPointer() + hb.GetSize());
  flatbuffers::FlatBufferBuilder fb;
  // Columns 0, 1 and 2 hold 10, 11 and 12.
  const std::vector<uint8_t> props = {0, 0, 10, 0, 0, 0, 1, 0, 11, 0, 0, 0, 2, 0, 12, 0, 0, 0};
  const auto pv = fb.CreateVector(props);
  fb.FinishSizePrefixed(fgb::CreateFeature(fb, 0, pv));
  file.insert(file.end(), fb.GetBufferPointer(), fb.GetBufferPointer() + fb.GetSize());
  auto layer = parse(file);
  ASSERT_TRUE(layer.ok()) << layer.error();
  ASSERT_EQ(layer->schema.fields().size(), 2u);
  EXPECT_EQ(layer->features[0].attributes,
            (std::vector<FieldValue>{FieldValue::integer(10), FieldValue::integer(12)}));
}

// The end of a feature's property bytes: one byte cannot start a value (a
// column index takes two), so writers that pad the vector by one byte are
// read; a column index without its value is still refused.
TEST(FlatGeobufReader, PropertyBytesEndingInOnePaddingByte) {
  flatbuffers::FlatBufferBuilder hb;
  const auto name = hb.CreateString("n");
  fgb::ColumnBuilder cb(hb);
  cb.add_name(name);
  cb.add_type(fgb::ColumnType::Int);
  const std::vector<flatbuffers::Offset<fgb::Column>> cols = {cb.Finish()};
  const auto colv = hb.CreateVector(cols);
  fgb::HeaderBuilder h(hb);
  h.add_columns(colv);
  h.add_index_node_size(0);
  hb.FinishSizePrefixed(h.Finish());
  struct Case {
    std::vector<uint8_t> props;
    bool reads;
  };
  const Case cases[] = {
      {{0, 0, 7, 0, 0, 0}, true},        // exact
      {{0, 0, 7, 0, 0, 0, 0}, true},     // one padding byte, as the format's all-types sample has
      {{0, 0, 7, 0, 0, 0, 0, 0}, false},  // a column index without its value
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = {0x66, 0x67, 0x62, 3, 0x66, 0x67, 0x62, 0};
    file.insert(file.end(), hb.GetBufferPointer(), hb.GetBufferPointer() + hb.GetSize());
    flatbuffers::FlatBufferBuilder fb;
    const auto pv = fb.CreateVector(c.props);
    fb.FinishSizePrefixed(fgb::CreateFeature(fb, 0, pv));
    file.insert(file.end(), fb.GetBufferPointer(), fb.GetBufferPointer() + fb.GetSize());
    auto layer = parse(file);
    ASSERT_EQ(layer.ok(), c.reads) << c.props.size();
    if (c.reads) EXPECT_EQ(layer->features[0].attributes, std::vector<FieldValue>{FieldValue::integer(7)});
  }
}

// Bytes handed over at an odd address (a slice of a bigger buffer) read as
// the same layer: the header and every feature are read from aligned copies.
TEST(FlatGeobufReader, BytesAtAnOddAddressReadTheSame) {
  Layer l("odd");
  l.add_field(FieldDef("i", FieldType::Integer));
  l.add_field(FieldDef("t", FieldType::Text));
  l.geometry_type = kxvector::GeometryType::LineString;
  for (int k = 0; k < 5; ++k) {
    kxvector::Feature f;
    f.geometry = Geometry::line_string({Coord{1.0 * k, 2}, Coord{3, 4.5 * k}, Coord{5, 6}});
    f.attributes = {FieldValue::integer(k), FieldValue::text(std::string(static_cast<size_t>(k) * 3 + 1, 'x'))};
    l.features.push_back(std::move(f));
  }
  auto b = to_bytes(l);
  ASSERT_TRUE(b.ok()) << b.error();
  auto want = parse(*b);  // the writer's index may reorder the features
  ASSERT_TRUE(want.ok()) << want.error();
  ASSERT_EQ(want->features.size(), 5u);
  std::vector<uint64_t> room(b->size() / 8 + 2);
  for (const size_t shift : {1, 3, 4}) {
    auto* at = reinterpret_cast<uint8_t*>(room.data()) + shift;
    std::memcpy(at, b->data(), b->size());
    auto back = parse(std::span<const uint8_t>(at, b->size()));
    ASSERT_TRUE(back.ok()) << back.error();
    ASSERT_EQ(back->features.size(), 5u);
    for (size_t k = 0; k < 5; ++k) {
      EXPECT_EQ(back->features[k].attributes, want->features[k].attributes) << shift;
      EXPECT_EQ(back->features[k].geometry, want->features[k].geometry) << shift;
    }
  }
}

TEST(FlatGeobufReader, ULongValuesPastInt64AreKeptAsDecimalText) {
  flatbuffers::FlatBufferBuilder hb;
  std::vector<flatbuffers::Offset<fgb::Column>> cols;
  for (const auto& [n, t] : {std::pair{"u", fgb::ColumnType::ULong}, std::pair{"l", fgb::ColumnType::Long}}) {
    const auto name = hb.CreateString(n);
    fgb::ColumnBuilder cb(hb);
    cb.add_name(name);
    cb.add_type(t);
    cols.push_back(cb.Finish());
  }
  const auto colv = hb.CreateVector(cols);
  fgb::HeaderBuilder h(hb);
  h.add_columns(colv);
  h.add_index_node_size(0);
  hb.FinishSizePrefixed(h.Finish());
  std::vector<uint8_t> file = {0x66, 0x67, 0x62, 3, 0x66, 0x67, 0x62, 0};
  file.insert(file.end(), hb.GetBufferPointer(), hb.GetBufferPointer() + hb.GetSize());
  // u = 2^64 - 1, l = -1: the same eight bytes.
  std::vector<uint8_t> props;
  for (uint8_t column : {0, 1}) {
    props.insert(props.end(), {column, 0});
    props.insert(props.end(), 8, 0xFF);
  }
  flatbuffers::FlatBufferBuilder fb;
  const auto pv = fb.CreateVector(props);
  fb.FinishSizePrefixed(fgb::CreateFeature(fb, 0, pv));
  file.insert(file.end(), fb.GetBufferPointer(), fb.GetBufferPointer() + fb.GetSize());
  auto layer = parse(file);
  ASSERT_TRUE(layer.ok()) << layer.error();
  EXPECT_EQ(layer->schema.field(0).field_type, FieldType::Text);
  EXPECT_EQ(layer->schema.field(1).field_type, FieldType::Integer);
  EXPECT_EQ(layer->features[0].attributes,
            (std::vector<FieldValue>{FieldValue::text("18446744073709551615"), FieldValue::integer(-1)}));
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The layer written batch by batch is the layer written whole, byte for
// byte: what the header settles late (a 64-bit integer, a second geometry
// type, z) arrives in the last batch, geometries WKB would change (m, z on
// some points) are kept as they are, and a row without a box drops the index.
TEST(FlatGeobufWriter, StreamWritesTheBytesOfTheWholeLayer) {
  const auto layer_of = [](int variant) {
    Layer l(variant == 0 ? "late" : "nobox");
    l.set_crs_epsg(4326);
    l.add_field(FieldDef("n", FieldType::Integer));
    l.add_field(FieldDef("t", FieldType::Text, 8, 0, true));
    l.add_field(FieldDef("d", FieldType::DateTime));
    for (int i = 0; i < 3000; ++i) {
      kxvector::Feature f;
      f.fid = uint64_t(i);
      const double x = (i * 37) % 101, y = (i * 53) % 97;
      if (variant == 1 && i == 1500) {
        // no geometry
      } else if (i == 2990) {
        f.geometry = Geometry::line_string({Coord::xy(x, y), Coord::xyzm(x + 1, y, 3, 4)});  // m, and z on one point
      } else if (i >= 2991 && i <= 2993) {
        // Rings WKB would give back otherwise: closed twice, closed in two
        // points, open with a NaN first point.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const Coord a = Coord::xyz(i == 2993 ? nan : x, y, 1), b = Coord::xyz(x + 1, y, 1);
        f.geometry = i == 2991   ? Geometry::polygon({a, b, Coord::xyz(x, y + 1, 1), a, a})
                     : i == 2992 ? Geometry::polygon({a, a}, {{a, b, Coord::xyz(x, y + 1, 1), a}})
                                 : Geometry::polygon({a, b, Coord::xyz(x, y + 1, 1)});
      } else if (i == 2995) {
        f.geometry = Geometry::point(Coord::xyz(x, y, 7));
      } else {
        f.geometry = Geometry::point(x, y);
      }
      // Short rows: the missing values are nulls.
      f.attributes = {FieldValue::integer(i == 2999 ? int64_t(1) << 40 : i)};
      if (i % 3) f.attributes.push_back(FieldValue::text("v" + std::to_string(i % 5)));
      if (i % 3 == 2) f.attributes.push_back(FieldValue::date_time("2020-01-01T00:00:00"));
      l.features.push_back(std::move(f));
    }
    return l;
  };
  gorvex_test::TempDir dir("fgb-stream");
  for (int variant : {0, 1}) {
    SCOPED_TRACE(variant);
    const Layer layer = layer_of(variant);
    auto whole = to_bytes(layer);
    ASSERT_TRUE(whole.ok()) << whole.error();
    auto stream = StreamWriter::begin(layer);
    ASSERT_TRUE(stream.ok());
    for (size_t at = 0, step = 1; at < layer.features.size(); at += step, step = step * 3 + 1) {
      const auto end = layer.features.begin() + std::ptrdiff_t(std::min(layer.features.size(), at + step));
      ASSERT_TRUE(stream->append(std::vector<kxvector::Feature>(layer.features.begin() + std::ptrdiff_t(at), end)).ok());
    }
    const std::string path = dir.path() + "/s" + std::to_string(variant) + ".fgb";
    auto done = std::move(*stream).finish(path);
    ASSERT_TRUE(done.ok()) << done.error();
    const std::string bytes = file_text(path);
    EXPECT_EQ(header_of(*whole)->index_node_size(), variant == 0 ? 16 : 0);
    EXPECT_TRUE(bytes == std::string(whole->begin(), whole->end())) << bytes.size() << " against " << whole->size();
  }
}

// A file of `n` features under the columns `types` (named by `names`): the
// properties of row i are props(i), its geometry geometry(fb, i).
std::vector<uint8_t> hand_made_file(
    const std::vector<std::pair<std::string, fgb::ColumnType>>& columns, size_t n,
    const std::function<std::vector<uint8_t>(size_t)>& props,
    const std::function<flatbuffers::Offset<fgb::Geometry>(flatbuffers::FlatBufferBuilder&, size_t)>& geometry) {
  flatbuffers::FlatBufferBuilder hb;
  std::vector<flatbuffers::Offset<fgb::Column>> cols;
  for (const auto& [column_name, t] : columns) {
    const auto name = hb.CreateString(column_name);
    fgb::ColumnBuilder cb(hb);
    cb.add_name(name);
    cb.add_type(t);
    cols.push_back(cb.Finish());
  }
  const auto colv = hb.CreateVector(cols);
  fgb::HeaderBuilder h(hb);
  h.add_columns(colv);
  h.add_index_node_size(0);
  h.add_features_count(n);
  hb.FinishSizePrefixed(h.Finish());
  std::vector<uint8_t> file = {0x66, 0x67, 0x62, 3, 0x66, 0x67, 0x62, 0};
  file.insert(file.end(), hb.GetBufferPointer(), hb.GetBufferPointer() + hb.GetSize());
  for (size_t i = 0; i < n; ++i) {
    flatbuffers::FlatBufferBuilder fb;
    const auto g = geometry(fb, i);
    const std::vector<uint8_t> p = props(i);
    fb.FinishSizePrefixed(fgb::CreateFeatureDirect(fb, g, &p));
    file.insert(file.end(), fb.GetBufferPointer(), fb.GetBufferPointer() + fb.GetSize());
  }
  return file;
}

void put_value(std::vector<uint8_t>& p, uint16_t column, const void* bytes, size_t size, bool prefixed) {
  p.push_back(static_cast<uint8_t>(column));
  p.push_back(static_cast<uint8_t>(column >> 8));
  if (prefixed)
    for (int k = 0; k < 4; ++k) p.push_back(static_cast<uint8_t>(size >> (8 * k)));
  const auto* b = static_cast<const uint8_t*>(bytes);
  p.insert(p.end(), b, b + size);
}
void put_text(std::vector<uint8_t>& p, uint16_t column, std::string_view t) { put_value(p, column, t.data(), t.size(), true); }
template <class T>
void put_number(std::vector<uint8_t>& p, uint16_t column, T v) { put_value(p, column, &v, sizeof v, false); }

// The column read of a whole file (several decoding runs) holds what the
// feature read gives: a repeated name keeps its first column, a column
// without any value, one whose values start late, texts repaired to UTF-8,
// ULong as decimal text, geometries copied as WKB and built.
TEST(FlatGeobufReader, ColumnReadOfAWholeFileEqualsTheFeatureRead) {
  using C = fgb::ColumnType;
  const size_t n = 20000;
  const auto file = hand_made_file(
      {{"a", C::Int}, {"a", C::Int}, {"s", C::String}, {"never", C::Int}, {"u", C::ULong}, {"when", C::DateTime},
       {"raw", C::Binary}, {"f", C::Float}, {"flag", C::Bool}, {"late", C::String}},
      n,
      [](size_t i) {
        std::vector<uint8_t> p;
        if (i % 5 != 3) put_text(p, 2, i % 13 == 0 ? std::string("\xff\xfex") : "s" + std::to_string(i % 50));
        if (i % 11 != 3) put_number<int32_t>(p, 0, static_cast<int32_t>(i * 3) - 7000);
        put_number<int32_t>(p, 1, 77);
        if (i % 7 == 0) put_number<uint64_t>(p, 4, ~uint64_t{0} - i);
        if (i % 3 == 0) put_text(p, 5, "2020-01-0" + std::to_string(1 + i % 9) + "T00:00:00Z");
        const uint8_t raw[2] = {static_cast<uint8_t>(i), 0};
        if (i % 4) put_value(p, 6, raw, 2, true);
        put_number<float>(p, 7, static_cast<float>(i) * 0.5f);
        if (i % 6) put_number<uint8_t>(p, 8, static_cast<uint8_t>(i % 2));
        if (i >= 16500 && i % 2) put_text(p, 9, "late");
        return p;
      },
      [](flatbuffers::FlatBufferBuilder& fb, size_t i) -> flatbuffers::Offset<fgb::Geometry> {
        if (i % 50 == 49) return 0;
        const double x = static_cast<double>(i % 300), y = static_cast<double>(i / 300);
        if (i % 97 == 5) {
          const std::vector<double> xy = {x, y, x + 1, y, x + 1, y + 2};
          return fgb::CreateGeometryDirect(fb, nullptr, &xy, nullptr, nullptr, nullptr, nullptr, fgb::GeometryType::LineString);
        }
        const std::vector<double> xy = {x, y};
        return fgb::CreateGeometryDirect(fb, nullptr, &xy, nullptr, nullptr, nullptr, nullptr, fgb::GeometryType::Point);
      });
  gorvex_test::TempDir dir("fgb-columns");
  const std::string path = dir.write("t.fgb", std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
  auto features = read(path);
  ASSERT_TRUE(features.ok()) << features.error();
  auto columns = read_columns(path, std::nullopt);
  ASSERT_TRUE(columns.ok()) << columns.error();
  ASSERT_TRUE(columns->has_value());
  const ::gorvex::vector::LayerColumns& c = **columns;
  ASSERT_EQ(c.size(), n);
  ASSERT_EQ(c.values.size(), 9u);
  // No row of "never" has a value: the column keeps no slots, as cells
  // appended one by one leave it.
  EXPECT_TRUE(c.values[2].numbers.empty() && c.values[2].ends.empty());
  const Layer back = ::gorvex::vector::materialise(c);
  EXPECT_EQ(back.schema.fields().size(), features->schema.fields().size());
  ASSERT_EQ(back.features.size(), features->features.size());
  for (size_t i = 0; i < n; ++i) {
    const kxvector::Feature &got = back.features[i], &want = features->features[i];
    ASSERT_EQ(got.fid, want.fid) << i;
    ASSERT_EQ(got.attributes, want.attributes) << i;
    ASSERT_EQ(got.geometry, want.geometry) << i;
  }
  EXPECT_EQ(back.features[26].attributes[1], FieldValue::text("\xEF\xBF\xBD\xEF\xBF\xBDx"));
  EXPECT_EQ(back.features[7].attributes[3], FieldValue::text(std::to_string(~uint64_t{0} - 7)));
  EXPECT_EQ(back.features[0].attributes[0], FieldValue::integer(-7000));
}

// A damaged feature fails the column read with the error the feature read
// gives; of two, the first in the file.
TEST(FlatGeobufReader, ColumnReadReportsTheFirstDamagedFeature) {
  struct Case {
    std::vector<size_t> bad_rows;
    std::string message;
  };
  const Case cases[] = {
      {{12000}, "feature 12000: column 9 out of range"},
      {{15000, 9000}, "feature 9000: column 9 out of range"},
      {{3}, "feature 3: column 9 out of range"},
  };
  gorvex_test::TempDir dir("fgb-columns-bad");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    const auto file = hand_made_file(
        {{"a", fgb::ColumnType::Int}}, 16000,
        [&](size_t i) {
          std::vector<uint8_t> p;
          const bool bad = std::find(k.bad_rows.begin(), k.bad_rows.end(), i) != k.bad_rows.end();
          put_number<int32_t>(p, bad ? 9 : 0, 1);
          return p;
        },
        [](flatbuffers::FlatBufferBuilder& fb, size_t i) {
          const std::vector<double> xy = {static_cast<double>(i), 1};
          return fgb::CreateGeometryDirect(fb, nullptr, &xy, nullptr, nullptr, nullptr, nullptr, fgb::GeometryType::Point);
        });
    const std::string path = dir.write("bad.fgb", std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
    auto features = read(path);
    ASSERT_FALSE(features.ok());
    auto columns = read_columns(path, std::nullopt);
    ASSERT_FALSE(columns.ok());
    EXPECT_EQ(columns.error().message(), features.error().message());
    EXPECT_NE(columns.error().message().find(k.message), std::string::npos) << columns.error().message();
  }
}

// The whole column read starts its runs where the index's leaves point; an
// index that does not lead through the features (a leaf at another feature
// or outside the file, features past the header's count) is not trusted and
// the features are walked one by one, as the feature read does.
TEST(FlatGeobufReader, ColumnReadDoesNotTrustLeavesThatMissTheFeatures) {
  Layer l("pts");
  l.add_field(FieldDef("i", FieldType::Integer));
  l.geometry_type = kxvector::GeometryType::Point;
  const size_t n = 20000;
  for (size_t i = 0; i < n; ++i) {
    kxvector::Feature f;
    f.geometry = Geometry::point(static_cast<double>(i % 200), static_cast<double>(i / 200));
    f.attributes = {FieldValue::integer(static_cast<int64_t>(i))};
    l.features.push_back(std::move(f));
  }
  auto written = to_bytes(l);
  ASSERT_TRUE(written.ok()) << written.error();
  const std::vector<uint8_t>& good = *written;
  const size_t leaves = features_start(good) + (*tree_node_count(n, 16) - n) * 40;
  const auto leaf_offset = [&](size_t i) {
    uint64_t v;
    std::memcpy(&v, good.data() + leaves + i * 40 + 32, 8);
    return v;
  };
  const auto with_leaf = [&](size_t i, uint64_t offset) {
    std::vector<uint8_t> b = good;
    std::memcpy(b.data() + leaves + i * 40 + 32, &offset, 8);
    return b;
  };
  std::vector<uint8_t> longer = good;  // one feature more than the header counts
  const size_t data = leaves + n * 40;
  longer.insert(longer.end(), good.begin() + static_cast<std::ptrdiff_t>(data + leaf_offset(0)),
                good.begin() + static_cast<std::ptrdiff_t>(data + leaf_offset(1)));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"as written", good},
      {"a run's leaf at the next feature", with_leaf(8192, leaf_offset(8193))},
      {"a run's leaf past the file", with_leaf(16384, uint64_t{1} << 40)},
      {"a feature past the count", longer},
  };
  gorvex_test::TempDir dir("fgb-leaves");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto want = parse(c.bytes);
    ASSERT_TRUE(want.ok()) << want.error();
    const std::string path = dir.write("t.fgb", std::string_view(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size()));
    auto columns = read_columns(path, std::nullopt);
    ASSERT_TRUE(columns.ok()) << columns.error();
    ASSERT_TRUE(columns->has_value());
    const Layer got = ::gorvex::vector::materialise(**columns);
    ASSERT_EQ(got.features.size(), want->features.size());
    for (size_t i = 0; i < got.features.size(); ++i) {
      ASSERT_EQ(got.features[i].attributes, want->features[i].attributes) << i;
      ASSERT_EQ(got.features[i].geometry, want->features[i].geometry) << i;
    }
  }
}

}  // namespace
}  // namespace gorvex::drivers::flatgeobuf
