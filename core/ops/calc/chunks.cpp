#include "core/ops/calc/chunks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <type_traits>

#include "base/cancel.h"
#include "base/thread_pool.h"
#include "core/cancelled.h"
#include "core/ops/calc/kernels.h"
#include "core/ops/calc/lanes.h"
#include "core/ops/calc/output_cast.h"
#include "raster_lib/sample_convert.h"

namespace gorvex::ops::calc {

namespace {

// Rows of an input read on demand that a thread keeps for its next chunk.
constexpr size_t kKeptChunkBytes = size_t{64} << 20;

DType dtype_of(kxraster::DataType t) {
  switch (t) {
    case kxraster::DataType::U8: return DType::U8;
    case kxraster::DataType::I8: return DType::I8;
    case kxraster::DataType::U16: return DType::U16;
    case kxraster::DataType::I16: return DType::I16;
    case kxraster::DataType::U32: return DType::U32;
    case kxraster::DataType::I32: return DType::I32;
    case kxraster::DataType::U64: return DType::U64;
    case kxraster::DataType::I64: return DType::I64;
    case kxraster::DataType::F32: return DType::F32;
    default: return DType::F64;
  }
}

// How many Name nodes of the tree name `name` (only the first of several
// inputs of one name is ever found by the resolver, so duplicates are not a concern).
size_t count_uses(const Expr& e, const std::string& name) {
  if (e.kind == Expr::Kind::Name) return e.name == name ? 1 : 0;
  size_t n = 0;
  for (const auto& a : e.args) n += count_uses(a, name);
  for (const auto& kw : e.keywords) n += count_uses(kw.second, name);
  return n;
}

}  // namespace

Result<void> run_chunks(size_t count, const std::function<Result<void>(size_t)>& job) {
  kxbase::ThreadPool& pool = kxbase::global_pool();
  const size_t workers = std::min({pool.size(), std::max<size_t>(count, 1), kMaxChunksInFlight});
  if (workers < 2) {
    for (size_t k = 0; k < count; ++k) {
      KX_RETURN_IF_ERROR(check_cancelled());
      KX_RETURN_IF_ERROR(job(k));
    }
    return {};
  }
  std::atomic<size_t> next{0};
  std::atomic<size_t> lowest_failed{SIZE_MAX};
  std::mutex mu;
  std::optional<std::pair<size_t, Error>> first;
  pool.parallel_for(workers, [&](size_t) {
    for (;;) {
      const size_t k = next.fetch_add(1);
      if (k >= count) return;
      if (k > lowest_failed.load()) continue;  // its outcome is already decided
      // Cancelled work fails at its next chunk: the workers claim chunks
      // themselves, so the pool's own check never sees them.
      Result<void> r = kxbase::cancel_requested() ? Result<void>(kxbase::Err(cancelled_error())) : job(k);
      if (r.ok()) continue;
      std::lock_guard<std::mutex> lock(mu);
      if (!first || k < first->first) {
        first.emplace(k, std::move(r).error());
        lowest_failed.store(k);
      }
    }
  });
  if (first) return kxbase::Err(std::move(first->second));
  return {};
}

Result<Arr> read_chunk(const kxraster::Raster& raster, size_t band_index, size_t start, size_t end) {
  const size_t band_len = raster.rows * raster.cols;
  const size_t offset = band_index * band_len;
  if (band_index >= raster.bands || end > band_len || start > end)
    return kxbase::Err(Error::invalid_argument("input is smaller than the output grid"));
  const DType t = dtype_of(raster.data_type);
  return raster.data.visit([&](const auto& v) -> Result<Arr> {
    using T = typename std::decay_t<decltype(v)>::value_type;
    const T* p = v.data() + offset;
    const size_t n = end - start;
    if constexpr (std::is_floating_point_v<T>) {
      Floats out(n);
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<double>(p[start + i]);
      return Arr::floats(t, std::move(out));
    } else {
      Ints out(n);
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<i128>(p[start + i]);
      return Arr::ints(t, std::move(out));
    }
  });
}

void to_output(const Arr& r, kxraster::DataType out, double* dst, size_t n) {
  const size_t len = r.size();
  auto at = [len](size_t p) { return len == 1 ? 0 : p; };
  const OutputLimits l = output_limits(out);
  if (const auto* b = std::get_if<Bools>(&r.data)) {
    for (size_t p = 0; p < n; ++p) dst[p] = (*b)[at(p)] ? 1.0 : 0.0;
    return;
  }
  if (const auto* iv = std::get_if<Ints>(&r.data)) {
    if (out == kxraster::DataType::F32) {
      for (size_t p = 0; p < n; ++p) dst[p] = static_cast<double>(static_cast<float>((*iv)[at(p)]));
    } else if (out == kxraster::DataType::F64) {
      for (size_t p = 0; p < n; ++p) dst[p] = to_double((*iv)[at(p)]);
    } else {
      for (size_t p = 0; p < n; ++p) dst[p] = to_double(std::clamp((*iv)[at(p)], l.ilo, l.ihi));
    }
    return;
  }
  const Floats& f = std::get<Floats>(r.data);
  if (out == kxraster::DataType::F32) {
    for (size_t p = 0; p < n; ++p) dst[p] = static_cast<double>(static_cast<float>(f[at(p)]));
  } else if (out == kxraster::DataType::F64) {
    if (len == n) std::copy(f.begin(), f.end(), dst);
    else for (size_t p = 0; p < n; ++p) dst[p] = f[at(p)];
  } else {
    const bool is_unsigned = !out.is_signed();
    const bool single = r.dtype == DType::F32;
    for (size_t p = 0; p < n; ++p) {
      const double x = f[at(p)];
      if (std::isnan(x)) dst[p] = 0;
      else if (single) dst[p] = round_to_int_output<float>(static_cast<float>(x), is_unsigned, l);
      else dst[p] = round_to_int_output<double>(x, is_unsigned, l);
    }
  }
}

namespace {

// One block of a chunk: every operation is element-wise, so evaluating a
// chunk block by block gives the same values, and the same error (the only
// data-dependent failure, a negative integer exponent, has one message).
// Blocks keep every intermediate array small enough to stay in cache and
// off the allocator's page-mapping path.
// The block's result, one element or one per pixel, as the output conversion
// takes it.
Result<Arr> eval_block(const BandJob& job, size_t start, size_t end) {
  const size_t n = end - start;
  std::vector<std::pair<const std::string*, Val>> vars;
  vars.reserve(job.inputs.size());
  std::optional<Bools> mask;
  for (size_t i = 0; i < job.inputs.size(); ++i) {
    const ChunkInput& in = job.inputs[i];
    // An input the expression never names and that masks nothing is not read.
    if (!job.nodata[i] && count_uses(*job.expr, in.name) == 0) continue;
    const size_t band_index = (job.all_bands_input && *job.all_bands_input == i) ? job.out_band : in.band - 1;
    KX_ASSIGN_OR_RETURN(Arr a, read_chunk(*in.raster, band_index, in.origin + start, in.origin + end));
    Val v = Val::arr(std::move(a));
    if (job.nodata[i]) {
      // NaN compares unequal to everything, so a NaN nodata masks nothing.
      KX_ASSIGN_OR_RETURN(Arr eq, compare(CmpOp::Eq, v, Val::real(*job.nodata[i])));
      if (!mask) mask.emplace(n, 0);
      const Bools& e = std::get<Bools>(eq.data);
      for (size_t p = 0; p < n; ++p) (*mask)[p] |= e[e.size() == 1 ? 0 : p];
    }
    vars.emplace_back(&in.name, std::move(v));
  }
  // Each Name node is evaluated exactly once, so the last use of an input can
  // take its chunk instead of a copy.
  std::vector<size_t> uses(vars.size(), 0);  // recounted per block: the tree is small
  for (size_t i = 0; i < vars.size(); ++i) uses[i] = count_uses(*job.expr, *vars[i].first);
  Evaluator ev([&vars, &uses](const std::string& name) -> std::optional<Val> {
    for (size_t i = 0; i < vars.size(); ++i) {
      if (*vars[i].first != name) continue;
      if (uses[i] == 1) {
        uses[i] = 0;
        return std::move(vars[i].second);
      }
      if (uses[i] > 1) --uses[i];
      return vars[i].second;
    }
    return std::nullopt;
  });
  KX_ASSIGN_OR_RETURN(Val r, ev.eval(*job.expr));
  vars.clear();

  Arr result;
  if (mask && job.out_nodata) {
    // The type of (keep × R) + (nodata × mask) with int64 keep and mask.
    const Val i64 = Val::arr(Arr::ints(DType::I64, Ints{}));
    KX_ASSIGN_OR_RETURN(DType t1, result_type(i64, r));
    KX_ASSIGN_OR_RETURN(DType t2, result_type(*job.out_nodata, i64));
    const DType t = promote(t1, t2);
    const bool check = !t.is_float();
    KX_ASSIGN_OR_RETURN(Arr rv, std::move(r).to(t, check));
    KX_ASSIGN_OR_RETURN(Arr nv, job.out_nodata->to(t, check));
    if (rv.size() != n && rv.size() != 1) return kxbase::Err(broadcast_error(n, rv.size()));
    auto blend = [&](auto& rs, const auto& ns) {
      std::remove_cvref_t<decltype(rs)> out(n);
      for (size_t p = 0; p < n; ++p) out[p] = (*mask)[p] ? ns[0] : rs[rs.size() == 1 ? 0 : p];
      return out;
    };
    result.dtype = t;
    if (t == DType::Bool) result.data = blend(std::get<Bools>(rv.data), std::get<Bools>(nv.data));
    else if (t.is_int()) result.data = blend(std::get<Ints>(rv.data), std::get<Ints>(nv.data));
    else result.data = blend(std::get<Floats>(rv.data), std::get<Floats>(nv.data));
  } else if (!r.is_arr() || r.as_arr().size() != n) {
    KX_ASSIGN_OR_RETURN(Val ones, binary(BinOp::Mul, Val::arr(Arr::floats(DType::F64, Floats(n, 1.0))), std::move(r)));
    result = std::move(ones.as_arr());
  } else {
    result = std::move(r.as_arr());
  }
  if (result.dtype == DType::F16) result = std::move(result).cast(DType::F32);
  if (result.size() != n && result.size() != 1) return kxbase::Err(broadcast_error(n, result.size()));
  return result;
}

// Integers into a 64-bit integer output go across exactly: a 64-bit float
// holds only 53 bits, and would round 2^62 + 1 to 2^62.
bool exact_integer_output(const Arr& r, kxraster::DataType out) {
  return std::holds_alternative<Ints>(r.data) && (out == kxraster::DataType::I64 || out == kxraster::DataType::U64);
}

}  // namespace

namespace {

// One chunk through the general evaluator: block by block into a small
// buffer of 64-bit values, converted into the output samples.
Result<void> eval_chunk_general(const BandJob& job, size_t k, kxraster::RasterData& out, size_t offset) {
  const size_t start = k * job.chunk_len;
  const size_t end = std::min(job.total, (k + 1) * job.chunk_len);
  thread_local std::vector<double> values;
  if (values.size() < kBlock) values.resize(kBlock);
  for (size_t s = start; s < end; s += kBlock) {
    const size_t e = std::min(end, s + kBlock);
    KX_ASSIGN_OR_RETURN(Arr result, eval_block(job, s, e));
    const size_t n = e - s;
    if (n == 0) continue;
    if (exact_integer_output(result, job.out_type)) {
      const Ints& iv = std::get<Ints>(result.data);
      const OutputLimits l = output_limits(job.out_type);
      out.visit([&](auto& samples) {
        using T = typename std::decay_t<decltype(samples)>::value_type;
        T* dst = samples.data() + offset + s;
        for (size_t i = 0; i < n; ++i) dst[i] = static_cast<T>(std::clamp(iv[iv.size() == 1 ? 0 : i], l.ilo, l.ihi));
      });
      continue;
    }
    to_output(result, job.out_type, values.data(), n);
    out.visit([&](auto& samples) {
      using T = typename std::decay_t<decltype(samples)>::value_type;
      T* dst = samples.data() + offset + s;
      for (size_t i = 0; i < n; ++i) dst[i] = kxraster::sample_from_f64<T>(values[i]);
    });
  }
  return {};
}

bool is_used(const BandJob& job, size_t i) {
  return job.nodata[i].has_value() || count_uses(*job.expr, job.inputs[i].name) > 0;
}

size_t band_index_of(const BandJob& job, size_t i) {
  return (job.all_bands_input && *job.all_bands_input == i) ? job.out_band : job.inputs[i].band - 1;
}

// The typed-lane program of the band, when its expression and inputs allow
// one (every input's band in range: the general path reports the others).
std::optional<FloatProgram> band_program(const BandJob& job) {
  std::vector<LaneInput> inputs;
  inputs.reserve(job.inputs.size());
  for (size_t i = 0; i < job.inputs.size(); ++i) {
    const ChunkInput& in = job.inputs[i];
    const size_t band_index = band_index_of(job, i);
    const kxraster::Raster& r = *in.raster;
    const bool used = is_used(job, i);
    if (used && (band_index >= r.bands || in.origin > r.rows * r.cols || job.total > r.rows * r.cols - in.origin))
      return std::nullopt;
    inputs.push_back({in.name, &r.data, band_index * r.rows * r.cols + in.origin, job.nodata[i], used});
  }
  return FloatProgram::compile(*job.expr, inputs, job.out_nodata);
}

// A whole job on the calling thread: the lanes when they apply, else the
// general evaluator.
Result<void> eval_whole(const BandJob& job, kxraster::RasterData& out, size_t offset) {
  if (std::optional<FloatProgram> program = band_program(job)) {
    program->run(0, job.total, out, offset);
    return {};
  }
  return eval_chunk_general(job, 0, out, offset);
}

// A band with inputs read on demand: chunks of whole rows, aligned to the
// inputs' stored blocks so that each block is decoded once; each chunk reads
// its rows of those inputs and runs as a job of its own over them (inputs in
// memory are read in place from the chunk's first row on).
Result<void> eval_band_windowed(const BandJob& job, kxraster::RasterData& out, size_t offset) {
  const size_t cols = job.cols;
  const size_t rows = job.total / cols;
  size_t block = 1;
  for (size_t i = 0; i < job.inputs.size(); ++i)
    if (job.inputs[i].rows && is_used(job, i)) block = std::max(block, job.inputs[i].rows->block_rows());
  size_t chunk_rows = std::max<size_t>(job.chunk_len / cols, 1);
  chunk_rows = (chunk_rows + block - 1) / block * block;
  const size_t count = rows / chunk_rows + (rows % chunk_rows != 0);
  return run_chunks(count, [&](size_t k) -> Result<void> {
    const size_t row0 = k * chunk_rows;
    const size_t n_rows = std::min(chunk_rows, rows - row0);
    BandJob sub = job;
    sub.total = n_rows * cols;
    sub.chunk_len = sub.total;
    // The inputs' rows go into buffers this thread keeps from chunk to chunk
    // (and from call to call): fresh ones would be allocated and cleared by
    // the kernel for every chunk.
    thread_local std::vector<kxraster::Raster> kept;
    std::vector<kxraster::Raster> windows(job.inputs.size());
    if (kept.size() < windows.size()) kept.resize(windows.size());
    for (size_t i = 0; i < windows.size(); ++i) windows[i].data = std::move(kept[i].data);
    struct GiveBack {
      std::vector<kxraster::Raster>& from;
      ~GiveBack() {
        for (size_t i = 0; i < from.size(); ++i) {
          // One chunk's rows at most are kept per input.
          if (from[i].data.byte_len() <= kKeptChunkBytes) kept[i].data = std::move(from[i].data);
        }
      }
    } give_back{windows};
    for (size_t i = 0; i < job.inputs.size(); ++i) {
      ChunkInput& in = sub.inputs[i];
      if (!in.rows) {
        in.origin += row0 * cols;
        continue;
      }
      in.rows = nullptr;
      if (!is_used(job, i)) continue;
      const kxraster::Raster& header = *job.inputs[i].raster;
      if (band_index_of(job, i) >= header.bands || header.cols != cols || header.rows < job.first_row + rows)
        return kxbase::Err(Error::invalid_argument("input is smaller than the output grid"));
      // One file under two names, same band: its rows are read once.
      size_t same = 0;
      while (same < i && !(job.inputs[same].rows == job.inputs[i].rows && is_used(job, same) &&
                           band_index_of(job, same) == band_index_of(job, i)))
        ++same;
      kxraster::Raster& w = windows[same];
      if (same == i)
        KX_RETURN_IF_ERROR(job.inputs[i].rows->read_rows(band_index_of(job, i), job.first_row + row0, n_rows, w.data));
      if (w.data.len() != sub.total || w.data.data_type() != header.data_type)
        return kxbase::Err(Error::invalid_data("input '" + in.name + "' gave a window of the wrong size or type"));
      w.cols = cols;
      w.rows = n_rows;
      w.bands = 1;
      w.data_type = header.data_type;
      in.raster = &w;
      in.band = 1;
      in.origin = 0;
      if (sub.all_bands_input == i) sub.all_bands_input.reset();
    }
    return eval_whole(sub, out, offset + row0 * cols);
  });
}

}  // namespace

Result<void> eval_chunk(const BandJob& job, size_t k, kxraster::RasterData& out, size_t offset) {
  return eval_chunk_general(job, k, out, offset);
}

Result<void> eval_band(const BandJob& job, kxraster::RasterData& out, size_t offset) {
  const size_t len = std::max<size_t>(job.chunk_len, 1);
  const size_t count = job.total / len + (job.total % len != 0);
  if (offset > out.len() || out.len() - offset < job.total)
    return kxbase::Err(Error::invalid_argument("the output is smaller than the band"));
  for (size_t i = 0; i < job.inputs.size() && job.total > 0; ++i) {
    if (!job.inputs[i].rows || !is_used(job, i)) continue;
    if (job.cols == 0 || job.total % job.cols != 0)
      return kxbase::Err(Error::invalid_argument("inputs read on demand need the output width"));
    return eval_band_windowed(job, out, offset);
  }
  if (std::optional<FloatProgram> program = band_program(job)) {
    return run_chunks(count, [&](size_t k) -> Result<void> {
      program->run(k * len, std::min(job.total, (k + 1) * len), out, offset);
      return {};
    });
  }
  return run_chunks(count, [&](size_t k) { return eval_chunk_general(job, k, out, offset); });
}

}  // namespace gorvex::ops::calc
