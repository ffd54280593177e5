#include "core/pointcloud/record_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/pointcloud/record_layout.h"

namespace gorvex::pointcloud {
namespace {

std::vector<std::string> names(const std::vector<FieldSpec>& fields) {
  std::vector<std::string> out;
  for (const FieldSpec& f : fields) out.push_back(f.name);
  return out;
}

TEST(RecordLayout, StandardFields) {
  const auto f10 = las::standard_fields(10);
  ASSERT_EQ(f10.size(), 29u);
  EXPECT_EQ(f10.back().name, "z_t");
  EXPECT_EQ(f10.back().field.offset, 63);
  EXPECT_EQ(las::standard_fields(0).size(), 15u);
  // Each format's last field ends at its core record length.
  for (uint8_t f = 0; f <= 10; ++f) {
    const FieldSpec last = las::standard_fields(f).back();
    EXPECT_EQ(last.field.offset + value_width(last.value_type), las::core_record_length(f)) << int(f);
  }
  EXPECT_EQ(las::standard_value_type("scan_angle_rank"), ValueType::I8);
  EXPECT_EQ(las::standard_value_type("scan_angle"), ValueType::I16);
  EXPECT_EQ(las::standard_value_type("gps_time"), ValueType::F64);
  EXPECT_EQ(las::standard_value_type("Intensity"), std::nullopt);
}

TEST(RecordLayout, RecordCoreDecodesBothFamilies) {
  uint8_t rec[34] = {};
  const int32_t x = 1000;
  std::memcpy(rec, &x, 4);
  rec[14] = 0x52;
  rec[15] = 0x25;
  rec[16] = 7;
  const RecordCore old = las::record_core(rec, 3, {0.01, 1, 1}, {500, 0, 0});
  EXPECT_EQ(old.x, 510.0);
  EXPECT_EQ(old.return_number, 2);
  EXPECT_EQ(old.number_of_returns, 2);
  EXPECT_EQ(old.classification, 5);
  const RecordCore now = las::record_core(rec, 6, {0.01, 1, 1}, {500, 0, 0});
  EXPECT_EQ(now.return_number, 2);
  EXPECT_EQ(now.number_of_returns, 5);
  EXPECT_EQ(now.classification, 7);

  Columns cols(las::standard_fields(3), 1);
  cols.push(rec, {0.01, 1, 1}, {500, 0, 0});
  const auto dims = std::move(cols).into_dimensions();
  const auto value = [&](const char* n) {
    for (const Dimension& d : dims) {
      if (d.name == n) return d.values.get_f64(0);
    }
    return -1.0;
  };
  EXPECT_EQ(value("x"), 510.0);
  EXPECT_EQ(value("scan_direction_flag"), 1);
  EXPECT_EQ(value("edge_of_flight_line"), 0);
  EXPECT_EQ(value("synthetic"), 1);
}

std::vector<uint8_t> descriptor(uint8_t type, uint8_t options, const std::string& name, double scale = 0,
                                double offset = 0) {
  ExtraBytes e;
  e.data_type = type;
  e.options = options;
  e.name = name;
  e.scale = {scale, scale, scale};
  e.offset = {offset, offset, offset};
  const auto b = e.to_bytes();
  return {b.begin(), b.end()};
}

LasHeader header_with(uint8_t format, uint16_t record_length, std::vector<std::vector<uint8_t>> descriptors) {
  LasHeader h;
  h.point_format = format;
  h.point_record_length = record_length;
  std::vector<uint8_t> payload;
  for (const auto& d : descriptors) payload.insert(payload.end(), d.begin(), d.end());
  if (!payload.empty()) h.vlrs.push_back(Vlr::make("LASF_Spec", 4, "", payload));
  return h;
}

TEST(RecordLayout, ExtraBytesBecomeFields) {
  struct Case {
    LasHeader header;
    std::vector<std::string> extra_names;
  };
  const Case cases[] = {
      {header_with(0, 25, {}), {"ExtraBytes_0", "ExtraBytes_1", "ExtraBytes_2", "ExtraBytes_3", "ExtraBytes_4"}},
      {header_with(6, 30 + 8, {descriptor(10, 8 | 16, "refl", 0.5, 1)}), {"refl"}},
      {header_with(6, 30 + 6, {descriptor(23, 0, "rgb")}), {"rgb_0", "rgb_1", "rgb_2"}},
      {header_with(6, 30 + 3, {descriptor(0, 3, "")}), {"extra_0", "extra_1", "extra_2"}},
      // Undocumented bytes (data type 0): one keeps the descriptor's name; the
      // bytes after the last descriptor count from 0.
      {header_with(6, 30 + 3, {descriptor(0, 1, "flag"), descriptor(0, 2, "pair")}), {"flag", "pair_0", "pair_1"}},
      {header_with(6, 30 + 3, {descriptor(3, 0, "dev")}), {"dev", "ExtraBytes"}},
      {header_with(6, 30 + 5, {descriptor(3, 0, "dev")}), {"dev", "ExtraBytes_0", "ExtraBytes_1", "ExtraBytes_2"}},
      // A descriptor passing the record length ends the walk; its bytes stay anonymous.
      {header_with(6, 30 + 4, {descriptor(1, 0, "a"), descriptor(6, 0, "too_long"), descriptor(1, 0, "b")}),
       {"a", "ExtraBytes_0", "ExtraBytes_1", "ExtraBytes_2"}},
      {header_with(0, 21, {}), {"ExtraBytes"}},
  };
  for (const Case& c : cases) {
    const Layout l = Layout::from_header(c.header);
    const auto all = names(l.fields);
    const size_t standard = las::standard_fields(c.header.point_format).size();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<ptrdiff_t>(standard), all.end()), c.extra_names);
  }
  const Layout refl = Layout::from_header(cases[1].header);
  const FieldSpec& f = refl.fields.back();
  EXPECT_EQ(f.value_type, ValueType::F64);
  EXPECT_EQ(f.scale, 0.5);
  EXPECT_EQ(f.offset, 1.0);
  Dimension d = Dimension::make("refl", Values(std::vector<double>{4}));
  d.scale = f.scale;
  d.offset = f.offset;
  EXPECT_EQ(d.to_f64(), std::vector<double>{3});
  EXPECT_EQ(Layout::from_header(cases[2].header).fields.back().value_type, ValueType::U16);
}

TEST(ExtraBytes, NoDataFollowsTheElementType) {
  ExtraBytes e;
  e.data_type = 4;  // I16
  e.options = 1;
  e.no_data = {-5, 0, 0};
  const auto bytes = e.to_bytes();
  int64_t stored;
  std::memcpy(&stored, bytes.data() + 40, 8);
  EXPECT_EQ(stored, -5);
  EXPECT_EQ(ExtraBytes::parse(bytes).no_data[0], -5);
  e.data_type = 10;
  e.no_data = {2.5, 0, 0};
  EXPECT_EQ(ExtraBytes::parse(e.to_bytes()).no_data[0], 2.5);
}

struct Encoded {
  Result<void> result;
  std::vector<uint8_t> record;
};

Encoded encode_one(uint8_t format, std::vector<Dimension> dims, std::array<double, 3> scale = {0.01, 0.01, 0.01},
                   std::array<double, 3> offset = {0, 0, 0}) {
  const Layout layout = Layout::with_extra(format, {});
  const Encoder enc(layout, dims, scale, offset);
  Encoded out{{}, std::vector<uint8_t>(layout.record_length, 0)};
  out.result = enc.encode(0, out.record.data());
  return out;
}

template <class T>
T at(const std::vector<uint8_t>& rec, size_t offset) {
  T v;
  std::memcpy(&v, rec.data() + offset, sizeof v);
  return v;
}

TEST(Encoder, QuantisesHalvesAwayFromZero) {
  for (auto [x, q] : {std::pair{1000.004, 100000}, std::pair{1000.005, 100001}, std::pair{-1000.004, -100000},
                      std::pair{-1000.005, -100001}, std::pair{0.004, 0}, std::pair{-0.004, 0}}) {
    auto e = encode_one(1, {Dimension::make("x", Values(std::vector<double>{x}))});
    ASSERT_TRUE(e.result.ok());
    EXPECT_EQ(at<int32_t>(e.record, 0), q) << x;
  }
  auto e = encode_one(1, {Dimension::make("x", Values(std::vector<double>{1e12}))}, {0.001, 0.001, 0.001});
  ASSERT_FALSE(e.result.ok());
  EXPECT_EQ(e.result.error().kind(), Error::Kind::InvalidArgument);
  EXPECT_EQ(e.result.error().text(),
            "x = 1000000000000 does not fit in a LAS record with scale 0.001 and offset 0");
  e = encode_one(6, {Dimension::make("z", Values(std::vector<double>{std::nan("")}))});
  ASSERT_FALSE(e.result.ok());
  EXPECT_NE(e.result.error().text().find("z = NaN does not fit"), std::string::npos);
}

TEST(Encoder, ConvertsScanAnglesBetweenFamilies) {
  auto e = encode_one(1, {Dimension::make("scan_angle", Values(std::vector<int16_t>{1500}))});
  EXPECT_EQ(static_cast<int8_t>(e.record[16]), 9);
  e = encode_one(6, {Dimension::make("scan_angle_rank", Values(std::vector<int8_t>{-20}))});
  EXPECT_EQ(at<int16_t>(e.record, 18), -3333);
  e = encode_one(6, {Dimension::make("scan_angle_rank", Values(std::vector<double>{1e9}))});
  EXPECT_EQ(at<int16_t>(e.record, 18), 32767);
}

// Both scan angle conversions round halves away from zero and saturate, as
// std::round and a clamp would, at every kind of value a column can hold.
TEST(Encoder, ScanAngleConversionsRoundAndSaturateAsStdRound) {
  const auto reference = [](double r, double lo, double hi) -> int64_t {
    if (std::isnan(r)) return 0;
    r = std::round(r);
    return static_cast<int64_t>(r <= lo ? lo : r >= hi ? hi : r);
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (double v : {0.0, -0.0, 0.003, -0.003, 0.009, -0.015, 83.33333333333333, 250.0, -250.0, 1500.0, -1499.0,
                   21166.666666666668, 21250.0, -21333.333333333332, -21416.666666666668, 196.6, -196.6, 196.605,
                   -196.611, 1e9, -1e9, 3e19, -3e19, inf, -inf, std::nan("")}) {
    auto e = encode_one(1, {Dimension::make("scan_angle", Values(std::vector<double>{v}))});
    ASSERT_TRUE(e.result.ok());
    EXPECT_EQ(static_cast<int8_t>(e.record[16]), reference(v * 0.006, -128, 127)) << v;
    e = encode_one(6, {Dimension::make("scan_angle_rank", Values(std::vector<double>{v}))});
    ASSERT_TRUE(e.result.ok());
    EXPECT_EQ(at<int16_t>(e.record, 18), reference(v / 0.006, -32768, 32767)) << v;
  }
}

TEST(Encoder, BitFieldsSaturateAtTheirWidth) {
  auto e = encode_one(0, {Dimension::make("classification", Values(std::vector<uint8_t>{40})),
                          Dimension::make("synthetic", Values(std::vector<uint8_t>{1}))});
  EXPECT_EQ(e.record[15], 31 | 32);
  e = encode_one(6, {Dimension::make("return_number", Values(std::vector<uint8_t>{9}))});
  EXPECT_EQ(e.record[14] & 0x0F, 9);
  e = encode_one(1, {Dimension::make("return_number", Values(std::vector<double>{9.7}))});
  EXPECT_EQ(e.record[14] & 0x07, 7);
  e = encode_one(1, {Dimension::make("intensity", Values(std::vector<double>{70000.7}))});
  EXPECT_EQ(at<uint16_t>(e.record, 12), 65535);
}

TEST(Encoder, DecodesBackWhatItEncodes) {
  // Every standard field of format 10 through one record and back.
  const Layout layout = Layout::with_extra(10, {});
  std::vector<Dimension> dims;
  double v = 1;
  for (const FieldSpec& f : layout.fields) {
    Values c = Values::with_capacity(f.value_type, 1);
    c.push_f64(f.field.kind == Field::Kind::Bits ? 1 : v);
    dims.push_back(Dimension::make(f.name, c));
    v += 1;
  }
  const Encoder enc(layout, dims, {0.5, 0.5, 0.5}, {0, 0, 0});
  std::vector<uint8_t> rec(layout.record_length, 0);
  ASSERT_TRUE(enc.encode(0, rec.data()).ok());
  Columns cols(layout.fields, 1);
  cols.push(rec.data(), {0.5, 0.5, 0.5}, {0, 0, 0});
  const auto back = std::move(cols).into_dimensions();
  ASSERT_EQ(back.size(), dims.size());
  for (size_t i = 0; i < dims.size(); ++i) EXPECT_EQ(back[i].values, dims[i].values) << dims[i].name;
}

}  // namespace
}  // namespace gorvex::pointcloud
