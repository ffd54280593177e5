#include "core/formats.h"
#include "base/text.h"
#include "base/utf8.h"

#include <array>

#include <nlohmann/json.hpp>

namespace gorvex::formats {

namespace {

using kxraster::RasterFormat;
using kxvector::VectorFormat;

// Up to five extensions per row, held in constant storage so that extensions()
// can hand out a span without allocating.
struct Exts {
  std::array<std::string_view, 5> v{};
  size_t n = 0;
  std::span<const std::string_view> span() const { return {v.data(), n}; }
};
template <class... S>
constexpr Exts exts(S... s) {
  static_assert(sizeof...(S) <= 5);
  return Exts{{std::string_view(s)...}, sizeof...(S)};
}

// How a row takes part in lookups. GDAL rows exist as values only; COG,
// GRASSASCIIGrid, GSAG, GS7BG and STACIT are reachable by name but never by
// extension (".tif" is GTiff, ".grd" is GSBG, whose reader tells the Surfer
// forms apart by content; GRASS and STAC have no extension of their own).
enum Match : uint8_t {
  kValueOnly = 0,
  kByName = 1,
  kByExtension = 2,
  kListed = 4,
  kAll = kByName | kByExtension | kListed,
  kNotByExtension = kByName | kListed,
};

struct RasterRow {
  RasterDriver id;
  std::string_view name;
  std::string_view long_name;
  Exts extensions;
  bool read;
  bool write;
  RasterFormat kx;
  uint8_t match;
};

struct VectorRow {
  VectorDriver id;
  std::string_view name;
  std::string_view long_name;
  Exts extensions;
  bool read;
  bool write;
  std::optional<VectorFormat> kx;
  uint8_t match;
};

struct PointCloudRow {
  std::string_view name;
  std::string_view long_name;
  Exts extensions;
};

using R = RasterDriver;
using V = VectorDriver;
using RF = RasterFormat;
using VF = VectorFormat;
constexpr std::optional<VectorFormat> kNoKx = std::nullopt;

// Row order is listing order, name-matching order and extension-matching order.
constexpr std::array<RasterRow, kRasterDriverCount> kRasterRows{{
    {R::GTiff, "GTiff", "GeoTIFF", exts("tif", "tiff"), true, true, RF::GeoTiff, kAll},
    {R::COG, "COG", "Cloud Optimized GeoTIFF", exts("tif", "tiff"), true, true, RF::GeoTiff, kNotByExtension},
    {R::AAIGrid, "AAIGrid", "Esri ASCII Grid", exts("asc"), true, true, RF::EsriAscii, kAll},
    {R::AIG, "AIG", "Esri Binary Grid", exts("adf"), true, true, RF::EsriBinary, kAll},
    {R::EHdr, "EHdr", "Esri .hdr Labelled (BIL, FLT)", exts("bil", "flt"), true, true, RF::EsriFloat, kAll},
    {R::GRASSASCIIGrid, "GRASSASCIIGrid", "GRASS ASCII Raster", exts(), true, true, RF::GrassAscii, kNotByExtension},
    {R::GSBG, "GSBG", "Surfer Grid", exts("grd"), true, true, RF::Surfer, kAll},
    {R::GSAG, "GSAG", "Surfer ASCII Grid", exts("grd"), true, true, RF::Surfer, kNotByExtension},
    {R::GS7BG, "GS7BG", "Surfer 7 Binary Grid", exts("grd"), true, true, RF::Surfer, kNotByExtension},
    {R::PCRaster, "PCRaster", "PCRaster", exts("map"), true, true, RF::PcRaster, kAll},
    {R::SAGA, "SAGA", "SAGA GIS Binary Grid", exts("sdat", "sgrd"), true, true, RF::Saga, kAll},
    {R::RST, "RST", "Idrisi / TerrSet Raster", exts("rst", "rdc"), true, true, RF::Idrisi, kAll},
    {R::ERS, "ERS", "ER Mapper", exts("ers"), true, true, RF::ErMapper, kAll},
    {R::ENVI, "ENVI", "ENVI Labelled Raster", exts("envi", "hdr", "dat", "bsq", "bip"), true, true, RF::Envi, kAll},
    {R::HFA, "HFA", "ERDAS Imagine", exts("img"), true, false, RF::Hfa, kAll},
    {R::GPKG, "GPKG", "GeoPackage Tiles", exts("gpkg"), true, true, RF::GeoPackage, kAll},
    {R::JP2, "JP2", "JPEG 2000", exts("jp2", "j2k"), true, true, RF::Jpeg2000, kAll},
    {R::PNG, "PNG", "PNG with World File", exts("png"), true, true, RF::Png, kAll},
    {R::JPEG, "JPEG", "JPEG with World File", exts("jpg", "jpeg"), true, true, RF::Jpeg, kAll},
    {R::XYZ, "XYZ", "XYZ ASCII Grid", exts("xyz"), true, true, RF::Xyz, kAll},
    {R::Zarr, "Zarr", "Zarr v2/v3", exts("zarr"), true, true, RF::Zarr, kAll},
    {R::DTED, "DTED", "DTED Elevation", exts("dt0", "dt1", "dt2"), true, true, RF::Dted, kAll},
    // Read by the core alone: its library column is a placeholder (DTED, the
    // row above, answers for the library's DTED format).
    {R::SRTMHGT, "SRTMHGT", "SRTM HGT File Format", exts("hgt"), true, false, RF::Dted, kAll},
    {R::netCDF, "netCDF", "Network Common Data Format", exts("nc", "nc4", "cdf"), true, true, RF::Zarr, kAll},
    {R::VRT, "VRT", "Virtual Raster", exts("vrt"), true, true, RF::GeoTiff, kAll},
    {R::STACIT, "STACIT", "Spatio-Temporal Asset Catalog Items", exts(), true, false, RF::GeoTiff, kNotByExtension},
    {R::MBTiles, "MBTiles", "MBTiles", exts("mbtiles"), true, true, RF::GeoTiff, kAll},
    {R::PMTiles, "PMTiles", "ProtoMap Tiles", exts("pmtiles"), true, true, RF::GeoTiff, kAll},
    {R::GDAL, "GDAL", "Any raster GDAL reads (optional backend)", exts(), false, false, RF::GeoTiff, kValueOnly},
}};

constexpr std::array<VectorRow, kVectorDriverCount> kVectorRows{{
    // .geojsonl and .geojsons hold GeoJSON text sequences (one feature per
    // line, RFC 8142 record separators in .geojsons), read and written by
    // the GeoJSON driver in that form.
    {V::GeoJSON, "GeoJSON", "GeoJSON", exts("geojson", "json", "geojsonl", "geojsons"), true, true, VF::GeoJson, kAll},
    {V::TopoJSON, "TopoJSON", "TopoJSON", exts("topojson"), true, true, VF::TopoJson, kAll},
    {V::GPKG, "GPKG", "GeoPackage", exts("gpkg"), true, true, VF::GeoPackage, kAll},
    {V::Parquet, "Parquet", "GeoParquet", exts("parquet", "geoparquet"), true, true, VF::GeoParquet, kAll},
    {V::FlatGeobuf, "FlatGeobuf", "FlatGeobuf", exts("fgb"), true, true, VF::FlatGeobuf, kAll},
    {V::EsriShapefile, "ESRI Shapefile", "Esri Shapefile", exts("shp"), true, true, VF::Shapefile, kAll},
    {V::KML, "KML", "Keyhole Markup Language", exts("kml"), true, true, VF::Kml, kAll},
    {V::KMZ, "KMZ", "Zipped KML", exts("kmz"), true, true, VF::Kmz, kAll},
    {V::GML, "GML", "Geography Markup Language", exts("gml"), true, true, VF::Gml, kAll},
    {V::GPX, "GPX", "GPS Exchange Format", exts("gpx"), true, true, VF::Gpx, kAll},
    {V::MapInfoFile, "MapInfo File", "MapInfo TAB and Interchange Format", exts("mif", "tab"), true, true, VF::MapInfo, kAll},
    {V::OSM, "OSM", "OpenStreetMap PBF and XML", exts("pbf", "osm"), true, false, VF::OsmPbf, kAll},
    {V::CSV, "CSV", "Comma Separated Value", exts("csv", "tsv"), true, true, kNoKx, kAll},
    {V::MBTiles, "MBTiles", "MBTiles", exts("mbtiles"), true, true, kNoKx, kAll},
    {V::PMTiles, "PMTiles", "ProtoMap Tiles", exts("pmtiles"), true, true, kNoKx, kAll},
    {V::MVT, "MVT", "Mapbox Vector Tiles", exts("mvt"), true, true, kNoKx, kAll},
    {V::GDAL, "GDAL", "Any vector format GDAL reads (optional backend)", exts(), false, false, kNoKx, kValueOnly},
}};

// Point-cloud formats have no driver enumeration; they appear in the listing
// only (read and write both supported).
constexpr std::array<PointCloudRow, 3> kPointCloudRows{{
    {"LAS", "ASPRS LAS 1.0 to 1.4", exts("las")},
    {"LAZ", "LASzip-compressed LAS", exts("laz")},
    {"COPC", "Cloud Optimized Point Cloud", exts("copc.laz")},
}};

// The enumerations index the tables: each row must sit at its own value.
template <class Rows>
constexpr bool rows_in_enum_order(const Rows& rows) {
  for (size_t i = 0; i < rows.size(); ++i)
    if (size_t(rows[i].id) != i) return false;
  return true;
}
static_assert(rows_in_enum_order(kRasterRows), "raster rows out of enum order");
static_assert(rows_in_enum_order(kVectorRows), "vector rows out of enum order");

struct RasterAlias {
  std::string_view alias;
  RasterDriver driver;
};
struct VectorAlias {
  std::string_view alias;
  VectorDriver driver;
};

// Compared against the whole name after ASCII lower-casing.
constexpr RasterAlias kRasterAliases[] = {
    {"tif", R::GTiff},        {"tiff", R::GTiff},     {"geotiff", R::GTiff},   {"jpg", R::JPEG},
    {"surfer", R::GSBG},      {"erdas", R::HFA},
    {"imagine", R::HFA},      {"jpeg2000", R::JP2},   {"jp2kak", R::JP2},      {"jp2ecw", R::JP2},
    {"jp2openjpeg", R::JP2},  {"geopackage", R::GPKG}, {"nc", R::netCDF},      {"netcdf4", R::netCDF},
};
constexpr VectorAlias kVectorAliases[] = {
    {"json", V::GeoJSON},          {"shp", V::EsriShapefile},   {"shapefile", V::EsriShapefile},
    {"esri_shapefile", V::EsriShapefile}, {"fgb", V::FlatGeobuf}, {"mif", V::MapInfoFile},
    {"mapinfo", V::MapInfoFile},   {"libkml", V::KML},          {"geopackage", V::GPKG},
    {"geoparquet", V::Parquet},
};

using kxbase::ascii_iequals;
using kxbase::ascii_lower;

bool has_extension(const Exts& e, std::string_view ext) {
  for (size_t i = 0; i < e.n; ++i)
    if (e.v[i] == ext) return true;
  return false;
}

const RasterRow& row(RasterDriver d) { return kRasterRows[size_t(d)]; }
const VectorRow& row(VectorDriver d) { return kVectorRows[size_t(d)]; }

template <class Row>
DriverInfo info_of(const Row& r, Kind kind) {
  DriverInfo info{std::string(r.name), std::string(r.long_name), kind, {}, true, true};
  for (auto e : r.extensions.span()) info.extensions.emplace_back(e);
  return info;
}

}  // namespace

std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::Raster: return "raster";
    case Kind::Vector: return "vector";
    case Kind::PointCloud: return "pointcloud";
  }
  return "raster";
}

std::string_view name(RasterDriver d) { return row(d).name; }
std::string_view name(VectorDriver d) { return row(d).name; }
std::string_view long_name(RasterDriver d) { return row(d).long_name; }
std::string_view long_name(VectorDriver d) { return row(d).long_name; }
std::span<const std::string_view> extensions(RasterDriver d) { return row(d).extensions.span(); }
std::span<const std::string_view> extensions(VectorDriver d) { return row(d).extensions.span(); }
bool can_read(RasterDriver d) { return row(d).read; }
bool can_read(VectorDriver d) { return row(d).read; }
bool can_write(RasterDriver d) { return row(d).write; }
bool can_write(VectorDriver d) { return row(d).write; }
kxraster::RasterFormat to_kx(RasterDriver d) { return row(d).kx; }
std::optional<kxvector::VectorFormat> to_kx(VectorDriver d) { return row(d).kx; }

template <>
std::optional<RasterDriver> from_name<RasterDriver>(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (const auto& a : kRasterAliases)
    if (a.alias == lower) return a.driver;
  for (const auto& r : kRasterRows)
    if ((r.match & kByName) && ascii_iequals(r.name, name)) return r.id;
  return std::nullopt;
}

template <>
std::optional<VectorDriver> from_name<VectorDriver>(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (const auto& a : kVectorAliases)
    if (a.alias == lower) return a.driver;
  for (const auto& r : kVectorRows)
    if ((r.match & kByName) && ascii_iequals(r.name, name)) return r.id;
  return std::nullopt;
}

std::optional<std::string> extension(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const size_t sep = path.find_last_of("/\\");
  const std::string_view file = sep == std::string_view::npos ? path : path.substr(sep + 1);
  // "." and ".." name directories, not files with an extension.
  if (file.empty() || file == "." || file == "..") return std::nullopt;
  const size_t dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = file.substr(dot + 1);
  if (!kxbase::is_valid_utf8(ext)) return std::nullopt;
  return ascii_lower(ext);
}

template <>
std::optional<RasterDriver> for_extension<RasterDriver>(std::string_view path) {
  const auto ext = extension(path);
  if (!ext) return std::nullopt;
  for (const auto& r : kRasterRows)
    if ((r.match & kByExtension) && has_extension(r.extensions, *ext)) return r.id;
  return std::nullopt;
}

template <>
std::optional<VectorDriver> for_extension<VectorDriver>(std::string_view path) {
  constexpr std::string_view kOsmPbf = ".osm.pbf";
  if (path.size() >= kOsmPbf.size() && ascii_iequals(path.substr(path.size() - kOsmPbf.size()), kOsmPbf))
    return VectorDriver::OSM;
  const auto ext = extension(path);
  if (!ext) return std::nullopt;
  for (const auto& r : kVectorRows)
    if ((r.match & kByExtension) && has_extension(r.extensions, *ext)) return r.id;
  return std::nullopt;
}

std::vector<DriverInfo> all_drivers() {
  std::vector<DriverInfo> out;
  out.reserve(kRasterRows.size() + kVectorRows.size() + kPointCloudRows.size());
  for (const auto& r : kRasterRows) {
    if (!(r.match & kListed)) continue;
    auto info = info_of(r, Kind::Raster);
    info.read = r.read;
    info.write = r.write;
    out.push_back(std::move(info));
  }
  for (const auto& r : kVectorRows) {
    if (!(r.match & kListed)) continue;
    auto info = info_of(r, Kind::Vector);
    info.read = r.read;
    info.write = r.write;
    out.push_back(std::move(info));
  }
  for (const auto& r : kPointCloudRows) out.push_back(info_of(r, Kind::PointCloud));
  return out;
}

std::string drivers_json(const std::vector<DriverInfo>& rows) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& r : rows) {
    nlohmann::ordered_json o;
    o["name"] = r.name;
    o["long_name"] = r.long_name;
    o["kind"] = std::string(kind_name(r.kind));
    o["extensions"] = r.extensions;
    o["read"] = r.read;
    o["write"] = r.write;
    arr.push_back(std::move(o));
  }
  return arr.dump();
}

namespace {

bool begins(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::optional<RasterDriver> raster_driver_of_content(std::string_view head) {
  using namespace std::string_view_literals;
  if (begins(head, "II*\0"sv) || begins(head, "MM\0*"sv) || begins(head, "II+\0"sv) || begins(head, "MM\0+"sv))
    return RasterDriver::GTiff;
  if (begins(head, "\x89PNG\r\n\x1a\n"sv)) return RasterDriver::PNG;
  if (begins(head, "\xff\xd8\xff"sv)) return RasterDriver::JPEG;
  if (begins(head, "\0\0\0\x0cjP  \r\n\x87\n"sv) || begins(head, "\xff\x4f\xff\x51"sv)) return RasterDriver::JP2;
  if (begins(head, "CDF\x01"sv) || begins(head, "CDF\x02"sv) || begins(head, "CDF\x05"sv)) return RasterDriver::netCDF;
  if (begins(head, "DSBB"sv)) return RasterDriver::GSBG;
  if (begins(head, "DSAA"sv)) return RasterDriver::GSAG;
  if (begins(head, "DSRB"sv)) return RasterDriver::GS7BG;
  if (begins(head, "EHFA_HEADER_TAG"sv)) return RasterDriver::HFA;
  // An Esri ASCII grid opens with one of its header keys and a value.
  std::string_view t = head;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\r' || t.front() == '\n'))
    t.remove_prefix(1);
  for (std::string_view key : {"ncols"sv, "nrows"sv, "xllcorner"sv, "xllcenter"sv, "yllcorner"sv, "yllcenter"sv,
                               "cellsize"sv}) {
    if (t.size() > key.size() && ascii_iequals(t.substr(0, key.size()), key) &&
        (t[key.size()] == ' ' || t[key.size()] == '\t'))
      return RasterDriver::AAIGrid;
  }
  return std::nullopt;
}

bool content_agrees(RasterDriver content, std::optional<RasterDriver> by_name) {
  if (!by_name) return false;
  if (content == *by_name) return true;
  const auto surfer = [](RasterDriver d) {
    return d == RasterDriver::GSBG || d == RasterDriver::GSAG || d == RasterDriver::GS7BG;
  };
  if (content == RasterDriver::GTiff && *by_name == RasterDriver::COG) return true;
  return surfer(content) && surfer(*by_name);
}

}  // namespace gorvex::formats
