// Helpers of the FlatGeobuf tests: stand-in EPSG services, file images
// assembled from hand-made header and feature tables, and layer shorthands.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "vector_lib/crs_services.h"
#include "vector_lib/flatgeobuf/layout.h"
#include "vector_lib/layer.h"

namespace kxvector::flatgeobuf::testing {

// EPSG services that know EPSG 4326 only, installed for the process (the
// first table installed stays).
inline std::optional<std::string> fake_wkt(uint32_t code) {
  if (code == 4326) return std::string("GEOGCS[\"WGS 84\"]");
  return std::nullopt;
}
inline std::optional<std::string> fake_name(uint32_t code) {
  if (code == 4326) return std::string("WGS 84 (EPSG:4326)");
  return std::nullopt;
}
inline std::optional<uint32_t> fake_identify(std::string_view wkt) {
  if (wkt.find("WGS 84") != std::string_view::npos) return 4326u;
  return std::nullopt;
}
inline std::optional<uint32_t> fake_reference(std::string_view t) {
  if (t == "EPSG:4326" || t == "4326") return 4326u;
  return std::nullopt;
}
inline void install_fake_services() {
  crs_services::Services s;
  s.ogc_wkt_from_epsg = &fake_wkt;
  s.crs_name_from_epsg = &fake_name;
  s.epsg_from_wkt_lenient = &fake_identify;
  s.epsg_from_srs_reference = &fake_reference;
  crs_services::install(s);
}

template <class T>
inline void put(std::vector<uint8_t>& out, T v) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &v, sizeof(T));
}

template <class T>
inline T get(const std::vector<uint8_t>& b, size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof(T));
  return v;
}

// Magic with the given patch byte, the header length and the header buffer.
inline std::vector<uint8_t> file_start(const flatbuffers::FlatBufferBuilder& header, uint8_t patch = 0) {
  std::vector<uint8_t> out = {0x66, 0x67, 0x62, 0x03, 0x66, 0x67, 0x62, patch};
  put<uint32_t>(out, header.GetSize());
  out.insert(out.end(), header.GetBufferPointer(), header.GetBufferPointer() + header.GetSize());
  return out;
}

// A header with one Int column "n" and the given type, count and node size.
inline flatbuffers::FlatBufferBuilder header_buffer(uint8_t geometry_type, uint64_t count, uint16_t node_size,
                                                    bool size_prefixed = false) {
  flatbuffers::FlatBufferBuilder b;
  const auto name = b.CreateString("n");
  std::vector<flatbuffers::Offset<fb::Column>> cols{fb::CreateColumn(b, name, fb::ColumnType::Int)};
  const auto columns = b.CreateVector(cols);
  const auto layer_name = b.CreateString("hand");
  const auto h = fb::CreateHeader(b, layer_name, 0, static_cast<fb::GeometryType>(geometry_type), false, false,
                                  false, false, columns, count, node_size);
  if (size_prefixed) b.FinishSizePrefixed(h);
  else b.Finish(h);
  return b;
}

// A feature buffer: a geometry table of `type` over xy, and property n = value.
inline std::vector<uint8_t> feature_buffer(uint8_t type, const std::vector<double>& xy, std::optional<int32_t> value) {
  flatbuffers::FlatBufferBuilder b;
  const auto xyv = b.CreateVector(xy);
  const auto g = fb::CreateGeometry(b, 0, xyv, 0, 0, 0, 0, static_cast<fb::GeometryType>(type));
  flatbuffers::Offset<flatbuffers::Vector<uint8_t>> props;
  if (value) {
    std::vector<uint8_t> p;
    put<uint16_t>(p, 0);
    put<int32_t>(p, *value);
    props = b.CreateVector(p);
  }
  b.Finish(fb::CreateFeature(b, g, props));
  return std::vector<uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

inline void append_record(std::vector<uint8_t>& file, const std::vector<uint8_t>& buffer) {
  put<uint32_t>(file, static_cast<uint32_t>(buffer.size()));
  file.insert(file.end(), buffer.begin(), buffer.end());
}

inline Layer points(size_t n, double dx = 1, double dy = 1) {
  Layer l("pts");
  l.geometry_type = GeometryType::Point;
  l.add_field(FieldDef("i", FieldType::Integer));
  for (size_t i = 0; i < n; ++i) {
    Feature f;
    f.geometry = Geometry::point(double(i) * dx, double(i % 5) * dy);
    f.attributes = {FieldValue::integer(int64_t(i))};
    f.fid = i;
    l.push(std::move(f));
  }
  return l;
}

}  // namespace kxvector::flatgeobuf::testing
