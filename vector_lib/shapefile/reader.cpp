// Shapefile reading: the .shp and .dbf are read whole, records located in one
// walk, decoded in parallel chunks and checked in file order, so the first
// damaged record is the one reported.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/thread_pool.h"
#include "base/utf8.h"
#include "vector_lib/file_bytes.h"
#include "vector_lib/crs_services.h"
#include "vector_lib/dbase/dbf.h"
#include "vector_lib/shapefile/records.h"
#include "vector_lib/shapefile/shapefile.h"

namespace kxvector::shapefile {

namespace {

constexpr size_t kRecordsPerTask = 2048;


// A side file as UTF-8 text; none when it is missing, unreadable or not UTF-8.
std::optional<std::string> read_text(const std::string& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes.ok()) return std::nullopt;
  std::string s(bytes.value().begin(), bytes.value().end());
  if (!kxbase::is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::string trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0, e = s.size();
  while (b < e && ws(s[b])) ++b;
  while (e > b && ws(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

size_t name_start(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// The header's shape type as the layer's declared type; the MultiPoint codes
// declare Point, as do the M types of points.
std::optional<GeometryType> declared_type(int32_t code) {
  switch (code) {
    case 1: case 8: case 11: case 18: case 21: case 28: return GeometryType::Point;
    case 3: case 13: case 23: return GeometryType::LineString;
    case 5: case 15: case 25: return GeometryType::Polygon;
    default: return std::nullopt;
  }
}

// A side file of the set as it is there: lower-case extension first, then
// upper-case (sets copied from other systems carry .DBF, .SHX); none when
// neither exists.
std::optional<std::string> existing_member(const std::string& base, const char* ext) {
  std::string p = member_path(base, ext);
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return p;
  for (size_t i = p.size() - std::strlen(ext); i < p.size(); ++i)
    p[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[i])));
  if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return p;
  return std::nullopt;
}

// A member's bytes; a failure names the member (the OS message alone does
// not say which file of the set is missing).
GeoResult<std::vector<uint8_t>> read_member(const std::string& path) {
  auto bytes = read_file_bytes(path);
  if (bytes.ok()) return bytes;
  const GeoError& e = bytes.error();
  if (const auto* io = e.source())
    return kxbase::Err(GeoError(kxbase::IoError(io->kind(), "'" + path + "': " + io->text())));
  return bytes;
}

}  // namespace

std::string base_path(const std::string& path) {
  const size_t at = name_start(path);
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot <= at) return path;
  const std::string ext = path.substr(dot + 1);
  if (ext == "shp" || ext == "shx" || ext == "dbf" || ext == "prj") return path.substr(0, dot);
  return path;
}

std::string member_path(const std::string& base, const char* ext) {
  const size_t at = name_start(base);
  const size_t dot = base.find_last_of('.');
  const std::string stem = dot != std::string::npos && dot > at ? base.substr(0, dot) : base;
  return stem + "." + ext;
}

GeoResult<Layer> read(const std::string& path) {
  const std::string base = base_path(path);
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> shp, read_member(member_path(base, "shp")));
  // The table is optional, as the other readers have it: without one the
  // shapes are read with no attributes. One that is there must read.
  std::optional<std::vector<uint8_t>> dbf;
  if (const auto p = existing_member(base, "dbf")) {
    KX_ASSIGN_OR_RETURN(auto bytes, read_member(*p));
    dbf = std::move(bytes);
  }
  const std::optional<std::string> prj = read_text(existing_member(base, "prj").value_or(member_path(base, "prj")));
  const std::optional<std::string> cpg = read_text(existing_member(base, "cpg").value_or(member_path(base, "cpg")));

  // Layer name: the base path's file stem.
  std::string stem = base.substr(name_start(base));
  if (const size_t dot = stem.find_last_of('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
  Layer layer(stem.empty() || !kxbase::is_valid_utf8(stem) ? "layer" : stem);

  if (prj) {
    std::string wkt = trim(*prj);
    layer.set_crs_epsg(crs_services::epsg_from_wkt_lenient(wkt));
    layer.set_crs_wkt(std::move(wkt));
  }

  if (shp.size() < 100) return kxbase::Err(GeoError::not_shapefile("file too short"));
  const int32_t code = kxbase::load_be<int32_t>(shp.data());
  if (code != 9994) return kxbase::Err(GeoError::not_shapefile("file code " + std::to_string(code) + " ≠ 9994"));
  layer.geometry_type = declared_type(kxbase::load_le<int32_t>(shp.data() + 32));

  dbase::DbfTable table;
  if (dbf) {
    KX_ASSIGN_OR_RETURN(table, dbase::parse_dbf(*dbf, dbase::TextDecoder::for_table(cpg, *dbf)));
  }
  for (auto& f : table.fields) layer.add_field(std::move(f));

  // Record walk: content start and end of each record; a record running past
  // the end of the file ends the walk.
  std::vector<std::pair<size_t, size_t>> records;
  for (size_t p = 100; p + 8 <= shp.size();) {
    const int32_t words = kxbase::load_be<int32_t>(shp.data() + p + 4);
    if (words < 0) return kxbase::Err(GeoError::not_shapefile("record truncated"));
    const size_t end = p + 8 + 2 * size_t(words);
    if (end > shp.size()) break;
    records.emplace_back(p + 8, end);
    p = end;
  }
  {
    // The index is optional; when it is there it must match.
    std::optional<std::vector<uint8_t>> shx;
    if (const auto p = existing_member(base, "shx")) {
      KX_ASSIGN_OR_RETURN(auto bytes, read_member(*p));
      shx = std::move(bytes);
    }
    std::optional<std::span<const uint8_t>> index, table_bytes;
    if (shx) index = std::span<const uint8_t>(*shx);
    if (dbf) table_bytes = std::span<const uint8_t>(*dbf);
    if (auto mismatch = set_mismatch(records, index, table_bytes))
      return kxbase::Err(GeoError::not_shapefile(*mismatch));
  }

  dbf.reset();

  std::vector<DecodedShape> shapes(records.size());
  const size_t tasks = (records.size() + kRecordsPerTask - 1) / kRecordsPerTask;
  kxbase::global_pool().parallel_for(tasks, [&](size_t t) {
    const size_t end = std::min(records.size(), (t + 1) * kRecordsPerTask);
    for (size_t i = t * kRecordsPerTask; i < end; ++i)
      shapes[i] = decode_shape(std::span(shp.data() + records[i].first, records[i].second - records[i].first));
  });
  for (const DecodedShape& s : shapes)
    if (s.fault) return kxbase::Err(*s.fault);

  const size_t fields = layer.schema.size();
  layer.features.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    // A deleted table record takes its shape with it, so later rows stay on
    // their own shapes.
    if (i < table.deleted.size() && table.deleted[i]) continue;
    Feature f;
    f.geometry = std::move(shapes[i].geometry);
    if (i < table.rows.size()) f.attributes = std::move(table.rows[i]);
    else f.attributes.assign(fields, FieldValue::null());
    f.fid = i;
    layer.push(std::move(f));
  }
  return layer;
}

}  // namespace kxvector::shapefile
