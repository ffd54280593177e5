#include "core/ops/calc/calc.h"

#include <algorithm>
#include <memory>
#include <cmath>
#include <limits>
#include <type_traits>

#include "base/text.h"
#include "core/crs/spatial_ref.h"
#include "core/ops/calc/chunks.h"
#include "core/ops/calc/expr.h"
#include "core/ops/calc/value.h"
#include "core/ops/calc/window.h"
#include "core/ops/toolkit.h"
#include "core/sample_buffer.h"
#include "core/pixel.h"
#include "core/raster_mask.h"

namespace gorvex::ops::calc {

namespace {

using kxraster::DataType;

Error invalid(std::string m) { return Error::invalid_argument(std::move(m)); }

DType dtype_of(DataType t) {
  static const DType::Value map[] = {DType::U8,  DType::I8,  DType::U16, DType::I16, DType::U32,
                                     DType::I32, DType::U64, DType::I64, DType::F32, DType::F64};
  return map[static_cast<int>(t.value())];
}

DataType data_type_of(DType t) {
  switch (t) {
    case DType::U8: return DataType::U8;
    case DType::I8: return DataType::I8;
    case DType::U16: return DataType::U16;
    case DType::I16: return DataType::I16;
    case DType::U32: return DataType::U32;
    case DType::I32: return DataType::I32;
    case DType::U64: return DataType::U64;
    case DType::I64: return DataType::I64;
    case DType::F32: return DataType::F32;
    default: return DataType::F64;
  }
}

bool is_constant_name(const std::string& n) {
  static const char* const kNames[] = {"e",   "pi",  "nan",  "NaN",   "NAN",      "inf",
                                       "Inf", "PINF", "NINF", "infty", "Infinity", "euler_gamma"};
  for (const char* k : kNames)
    if (n == k) return true;
  return false;
}

double top_of(const kxraster::Raster& r) { return r.y_min + static_cast<double>(r.rows) * r.cell_size_y; }

// a mod m with the sign of m.
double mod_signed(double a, double m) {
  double r = std::fmod(a, m);
  if (r != 0 && ((r < 0) != (m < 0))) r += m;
  return r;
}

double max0(double v) { return std::isnan(v) ? v : std::max(0.0, v); }

struct OutGrid {
  double west = 0, top = 0, px = 1, py = 1;
  size_t cols = 0, rows = 0;
};

OutGrid grid_of(const kxraster::Raster& r) {
  return {r.x_min, top_of(r), r.cell_size_x, r.cell_size_y, r.cols, r.rows};
}

}  // namespace

Result<CalcExtent> CalcExtent::parse(std::string_view text) {
  const std::string low = kxbase::ascii_lower(text);
  if (low == "ignore") return CalcExtent(Ignore);
  if (low == "fail") return CalcExtent(Fail);
  if (low == "union") return CalcExtent(Union);
  if (low == "intersect") return CalcExtent(Intersect);
  return kxbase::Err(invalid("unknown extent '" + low + "' (ignore, fail, union, intersect)"));
}

Rect Rect::align(const std::array<double, 6>& gt) const {
  const double ox = gt[0], px = gt[1], oy = gt[3], py = gt[5];
  const double e = mod_signed(x - ox, px), g = mod_signed(x + width - ox, px);
  const double o = mod_signed(y - oy, py), t = mod_signed(y + height - oy, py);
  Rect r;
  r.x = x - e;
  r.y = y + py - o;
  r.width = max0(x + width + px - g - r.x);
  r.height = max0(y + height - t - r.y);
  return r;
}

DataType data_type_union(DataType a, DataType b) { return data_type_of(promote(dtype_of(a), dtype_of(b))); }

size_t chunk_length(size_t cols) {
  const size_t c = std::max<size_t>(cols, 1);
  const size_t rows_per_chunk = c <= 262144 ? 262144 / c : 0;
  return std::max<size_t>(rows_per_chunk, 1) * cols;
}

namespace {

// Inputs with a mask are read with their masked samples as nodata, which
// the evaluation leaves out as it leaves out any input nodata. `storage`
// owns the burnt copies the returned inputs point at.
using BurntInputs = std::vector<std::pair<const RasterDataset*, std::unique_ptr<RasterDataset>>>;

Result<std::vector<CalcInput>> with_masks_as_nodata(const std::vector<CalcInput>& inputs, bool hide_nodata,
                                                    BurntInputs& burnt) {
  std::vector<CalcInput> burnt_inputs = inputs;
  // A declared NaN nodata equals no sample, NaN included, so the evaluation
  // would pass NaN samples through as values: they are read as a finite
  // nodata instead, as masked samples are.
  const auto nan_nodata = [hide_nodata](const RasterDataset& d) {
    return !hide_nodata && d.nodata_set && std::isnan(d.raster.nodata) && d.raster.data_type.is_float();
  };
  for (CalcInput& in : burnt_inputs) {
    if (!in.raster || (in.raster->mask.empty() && !nan_nodata(*in.raster))) continue;
    const RasterDataset* original = in.raster;
    auto found = std::find_if(burnt.begin(), burnt.end(), [&](const auto& b) { return b.first == original; });
    if (found == burnt.end()) {
      MaskBurn burn;
      RasterDataset copy;
      if (in.rows) {
        // Read on demand: its samples are read whole here.
        KX_ASSIGN_OR_RETURN(copy, in.rows->read_all());
      } else {
        copy = *original;
      }
      if ((!copy.nodata_set && copy.raster.data_type.is_float()) || nan_nodata(copy)) {
        // A NaN nodata would pass through the arithmetic as a value: the
        // masked (and NaN) samples take the type's lowest finite value.
        const bool was_nan = copy.nodata_set;
        copy.nodata_set = true;
        copy.raster.nodata = copy.raster.data_type == kxraster::DataType::F32
                                 ? double{std::numeric_limits<float>::lowest()}
                                 : std::numeric_limits<double>::lowest();
        if (was_nan) {
          const double low = copy.raster.nodata;
          copy.raster.data.visit([&](auto& v) {
            using T = typename std::decay_t<decltype(v)>::value_type;
            if constexpr (std::is_floating_point_v<T>)
              for (T& x : v)
                if (std::isnan(x)) x = static_cast<T>(low);
          });
        }
      }
      KX_ASSIGN_OR_RETURN(RasterDataset b, mask_as_nodata(std::move(copy), burn));
      burnt.emplace_back(original, std::make_unique<RasterDataset>(std::move(b)));
      found = burnt.end() - 1;
    }
    in.raster = found->second.get();
    in.rows = nullptr;
  }
  return burnt_inputs;
}

// Where the result goes: into memory (no path) or into a file, written as
// its rows are computed.
struct FileSink {
  std::string_view path;
  const RasterWriteOptions* options = nullptr;
};

Result<RasterDataset> run_unmasked(const std::vector<CalcInput>& inputs, const CalcOptions& o, const FileSink* file) {
  // 1. Checks, in order.
  if (o.calc.empty()) return kxbase::Err(invalid("no calculation provided"));
  if (inputs.empty()) return kxbase::Err(invalid("no input raster"));
  std::vector<Expr> exprs;
  exprs.reserve(o.calc.size());
  for (const auto& text : o.calc) {
    KX_ASSIGN_OR_RETURN(Expr e, Expr::parse(text));
    exprs.push_back(std::move(e));
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    for (size_t j = 0; j < i; ++j)
      if (inputs[j].name == inputs[i].name) return kxbase::Err(invalid("input '" + inputs[i].name + "' is given twice"));
    if (inputs[i].band == 0 || inputs[i].band > inputs[i].raster->raster.bands)
      return kxbase::Err(invalid("input '" + inputs[i].name + "' has no band " + std::to_string(inputs[i].band)));
    KX_RETURN_IF_ERROR(pixel::require_north_up(inputs[i].raster->raster, "calc"));
  }
  for (const Expr& e : exprs) {
    std::vector<std::string> names;
    collect_names(e, names);
    for (const auto& n : names) {
      const bool is_input =
          std::any_of(inputs.begin(), inputs.end(), [&](const CalcInput& in) { return in.name == n; });
      if (is_input || DType::parse(n) || is_constant_name(n)) continue;
      std::string list;
      for (const auto& in : inputs) list += (list.empty() ? "" : ", ") + in.name;
      return kxbase::Err(invalid("name '" + n + "' is not defined (inputs: " + list + ")"));
    }
  }

  const kxraster::Raster& first = inputs[0].raster->raster;
  const bool resample_modes = o.extent == CalcExtent::Union || o.extent == CalcExtent::Intersect;
  // A projwin in mode fail resamples nothing, so the sizes must still agree.
  const bool size_check = !(resample_modes || (o.projwin && o.extent != CalcExtent::Fail));
  const bool gt_check = !(o.extent == CalcExtent::Ignore && !o.projwin);
  OutGrid grid = grid_of(first);
  bool needs_alignment = false;
  const auto first_crs = crs::SpatialRef::from_raster_crs(first.crs);
  for (const CalcInput& in : inputs) {
    const kxraster::Raster& r = in.raster->raster;
    if (r.cols != first.cols || r.rows != first.rows) {
      needs_alignment = true;
      if (size_check)
        return kxbase::Err(invalid("the size of input '" + in.name + "' (" + std::to_string(r.cols) + "x" +
                                   std::to_string(r.rows) + ") differs from the other inputs' (" +
                                   std::to_string(first.cols) + "x" + std::to_string(first.rows) +
                                   "): use an extent mode"));
    }
    if (o.projection_check) {
      // Two inputs that both lack a CRS are on the same (unknown) one.
      const bool both_empty = r.crs.is_empty() && first.crs.is_empty();
      if (!both_empty && !crs::SpatialRef::from_raster_crs(r.crs).same_as(first_crs))
        return kxbase::Err(invalid("the CRS of input '" + in.name + "' differs from the other inputs'"));
    }
    if (gt_check) {
      const double west = r.x_min, top = top_of(r), px = r.cell_size_x, py = r.cell_size_y;
      const double fw = first.x_min, ft = top_of(first), fpx = first.cell_size_x, fpy = first.cell_size_y;
      if (!(west == fw && top == ft && px == fpx && py == fpy)) {
        const double offset = std::fabs(west - fw) + std::fabs(top - ft);
        const double size = std::fabs(px - fpx) + std::fabs(py - fpy);
        const char* reason = nullptr;
        if (offset <= 1e-6) {
          if (size > 1e-6) reason = "different pixel size";
        } else if (o.extent == CalcExtent::Fail) {
          reason = "different offset";
        } else if (size <= 1e-6) {
          needs_alignment = true;
        } else {
          reason = "different pixel size";
        }
        if (reason)
          return kxbase::Err(invalid("the geotransform of input '" + in.name + "' is incompatible (" + reason + ")"));
      }
    }
    if (o.extent == CalcExtent::Ignore && !o.projwin) {
      grid.west = r.x_min;
      grid.top = top_of(r);
      grid.px = r.cell_size_x;
      grid.py = r.cell_size_y;
    }
  }
  std::optional<size_t> all_bands_input;
  size_t out_bands = exprs.size();
  if (o.all_bands) {
    if (exprs.size() > 1) return kxbase::Err(invalid("all_bands implies a single expression"));
    auto it = std::find_if(inputs.begin(), inputs.end(), [&](const CalcInput& in) { return in.name == *o.all_bands; });
    if (it == inputs.end()) return kxbase::Err(invalid("all_bands: no input named '" + *o.all_bands + "'"));
    if (it->raster->raster.bands > 1) {
      all_bands_input = static_cast<size_t>(it - inputs.begin());
      out_bands = it->raster->raster.bands;
    }
  }

  // 2. Alignment: every input resampled onto one window of the first grid.
  std::vector<RasterDataset> resampled;
  const bool align = o.extent != CalcExtent::Fail && (resample_modes || o.projwin) && (needs_alignment || o.projwin);
  if (align) {
    Rect target;
    if (o.projwin) {
      const auto& w = *o.projwin;
      const Rect raw{w[0], w[3], std::max(0.0, w[2] - w[0]), std::max(0.0, w[1] - w[3])};
      target = raw.align({first.x_min, first.cell_size_x, 0, top_of(first), 0, -first.cell_size_y});
    } else {
      double west = first.x_min, south = first.y_min, east = first.x_max(), north = first.y_max();
      for (const CalcInput& in : inputs) {
        const kxraster::Raster& r = in.raster->raster;
        if (o.extent == CalcExtent::Union) {
          west = std::fmin(west, r.x_min);
          south = std::fmin(south, r.y_min);
          east = std::fmax(east, r.x_max());
          north = std::fmax(north, r.y_max());
        } else {
          west = std::fmax(west, r.x_min);
          south = std::fmax(south, r.y_min);
          east = std::fmin(east, r.x_max());
          north = std::fmin(north, r.y_max());
        }
      }
      target = {west, south, max0(east - west), max0(north - south)};
    }
    if (!(target.width > 0) || !(target.height > 0)) return kxbase::Err(invalid("the requested extent is empty"));
    const std::array<double, 4> te{target.x, target.y, target.x + target.width, target.y + target.height};
    resampled.reserve(inputs.size());
    for (const CalcInput& in : inputs) {
      // Inputs read on demand are resampled from their whole samples.
      std::optional<RasterDataset> whole;
      if (in.rows) {
        KX_ASSIGN_OR_RETURN(RasterDataset all, in.rows->read_all());
        whole = std::move(all);
      }
      KX_ASSIGN_OR_RETURN(RasterDataset r, resample_to_window(in.name, whole ? *whole : *in.raster, te));
      resampled.push_back(std::move(r));
    }
    grid = grid_of(resampled[0].raster);
  }
  auto reading = [&](size_t i) -> const RasterDataset& { return align ? resampled[i] : *inputs[i].raster; };
  for (size_t i = 0; i < inputs.size(); ++i) {
    const kxraster::Raster& r = reading(i).raster;
    if (r.cols != grid.cols || r.rows != grid.rows)
      return kxbase::Err(invalid("the size of input '" + inputs[i].name + "' (" + std::to_string(r.cols) + "x" +
                                 std::to_string(r.rows) + ") differs from the other inputs' (" +
                                 std::to_string(grid.cols) + "x" + std::to_string(grid.rows) + "): use an extent mode"));
  }

  // 4. Output type.
  DataType out_type = first.data_type;
  if (o.type) {
    out_type = *o.type;
  } else {
    for (const CalcInput& in : inputs) out_type = data_type_union(out_type, in.raster->raster.data_type);
  }

  // 5. Nodata values.
  std::optional<Val> out_nodata;
  if (o.nodata.kind == CalcNodata::Kind::Value) {
    out_nodata = Val::real(o.nodata.value);
  } else if (o.nodata.kind == CalcNodata::Kind::Absent && !o.hide_nodata) {
    switch (out_type) {
      case DataType::U8: out_nodata = Val::integer(255); break;
      case DataType::U16: out_nodata = Val::integer(65535); break;
      case DataType::I16: out_nodata = Val::integer(-32768); break;
      case DataType::U32: out_nodata = Val::integer(4294967293LL); break;
      case DataType::I32: out_nodata = Val::integer(-2147483647); break;
      case DataType::F32: out_nodata = Val::real(3.402823466e38); break;
      case DataType::F64: out_nodata = Val::real(std::numeric_limits<double>::max()); break;
      default: break;
    }
  }
  std::optional<double> declared;
  if (out_nodata) {
    declared = out_nodata->is_int() ? to_double(out_nodata->as_int()) : out_nodata->as_float();
    if (out_type == DataType::F32) {
      const double rounded = static_cast<double>(static_cast<float>(*declared));
      if (std::fabs(rounded) == static_cast<double>(std::numeric_limits<float>::max())) declared = rounded;
    }
  }
  // Each input's nodata is its band's own (the bands of a VRT may differ);
  // the input evaluated band by band takes each band's in turn.
  const auto input_nodata_of = [&](size_t i, size_t band_index) -> std::optional<double> {
    if (o.hide_nodata) return std::nullopt;
    return band_nodata(reading(i), band_index);
  };
  std::vector<std::optional<double>> input_nodata;
  for (size_t i = 0; i < inputs.size(); ++i) input_nodata.push_back(input_nodata_of(i, inputs[i].band - 1));
  const auto band_job = [&](const BandJob& job, size_t b) {
    BandJob part = job;
    part.out_band = b;
    if (all_bands_input) part.nodata[*all_bands_input] = input_nodata_of(*all_bands_input, b);
    return part;
  };

  // 6-7. Every band, chunk by chunk.
  BandJob job;
  job.chunk_len = chunk_length(grid.cols);
  job.total = grid.cols * grid.rows;
  job.cols = grid.cols;
  for (size_t i = 0; i < inputs.size(); ++i)
    job.inputs.push_back({inputs[i].name, &reading(i).raster, inputs[i].band, align ? nullptr : inputs[i].rows});
  job.all_bands_input = all_bands_input;
  job.nodata = input_nodata;
  job.out_nodata = out_nodata;
  job.out_type = out_type;
  Grid g;
  g.geotransform = {grid.west, grid.px, 0, grid.top, 0, -grid.py};
  g.width = grid.cols;
  g.height = grid.rows;
  const auto out_crs = crs::SpatialRef::from_raster_crs(first.crs);
  // An input placed by its file keeps the output placed, even on the unit
  // grid that an image without georeferencing also reads as: a writer drops
  // the grid tags only for a grid nobody stated.
  bool grid_stated = o.projwin.has_value();
  for (const CalcInput& in : inputs) grid_stated = grid_stated || (in.raster && in.raster->raster.grid_stated);
  if (file) {
    // The header alone (one pixel of samples, then the real size): the
    // writer asks for the rows a block at a time and each block is computed
    // then, every band of it, on the pool.
    Grid one = g;
    one.width = one.height = 1;
    KX_ASSIGN_OR_RETURN(RasterDataset header,
                        raster_from_samples(one, zeroed_samples(out_type, std::max<size_t>(out_bands, 1)), out_bands,
                                            declared, out_crs));
    header.raster.cols = grid.cols;
    header.raster.rows = grid.rows;
    header.raster.y_min = grid.top - static_cast<double>(grid.rows) * grid.py;
    header.raster.data = zeroed_samples(out_type, 0);
    header.raster.grid_stated = grid_stated;
    const size_t cols = grid.cols;
    const dataset::RasterRowReader rows = [&](size_t y0, size_t n, kxraster::RasterData& out) -> Result<void> {
      const size_t len = n * cols;
      if (out.len() != len * out_bands || out.data_type() != out_type) out = zeroed_samples(out_type, len * out_bands);
      for (size_t b = 0; b < out_bands; ++b) {
        BandJob part = band_job(job, b);
        part.expr = &exprs[exprs.size() >= 2 ? b : 0];
        part.total = len;
        part.first_row = y0;
        for (ChunkInput& in : part.inputs)
          if (!in.rows) in.origin += y0 * cols;
        KX_RETURN_IF_ERROR(eval_band(part, out, b * len));
      }
      return {};
    };
    KX_RETURN_IF_ERROR(dataset::write_raster_with_nodata(header.raster, header.nodata_set, file->path,
                                                         *file->options, header.raster.nodata, &rows));
    return header;
  }
  // Every band is written straight into the output samples: no 64-bit
  // band buffers, no second pass to convert them.
  const size_t band_len = job.total;
  size_t total_samples = 0;
  if (__builtin_mul_overflow(band_len, std::max<size_t>(out_bands, 1), &total_samples) ||
      total_samples > std::numeric_limits<size_t>::max() / 8)
    return kxbase::Err(invalid("the output of " + std::to_string(grid.cols) + "x" + std::to_string(grid.rows) + "x" +
                               std::to_string(out_bands) + " samples does not fit in memory"));
  kxraster::RasterData samples = zeroed_samples(out_type, total_samples);
  for (size_t b = 0; b < out_bands; ++b) {
    BandJob part = band_job(job, b);
    part.expr = &exprs[exprs.size() >= 2 ? b : 0];
    KX_RETURN_IF_ERROR(eval_band(part, samples, b * band_len));
  }

  // 8. Assembly.
  KX_ASSIGN_OR_RETURN(RasterDataset out, raster_from_samples(g, std::move(samples), out_bands, declared, out_crs));
  out.raster.grid_stated = grid_stated;
  return out;
}

Result<RasterDataset> run(const std::vector<CalcInput>& inputs, const CalcOptions& o, const FileSink* file) {
  bool any = false;
  for (const CalcInput& in : inputs)
    any = any || (in.raster && (!in.raster->mask.empty() ||
                                (!o.hide_nodata && in.raster->nodata_set && std::isnan(in.raster->raster.nodata))));
  if (!any) return run_unmasked(inputs, o, file);
  BurntInputs burnt;
  KX_ASSIGN_OR_RETURN(std::vector<CalcInput> burnt_inputs, with_masks_as_nodata(inputs, o.hide_nodata, burnt));
  return run_unmasked(burnt_inputs, o, file);
}

}  // namespace

Result<RasterDataset> calc(const std::vector<CalcInput>& inputs, const CalcOptions& options) {
  return run(inputs, options, nullptr);
}

Result<void> calc_to_file(const std::vector<CalcInput>& inputs, const CalcOptions& options, std::string_view path,
                          const RasterWriteOptions& write_options) {
  const FileSink file{path, &write_options};
  KX_ASSIGN_OR_RETURN(RasterDataset header, run(inputs, options, &file));
  (void)header;
  return {};
}

}  // namespace gorvex::ops::calc
