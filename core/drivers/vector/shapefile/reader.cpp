// Shapefile reading: every file is read whole, records are located in one
// walk and decoded in parallel, attribute rows come from the dBase reader.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/byte_order.h"
#include "base/notices.h"
#include "base/text.h"
#include "base/thread_pool.h"
#include "base/utf8.h"
#include "core/crs/epsg.h"
#include "core/crs/spatial_ref.h"
#include "core/drivers/common/set_replace.h"
#include "core/drivers/vector/shapefile/shapefile.h"
#include "core/drivers/common/arcinfo_prj.h"
#include "core/drivers/common/crs_text.h"
#include "core/par.h"
#include "vector_lib/dbase/dbf.h"
#include "vector_lib/ring.h"
#include "vector_lib/shapefile/records.h"

namespace gorvex::drivers::shapefile {

using drivers::common::SetView;

namespace {

using kxvector::Coord;
using kxvector::Geometry;
using kxvector::dbase::DbfTable;
using kxvector::dbase::TextDecoder;

constexpr size_t kRecordsPerTask = 2048;


bool is_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> read_text(const std::string& path) {
  auto bytes = par::read_file(path);
  if (!bytes.ok()) return std::nullopt;
  const auto& b = bytes.value();
  if (!kxbase::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()))) return std::nullopt;
  return std::string(b.begin(), b.end());
}

std::string trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0, e = s.size();
  while (b < e && ws(s[b])) ++b;
  while (e > b && ws(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// A member's bytes from `file`; from `member` (its own name) when `file`, a
// pending file, was renamed into place in between.
par::ReadResult read_member(const std::string& file, const std::string& member) {
  par::ReadResult r = par::read_file(file);
  if (!r.ok() && file != member && !is_file(file)) return par::read_file(member);
  return r;
}

}  // namespace

std::optional<std::string> sidecar(const std::string& base, std::string_view ext) {
  std::string p = base + "." + kxbase::ascii_lower(ext);
  if (is_file(p)) return p;
  p = base + "." + kxbase::ascii_upper(ext);
  if (is_file(p)) return p;
  return std::nullopt;
}

Result<std::optional<Geometry>> parse_shape(std::span<const uint8_t> c) {
  // Lenient: a damaged record keeps what it could decode. A shape type the
  // model has no form for (unknown codes) is refused rather than read as a
  // feature without geometry.
  auto shape = kxvector::shapefile::decode_shape(c);
  if (shape.fault && shape.fault->kind() == kxvector::GeoError::Kind::UnsupportedShapeType)
    return kxbase::Err(Error(std::move(*shape.fault)));
  return std::move(shape.geometry);
}

Result<kxvector::Layer> read(const std::string& path) {
  // Base path: the last extension of the file name removed.
  const size_t slash = path.find_last_of('/');
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  const std::string base = dot != std::string::npos && dot >= name_at ? path.substr(0, dot) : path;

  // Every member is read while no writer of the folder is between two of
  // its renames, so that all are of one version; and as a replacement cut
  // off by a killed writer makes them.
  std::optional<kxbase::DatasetLock> held;
  {
    KX_ASSIGN_OR_RETURN(kxbase::DatasetLock lock, drivers::common::hold_set_for_reading(path));
    held.emplace(std::move(lock));
  }
  const SetView set = SetView::of(base);
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> shp, read_member(set.file(path).value_or(path), path));
  std::optional<std::vector<uint8_t>> dbf;
  if (auto p = set.sidecar("dbf")) {
    KX_ASSIGN_OR_RETURN(auto bytes, read_member(*p, base + ".dbf"));
    dbf = std::move(bytes);
  }
  std::optional<std::vector<uint8_t>> shx;
  if (auto p = set.sidecar("shx")) {
    KX_ASSIGN_OR_RETURN(auto bytes, read_member(*p, base + ".shx"));
    shx = std::move(bytes);
  }
  std::optional<std::string> prj;
  if (auto p = set.sidecar("prj")) prj = read_text(*p);
  // Identifying the CRS needs the EPSG table: start loading it while the
  // shapes are decoded.
  if (prj) crs::epsg::prefetch();
  std::optional<std::string> cpg;
  if (auto p = set.sidecar("cpg")) cpg = read_text(*p);
  held.reset();

  static constexpr uint8_t kFileCode[4] = {0x00, 0x00, 0x27, 0x0A};
  if (shp.size() < 100 || std::memcmp(shp.data(), kFileCode, 4) != 0)
    return kxbase::Err(Error::invalid_data("'" + path + "' is not a shapefile"));

  std::string name = base.substr(name_at);
  if (!kxbase::is_valid_utf8(name)) name = "layer";
  kxvector::Layer layer(name);
  layer.geometry_type = kxvector::shapefile::geometry_type_of_code(kxbase::load_le<int32_t>(shp.data() + 32));

  // Record walk: each step moves at least 8 bytes on, so it ends.
  std::vector<std::pair<size_t, size_t>> records;  // content start and end
  for (size_t start = 108; start <= shp.size();) {
    const size_t words = kxbase::load_be<uint32_t>(shp.data() + start - 4);
    const size_t end = std::min<size_t>(start + 2 * words, shp.size());
    records.emplace_back(start, end);
    start = end + 8;
  }
  if (auto mismatch = kxvector::shapefile::set_mismatch(
          records, shx ? std::optional<std::span<const uint8_t>>(*shx) : std::nullopt,
          dbf ? std::optional<std::span<const uint8_t>>(*dbf) : std::nullopt))
    return kxbase::Err(Error::invalid_data("'" + path + "': " + *mismatch));
  shx.reset();
  std::vector<std::optional<Geometry>> geoms(records.size());
  const size_t tasks = (records.size() + kRecordsPerTask - 1) / kRecordsPerTask;
  par::Failures failures;
  kxbase::global_pool().parallel_for(tasks, [&](size_t t) {
    const size_t end = std::min(records.size(), (t + 1) * kRecordsPerTask);
    for (size_t i = t * kRecordsPerTask; i < end; ++i) {
      auto g = parse_shape(std::span(shp.data() + records[i].first, records[i].second - records[i].first));
      if (!g.ok()) return failures.record(i, std::move(g).error());
      geoms[i] = std::move(g).value();
    }
  });
  if (auto first = failures.take_first()) return kxbase::Err(std::move(first->second));

  DbfTable table;
  if (dbf) {
    auto parsed = kxvector::dbase::parse_dbf(*dbf, TextDecoder::for_table(cpg, *dbf));
    if (!parsed.ok()) return kxbase::Err(Error::invalid_data("truncated .dbf file"));
    table = std::move(parsed).value();
    dbf.reset();
  }
  for (auto& f : table.fields) layer.add_field(std::move(f));

  const size_t count = std::max(geoms.size(), table.rows.size());
  layer.features.reserve(count);
  for (size_t j = 0; j < count; ++j) {
    // A deleted record takes its shape with it: the shape is not handed to
    // the next live row.
    if (j < table.deleted.size() && table.deleted[j]) continue;
    kxvector::Feature f;
    if (j < geoms.size()) f.geometry = std::move(geoms[j]);
    if (j < table.rows.size()) f.attributes = std::move(table.rows[j]);
    else f.attributes.resize(layer.schema.size());
    f.fid = j;
    layer.push(std::move(f));
  }

  if (prj && drivers::common::is_arcinfo_prj(*prj)) {
    // The keyword form of old .prj files: the CRS it describes, in WKT.
    if (std::optional<kxraster::CrsInfo> info = drivers::common::crs_from_text(*prj)) {
      const crs::SpatialRef ref = crs::SpatialRef::from_raster_crs(*info);
      ref.apply_to_layer(layer);
      if (std::optional<std::string> wkt = ref.to_wkt()) layer.set_crs_wkt(std::move(*wkt));
    } else {
      kxbase::post_notice(drivers::common::arcinfo_prj_notice(base + ".prj", *prj));
    }
  } else if (prj) {
    std::string wkt = trim(*prj);
    if (!wkt.empty()) {
      // The code identified for the text, with the text itself as the WKT.
      crs::SpatialRef::from_wkt(wkt).apply_to_layer(layer);
      layer.set_crs_wkt(std::move(wkt));
    }
  }
  return layer;
}

}  // namespace gorvex::drivers::shapefile
