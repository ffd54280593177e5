#include "core/ops/vector_filter/convert_stream.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "base/atomic_file.h"
#include "base/cancel.h"
#include "base/text.h"
#include "core/cancelled.h"
#include "core/crs/epsg.h"
#include "core/dataset.h"
#include "core/drivers/vector/flatgeobuf/flatgeobuf.h"
#include "core/drivers/vector/geoparquet/geoparquet.h"
#include "core/drivers/vector/gpkg/builder.h"
#include "core/drivers/vector/gpkg/reader.h"
#include "core/formats.h"
#include "core/ops/sql/sql.h"
#include "core/vfs.h"

namespace gorvex::ops::vector_filter {
namespace {

namespace gpkg = drivers::gpkg;
using formats::VectorDriver;
using kxvector::Feature;
using kxvector::Layer;

using BatchSink = std::function<Result<void>(std::vector<Feature>&&)>;

// One input layer and what its rows become.
struct Plan {
  gpkg::Content content;
  Layer header;  // as the reader gives it
  Layer output;  // the header through the options
};

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Layer without_features(const Layer& header) {
  Layer l(header.name);
  l.schema = header.schema;
  l.geometry_type = header.geometry_type;
  l.crs = header.crs;
  return l;
}

// Whether the options leave every row and the layer as they are.
bool plain_copy(const VectorTranslateOptions& o) {
  return !o.spat && !o.limit && !o.where && !o.sql && !o.select && !o.nln && !o.spat_srs && !o.s_srs && !o.t_srs &&
         !o.a_srs && !o.explodecollections && !o.nlt;
}

// The translated rows of one batch, as the whole-layer translate would give
// them; `left` counts down a limit across batches.
Result<std::vector<Feature>> translate_batch(const Plan& plan, std::vector<Feature>&& rows,
                                             const VectorTranslateOptions& o, std::optional<uint64_t>& left) {
  Layer batch = without_features(plan.header);
  batch.features = std::move(rows);
  VectorTranslateOptions step = o;
  if (left) step.limit = *left;
  Layer out;
  if (o.sql) {
    std::vector<Layer> one;
    one.push_back(std::move(batch));
    KX_ASSIGN_OR_RETURN(std::vector<Layer> t, translate(std::move(one), step));
    out = std::move(t.front());
  } else {
    KX_ASSIGN_OR_RETURN(out, translate_layer(std::move(batch), step, std::nullopt));
  }
  // Without explodecollections (required with a limit) one row is one feature.
  if (left) *left -= std::min<uint64_t>(*left, out.features.size());
  return std::move(out.features);
}

// The first `n` rows `test` keeps, in the stable order of field `key`: each
// batch is merged into the rows kept so far, which come first, so rows of
// equal keys stay in table order as a sort of every row leaves them.
Result<std::vector<Feature>> first_in_order(const sqlite::Db& db, const Plan& plan, const gpkg::RowFilterMaker& test,
                                            size_t key, bool descending, uint64_t n) {
  std::vector<Feature> kept;
  size_t compared = 0;
  const auto before = [&](const Feature& a, const Feature& b) {
    // A sort of many rows is long serial work: let Ctrl-C in now and then.
    if ((++compared & 0xFFFF) == 0) kxbase::throw_if_cancelled();
    const int c = order_by_compare(a.get(key), b.get(key));
    return descending ? c > 0 : c < 0;
  };
  KX_RETURN_IF_ERROR(gpkg::read_layer_batches(db, plan.content, test, [&](std::vector<Feature>&& rows) -> Result<bool> {
    KX_RETURN_IF_ERROR(check_cancelled());  // between batches
    std::stable_sort(rows.begin(), rows.end(), before);
    const size_t middle = kept.size();
    for (Feature& f : rows) kept.push_back(std::move(f));
    std::vector<Feature>().swap(rows);
    // A stable merge: of equal keys, the rows kept before come first.
    std::inplace_merge(kept.begin(), kept.begin() + ptrdiff_t(middle), kept.end(), before);
    if (kept.size() > n) kept.resize(static_cast<size_t>(n));
    return true;
  }));
  return kept;
}

}  // namespace

std::optional<Result<void>> convert_streaming(const std::string& src, const std::string& dst,
                                              const std::vector<std::string>& names,
                                              const VectorTranslateOptions& o, const VectorWriteOptions& write,
                                              WriteMode mode) {
  if (formats::extension(src) != std::optional<std::string>("gpkg")) return std::nullopt;
  const std::optional<VectorDriver> driver = write.driver ? write.driver : formats::for_extension<VectorDriver>(dst);
  if (driver != VectorDriver::GPKG && driver != VectorDriver::FlatGeobuf && driver != VectorDriver::Parquet)
    return std::nullopt;
  if (!vfs::Location::parse(dst).is_local()) return std::nullopt;
  // An existing GeoPackage keeps its other layers: the updater adds or
  // replaces only the layers written, in place.
  if ((mode != WriteMode::Create || driver == VectorDriver::GPKG) && exists(dst)) return std::nullopt;
  if (o.read_filter(src)) return std::nullopt;  // the R-tree road reads only the rows the box meets

  std::optional<sql::Select> stmt;
  if (o.sql) {
    auto parsed = sql::Select::parse(*o.sql);
    if (!parsed.ok()) return std::nullopt;
    stmt = std::move(parsed).value();
  }
  std::optional<uint64_t> limit = o.limit;
  if (stmt && stmt->limit) limit = limit ? std::min(*limit, *stmt->limit) : *stmt->limit;
  if (limit && o.explodecollections) return std::nullopt;
  // An order with a limit keeps the first rows of the order as it reads;
  // the limit must then be the statement's last step.
  const bool top = stmt && stmt->order_by;
  if (top && (!limit || o.where || o.spat)) return std::nullopt;

  auto local = vfs::resolve(src);
  if (!local.ok()) return std::nullopt;
  crs::epsg::prefetch();
  auto db = gpkg::open_db(local->path);
  if (!db.ok()) return std::nullopt;
  auto contents = gpkg::contents(*db);
  if (!contents.ok() || contents->vector.empty()) return std::nullopt;

  // The layers the whole road would read, in contents order.
  std::vector<gpkg::Content> chosen;
  for (const std::string& wanted : names)
    if (std::none_of(contents->vector.begin(), contents->vector.end(),
                     [&](const gpkg::Content& e) { return kxbase::ascii_iequals(e.table_name, wanted); }))
      return std::nullopt;
  for (const gpkg::Content& e : contents->vector)
    if (names.empty() ||
        std::any_of(names.begin(), names.end(), [&](const std::string& n) { return kxbase::ascii_iequals(e.table_name, n); }))
      chosen.push_back(e);

  std::vector<Plan> plans;
  for (const gpkg::Content& e : chosen) {
    auto header = gpkg::layer_header(*db, e);
    if (!header.ok()) return std::nullopt;
    plans.push_back({e, dataset::fix_layer(std::move(header).value(), local->path, VectorDriver::GPKG), {}});
  }
  if (stmt) {
    // The statement reads its FROM layer.
    auto from = std::find_if(plans.begin(), plans.end(),
                             [&](const Plan& p) { return kxbase::ascii_iequals(p.header.name, stmt->from); });
    // No such layer: the whole road reports it.
    if (from == plans.end()) return std::nullopt;
    std::vector<Plan> one;
    one.push_back(std::move(*from));
    plans = std::move(one);
  } else if (o.nln && plans.size() >= 2) {
    return std::nullopt;
  }
  // The single-layer formats refuse more layers on the whole road.
  if (driver != VectorDriver::GPKG && plans.size() != 1) return std::nullopt;
  // What each output layer is, from its header alone: the options' errors
  // are left to the whole road.
  for (Plan& p : plans) {
    std::vector<Layer> one;
    one.push_back(without_features(p.header));
    auto t = translate(std::move(one), o);
    if (!t.ok() || t->size() != 1) return std::nullopt;
    p.output = std::move(t->front());
    if (driver == VectorDriver::GPKG && !gpkg::FeatureTableStream::streamable(p.output)) return std::nullopt;
  }

  std::optional<size_t> key;
  if (top) {
    key = sql::field_index(plans.front().header.schema, *stmt->order_by);
    if (!key) return std::nullopt;
  }

  const auto test = read_time_filter(o);
  // One layer's rows, translated, handed to `sink` batch by batch.
  const auto stream_layer = [&](const Plan& p, const BatchSink& sink) -> Result<void> {
    std::optional<uint64_t> left = limit;
    if (left == uint64_t{0}) return {};
    if (top) {
      // The order's candidates must pass the WHERE itself: the read-time
      // test skips a statement whose FROM names no layer read.
      gpkg::RowFilterMaker where;
      if (stmt->where) {
        KX_ASSIGN_OR_RETURN(sql::Expr bound, sql::bind(*stmt->where, p.header.schema));
        where = [e = std::move(bound)](const Layer&) -> gpkg::RowFilter {
          return [e](const Feature& f) { return sql::truth(e, f).value; };
        };
      }
      KX_ASSIGN_OR_RETURN(std::vector<Feature> first, first_in_order(*db, p, where, *key, stmt->descending, *limit));
      KX_ASSIGN_OR_RETURN(std::vector<Feature> kept, translate_batch(p, std::move(first), o, left));
      // Numbered in the query's order, as the whole-layer road numbers them.
      for (size_t i = 0; i < kept.size(); ++i) kept[i].fid = i;
      return sink(std::move(kept));
    }
    return gpkg::read_layer_batches(*db, p.content, test, [&](std::vector<Feature>&& rows) -> Result<bool> {
    KX_RETURN_IF_ERROR(check_cancelled());  // between batches
      KX_ASSIGN_OR_RETURN(std::vector<Feature> kept, translate_batch(p, std::move(rows), o, left));
      KX_RETURN_IF_ERROR(sink(std::move(kept)));
      return left != uint64_t{0};
    });
  };

  // Into a GeoPackage, the blobs of rows whose geometry the options leave
  // alone go over as they are stored wherever the writer would write the
  // same bytes again (the decode and encode are most of such a copy).
  const bool stored_ok = !o.sql && !o.spat && !o.t_srs && !o.explodecollections && !o.nlt;
  const auto stream_stored = [&](const Plan& p, gpkg::FeatureTableStream& table) -> Result<void> {
    std::optional<uint64_t> left = limit;
    if (left == uint64_t{0}) return {};
    return gpkg::read_layer_batches(
        *db, p.content, test, table.blob_srs(), [&](std::vector<Feature>&& rows, gpkg::StoredBlobs&& stored) -> Result<bool> {
    KX_RETURN_IF_ERROR(check_cancelled());  // between batches
          // The translate keeps rows in order and their fids, the table's
          // rising row ids: a kept row is found again by its fid. Rows whose
          // fids do not rise (ids stored in the alias column) take their
          // geometries decoded instead.
          std::vector<uint64_t> fids(rows.size());
          bool rising = true;
          for (size_t i = 0; i < rows.size(); ++i) {
            fids[i] = rows[i].fid;
            rising = rising && (i == 0 || static_cast<int64_t>(fids[i - 1]) < static_cast<int64_t>(fids[i]));
          }
          std::vector<gpkg::StoredGeometry> geometries(stored.rows.size());
          std::vector<const gpkg::StoredGeometry*> by_row(rows.size(), nullptr);
          for (size_t k = 0; k < stored.rows.size(); ++k) {
            if (!rising) {
              auto g = gpkg::decode_geometry(stored.blobs[k]);
              if (!g.ok())
                return kxbase::Err(
                    gpkg::blob_error(p.header.name, static_cast<int64_t>(rows[stored.rows[k]].fid), g.error()));
              rows[stored.rows[k]].geometry = std::move(g).value();
              continue;
            }
            geometries[k] = {stored.blobs[k], stored.facts[k]};
            by_row[stored.rows[k]] = &geometries[k];
          }
          KX_ASSIGN_OR_RETURN(std::vector<Feature> kept, translate_batch(p, std::move(rows), o, left));
          std::vector<const gpkg::StoredGeometry*> as_stored(kept.size(), nullptr);
          size_t at = 0;
          for (size_t i = 0; i < kept.size(); ++i) {
            while (at < fids.size() && fids[at] != kept[i].fid) ++at;
            if (at == fids.size())
              return kxbase::Err(Error::invalid_argument("a translated row is not among the rows read"));
            as_stored[i] = by_row[at++];
          }
          KX_RETURN_IF_ERROR(table.append(kept, as_stored));
          return left != uint64_t{0};
        });
  };

  const auto run = [&]() -> Result<void> {
    if (*driver == VectorDriver::FlatGeobuf) {
      KX_ASSIGN_OR_RETURN(drivers::flatgeobuf::StreamWriter out, drivers::flatgeobuf::StreamWriter::begin(plans.front().output));
      KX_RETURN_IF_ERROR(stream_layer(plans.front(), [&](std::vector<Feature>&& rows) { return out.append(rows); }));
      ::malloc_trim(0);
      return std::move(out).finish(dst);
    }
    if (*driver == VectorDriver::Parquet) {
      // A plain copy reads the layer as columns, which the writer takes as
      // they are: faster than rows, and no larger than the row groups built
      // from them.
      if (plain_copy(o)) {
        KX_ASSIGN_OR_RETURN(std::optional<vector::LayerColumns> columns,
                            gpkg::read_layer_columns(*db, plans.front().content));
        if (columns) {
          // Dates the reader kept as days alone: the writer reads their texts.
          for (vector::ValueColumn& c : columns->values)
            if (!c.texts_held()) c = vector::with_texts(c);
          return geoparquet::write(plans.front().output, *columns, dst);
        }
      }
      KX_ASSIGN_OR_RETURN(geoparquet::StreamWriter out, geoparquet::StreamWriter::begin(plans.front().output));
      KX_RETURN_IF_ERROR(stream_layer(plans.front(), [&](std::vector<Feature>&& rows) { return out.append(std::move(rows)); }));
      ::malloc_trim(0);
      return std::move(out).finish(dst);
    }
    gpkg::Builder builder;
    for (const Plan& p : plans) {
      KX_ASSIGN_OR_RETURN(gpkg::FeatureTableStream table, gpkg::FeatureTableStream::begin(builder, p.output));
      if (stored_ok) {
        KX_RETURN_IF_ERROR(stream_stored(p, table));
      } else {
        KX_RETURN_IF_ERROR(stream_layer(p, [&](std::vector<Feature>&& rows) { return table.append(rows); }));
      }
      std::move(table).finish();
    }
    // The batches were many small blocks, freed but still held by the
    // allocator; the image about to be laid out needs the room.
    ::malloc_trim(0);
    const std::vector<uint8_t> image = std::move(builder).finish();
    KX_RETURN_IF_ERROR(kxbase::write_file_atomic(
        dst, std::string_view(reinterpret_cast<const char*>(image.data()), image.size())));
    return {};
  };
  // Held until the output is replaced, as by every other write of a dataset.
  auto lock = dataset::lock_vector_output(dst, driver);
  if (!lock.ok()) return Result<void>(kxbase::Err(std::move(lock).error()));
  return run();
}

}  // namespace gorvex::ops::vector_filter
