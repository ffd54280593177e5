// The conversion function: keyword extraction and option records under the
// interpreter lock, then one job without it that opens the input, decides
// between the raster and vector roads, transforms and writes.
#include "python/convert.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/cog/open_lazy.h"
#include "core/crs/spatial_ref.h"
#include "core/dataset.h"
#include "core/formats.h"
#include "core/ops/vector_filter/convert_stream.h"
#include "core/ops/vector_filter/translate.h"
#include "core/ops/warp/warp.h"
#include "core/vector_write_options.h"
#include "python/binder.h"
#include "python/dataset_io.h"
#include "python/doc_raises.h"
#include "python/error_map.h"
#include "python/gil.h"
#include "python/op_inputs.h"

namespace _gorvex {
namespace {

namespace vf = gorvex::ops::vector_filter;

// What the job needs besides the translate options.
struct ConvertJob {
  std::string src, dst;
  std::optional<std::string> format;
  std::vector<std::string> layers;
  std::optional<gorvex::crs::SpatialRef> t_srs;
  std::optional<std::array<int64_t, 4>> srcwin;
  std::optional<int64_t> overview;
  vf::VectorTranslateOptions translate;
  bool vector_options = false;
  gorvex::WriteMode mode = gorvex::WriteMode::Create;
  std::optional<gorvex::RasterWriteOptions> raster_options;
  std::optional<gorvex::VectorWriteOptions> vector_options_record;
  // Layer options the vector writer does not take, found where the output
  // may also be a raster: the error of the vector road.
  std::optional<gorvex::Error> vector_option_error;
};

gorvex::Result<gorvex::RasterDataset> read_window_road(const ConvertJob& job) {
  KX_ASSIGN_OR_RETURN(gorvex::lazy::LazyRaster lz, gorvex::cog::open_raster_lazy(job.src));
  gorvex::cog::Window w;
  std::optional<size_t> level;
  if (job.overview) level = static_cast<size_t>(*job.overview);
  if (job.srcwin) {
    const auto& s = *job.srcwin;
    w = {static_cast<uint64_t>(s[0]), static_cast<uint64_t>(s[1]), static_cast<uint64_t>(s[2]),
         static_cast<uint64_t>(s[3])};
  } else {
    const auto ovs = lz.overviews();
    if (*level >= ovs.size())
      return kxbase::Err(gorvex::Error::invalid_argument("no overview " + std::to_string(*level) +
                                                         ": the raster has " + std::to_string(ovs.size()) +
                                                         " overview(s)"));
    w = {0, 0, ovs[*level].first, ovs[*level].second};
  }
  gorvex::lazy::ReadOptions ro;
  ro.overview = level;
  return lz.read_window(w, ro);
}

gorvex::Result<void> raster_road(const ConvertJob& job, const gorvex::RasterDataset& ds) {
  if (job.vector_options)
    return kxbase::Err(gorvex::Error::invalid_argument("the vector options apply to vector inputs only"));
  if (!job.raster_options)
    return kxbase::Err(gorvex::Error::invalid_argument("unknown raster format '" + job.format.value_or("") + "'"));
  if (job.t_srs) {
    gorvex::ops::warp::WarpOptions o;
    o.t_srs = job.t_srs;
    KX_ASSIGN_OR_RETURN(gorvex::RasterDataset warped, gorvex::ops::warp::warp({&ds}, o));
    return gorvex::dataset::write_raster_dataset(warped, job.dst, *job.raster_options);
  }
  return gorvex::dataset::write_raster_dataset(ds, job.dst, *job.raster_options);
}

gorvex::Result<void> vector_road(const ConvertJob& job, std::vector<kxvector::Layer>&& layers) {
  if (!job.vector_options_record)
    return kxbase::Err(gorvex::Error::invalid_argument("unknown vector format '" + job.format.value_or("") + "'"));
  if (job.vector_option_error) return kxbase::Err(*job.vector_option_error);
  // The read layers are given up: kept features move to the output.
  KX_ASSIGN_OR_RETURN(std::vector<kxvector::Layer> out, vf::translate(std::move(layers), job.translate));
  return gorvex::dataset::write_vector_with_mode(std::move(out), job.dst, *job.vector_options_record, job.mode);
}

gorvex::Result<void> run(const ConvertJob& job) {
  if (job.srcwin || job.overview) {
    KX_ASSIGN_OR_RETURN(gorvex::RasterDataset r, read_window_road(job));
    return raster_road(job, r);
  }
  // GeoPackage layers into a new GeoPackage, FlatGeobuf or GeoParquet file are
  // converted batch by batch.
  if (job.vector_options_record && !job.vector_option_error)
    if (auto streamed = vf::convert_streaming(job.src, job.dst, job.layers, job.translate, *job.vector_options_record,
                                              job.mode))
      return std::move(*streamed);
  gorvex::VectorOpenOptions open;
  open.layers = job.layers;
  open.bbox = job.translate.read_filter(job.src);
  // A GeoPackage drops the rows a where (or the statement's WHERE) rejects
  // as it reads them, so only the kept features are ever held.
  open.row_filter = vf::read_time_filter(job.translate);
  if (!job.layers.empty() || open.bbox) {
    KX_ASSIGN_OR_RETURN(gorvex::VectorDataset ds, gorvex::dataset::open_vector(job.src, open));
    return vector_road(job, std::move(ds.layers));
  }
  KX_ASSIGN_OR_RETURN(gorvex::Dataset ds, gorvex::dataset::open(job.src, open));
  if (auto* r = std::get_if<gorvex::RasterDataset>(&ds)) return raster_road(job, *r);
  return vector_road(job, std::move(std::get<gorvex::VectorDataset>(ds).layers));
}

bool non_negative(const std::optional<int64_t>& v, const char* name) {
  if (v && *v < 0) {
    raise_invalid_argument(std::string(name) + " must not be negative");
    return false;
  }
  return true;
}

GX_FUNCTION(convert,
            "(src, dst, *, format=None, layers=None, t_srs=None, compress=None, tile_size=None, "
            "bigtiff=False, srcwin=None, overview=None, where=None, spat=None, spat_srs=None, select=None, "
            "limit=None, sql=None, nln=None, nlt=None, explodecollections=False, s_srs=None, a_srs=None, "
            "append=False, overwrite=False, options=None)",
            "Converts a dataset into a new file.\n"
            "\n"
            "Rasters can be cut to a window or an overview and reprojected; vector layers can be\n"
            "filtered, reshaped, reprojected, appended or overwritten.\n"
            "\n"
            "Args:\n"
            "    src: The input path or URL.\n"
            "    dst: The output path; its extension chooses the format unless `format` is given.\n"
            "    format: A driver short name or alias.\n"
            "    layers: The vector layers to read (all when omitted).\n"
            "    t_srs: Reproject into this CRS.\n"
            "    compress: Raster compression.\n"
            "    tile_size: Raster tile size.\n"
            "    bigtiff: Write BigTIFF.\n"
            "    srcwin: Read only this window `(col_off, row_off, width, height)` of a raster.\n"
            "    overview: Read this overview level of a raster (0 = the largest).\n"
            "    where: Keep the features matching this OGR SQL expression.\n"
            "    spat: Keep the features intersecting this rectangle `(min_x, min_y, max_x, max_y)`.\n"
            "    spat_srs: The CRS of `spat`. By default, that of the layer.\n"
            "    select: Keep only these fields, in this order.\n"
            "    limit: Keep at most this many features per layer.\n"
            "    sql: Read the result of `SELECT fields FROM layer [WHERE ...] [ORDER BY ...] [LIMIT n]`.\n"
            "    nln: The output layer name.\n"
            "    nlt: Convert geometries to this type (POINT ... GEOMETRYCOLLECTION, PROMOTE_TO_MULTI).\n"
            "    explodecollections: Write each part of multi-part geometries as its own feature.\n"
            "    s_srs: The CRS of the input, overriding what it declares.\n"
            "    a_srs: Assign this CRS to the output, without reprojecting.\n"
            "    append: Add the features to the layers of an existing output.\n"
            "    overwrite: Replace the layers of the same name in an existing output.\n"
            "    options: Creation options, a dict of str to str: for a raster output those of\n"
            "        `Raster.write`; for a vector output the layer creation options of its writer.\n"
            GX_DOC_VECTOR_LAYER_OPTIONS
            "\n"
            "Returns:\n"
            "    None\n"
            "\n"
            "Raises:\n"
            "    NotFoundError: The path, or a layer or object it names, does not exist.\n"
            "    GorvexIOError: Reading failed (operating system or network).\n"
            "    InvalidDataError: The file is damaged or not what its format says.\n"
            "    UnsupportedError: The input or output format, or an option, is not supported\n"
            "        for this kind of data.\n"
            GX_DOC_RAISES_OUTPUT
            "    InvalidArgumentError: A bad option value, an SQL statement or `where` expression that\n"
            "        cannot be parsed, a layer or column it names that does not exist, or `options`\n"
            "        naming one the output's writer does not take.\n"
            "    CRSError: A CRS cannot be parsed, or the coordinates cannot be transformed.\n"
            GX_DOC_RAISES_WRONG_TYPE) {
  ConvertJob job;
  std::optional<std::string> t_srs, compress, where, spat_srs, sql, nln, nlt, s_srs, a_srs;
  std::optional<std::vector<std::string>> layers, select;
  std::optional<uint32_t> tile_size;
  std::optional<std::array<double, 4>> spat;
  std::optional<int64_t> limit;
  bool bigtiff = false, explode = false, append = false, overwrite = false;
  if (!args.get("src", job.src) || !args.get("dst", job.dst) || !args.get("format", job.format) ||
      !args.get("layers", layers) || !args.get("t_srs", t_srs) || !args.get("compress", compress) ||
      !args.get("tile_size", tile_size) || !args.get("bigtiff", bigtiff) || !args.get("srcwin", job.srcwin) ||
      !args.get("overview", job.overview) || !args.get("where", where) || !args.get("spat", spat) ||
      !args.get("spat_srs", spat_srs) || !args.get("select", select) || !args.get("limit", limit) ||
      !args.get("sql", sql) || !args.get("nln", nln) || !args.get("nlt", nlt) ||
      !args.get("explodecollections", explode) || !args.get("s_srs", s_srs) || !args.get("a_srs", a_srs) ||
      !args.get("append", append) || !args.get("overwrite", overwrite))
    return nullptr;
  std::vector<std::pair<std::string, std::string>> options;
  if (!creation_options(args.object("options"), options)) return nullptr;
  if (job.srcwin)
    for (int64_t v : *job.srcwin)
      if (v < 0) return raise_invalid_argument("srcwin values must not be negative");
  if (!non_negative(job.overview, "overview") || !non_negative(limit, "limit")) return nullptr;

  vf::VectorTranslateOptions& o = job.translate;
  if (!ops::parse_crs(t_srs, job.t_srs) || !ops::parse_crs(spat_srs, o.spat_srs)) return nullptr;
  if (nlt) {
    auto r = vf::parse_geometry_conversion(*nlt);
    if (!r.ok()) return to_py(std::move(r).error());
    o.nlt = *r;
  }
  if (!ops::parse_crs(s_srs, o.s_srs) || !ops::parse_crs(a_srs, o.a_srs)) return nullptr;
  o.t_srs = job.t_srs;
  o.spat = spat;
  if (limit) o.limit = static_cast<uint64_t>(*limit);
  o.where = where;
  o.sql = sql;
  o.select = select;
  o.nln = nln;
  o.explodecollections = explode;
  if (layers) job.layers = std::move(*layers);

  job.vector_options = where || spat || select || limit || sql || nln || nlt || explode || s_srs || a_srs || append ||
                       overwrite;
  if (append && overwrite) return raise_invalid_argument("append and overwrite exclude each other");
  job.mode = append ? gorvex::WriteMode::Append : overwrite ? gorvex::WriteMode::Overwrite : gorvex::WriteMode::Create;

  // A format that names no driver of one kind gets no record of that kind;
  // the failure is reported once the input's kind is known.
  if (!job.format || gorvex::formats::from_name<gorvex::formats::RasterDriver>(*job.format)) {
    gorvex::RasterWriteOptions ro;
    if (!raster_write_options(job.format, compress, tile_size, bigtiff, ro)) return nullptr;
    ro.creation_options = options;
    job.raster_options = std::move(ro);
  }
  if (!job.format || gorvex::formats::from_name<gorvex::formats::VectorDriver>(*job.format)) {
    gorvex::VectorWriteOptions vo;
    if (!vector_write_options(job.format, vo)) return nullptr;
    vo.mode = job.mode;
    // The layer options are checked now when the output can only be vector
    // data; where it may be either (a GeoPackage), the road taken checks them.
    const auto driver = vo.driver ? vo.driver : gorvex::formats::for_extension<gorvex::formats::VectorDriver>(job.dst);
    if (driver && !options.empty()) {
      gorvex::Result<void> applied = gorvex::vector_options::apply_layer_options(*driver, options, vo);
      if (!applied.ok()) {
        if (!job.raster_options || !gorvex::formats::for_extension<gorvex::formats::RasterDriver>(job.dst))
          return to_py(std::move(applied).error());
        job.vector_option_error = std::move(applied).error();
      }
    }
    job.vector_options_record = std::move(vo);
  }
  gorvex::Result<void> r = without_gil([&] { return run(job); });
  if (!r.ok()) return to_py(std::move(r).error());
  Py_RETURN_NONE;
}

}  // namespace

PyMethodDef* ops::convert_def() { return &convert_def_; }

}  // namespace _gorvex
