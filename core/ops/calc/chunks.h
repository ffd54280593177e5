// Chunked evaluation of one output band of the calculator.
//
// A band is cut into chunks of whole rows (about 262144 pixels each). Each
// chunk reads its slice of every input, masks the pixels where an input is
// nodata, evaluates the band's expression, puts the output nodata into the
// masked pixels and converts the result into the output type's range. Chunks
// run on the worker pool; the error of the lowest failing chunk is reported.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/ops/calc/evaluator.h"
#include "core/ops/calc/expr.h"
#include "core/ops/calc/row_source.h"
#include "core/ops/calc/value.h"
#include "raster_lib/raster.h"
#include "raster_lib/raster_data.h"

namespace gorvex::ops::calc {

// At most this many chunks of one band are in flight at once.
inline constexpr size_t kMaxChunksInFlight = 16;
// Pixels evaluated at once inside a chunk.
inline constexpr size_t kBlock = 8192;

// Runs job(k) for k in [0, count) on the worker pool (sequentially with one
// worker or one chunk) and returns the error of the lowest failing chunk.
// Chunks above a failed one cannot change the outcome and may be skipped.
Result<void> run_chunks(size_t count, const std::function<Result<void>(size_t)>& job);

struct ChunkInput {
  std::string name;
  const kxraster::Raster* raster = nullptr;  // with `rows`: the header only
  size_t band = 1;  // counted from 1
  RowSource* rows = nullptr;  // samples read chunk by chunk
  size_t origin = 0;  // band sample that pixel 0 of the job reads
};

// Everything the chunks of one band share, read-only.
struct BandJob {
  size_t chunk_len = 1;
  size_t total = 0;
  size_t cols = 0;  // output width: chunks of inputs read on demand are whole rows
  size_t first_row = 0;  // row of the inputs read on demand that the job's first row reads
  std::vector<ChunkInput> inputs;
  std::optional<size_t> all_bands_input;  // position in inputs
  size_t out_band = 0;                    // counted from 0
  std::vector<std::optional<double>> nodata;  // per input, in input order
  const Expr* expr = nullptr;
  std::optional<Val> out_nodata;  // a weak integer or float
  kxraster::DataType out_type = kxraster::DataType::F64;
};

// The samples [start, end) of one band of a raster as a strong array of the
// raster's dtype.
Result<Arr> read_chunk(const kxraster::Raster& raster, size_t band_index, size_t start, size_t end);

// A chunk result as n 64-bit floats inside the output type's range (element 0
// for every pixel when the result has one element).
void to_output(const Arr& r, kxraster::DataType out, double* dst, size_t n);

// Evaluates chunk k of the band through the general evaluator into
// out[offset + first sample of the chunk, ...): `out` holds the output
// samples (of the output type), the band starting at `offset`.
Result<void> eval_chunk(const BandJob& job, size_t k, kxraster::RasterData& out, size_t offset);

// The whole band into out[offset, offset + total): chunk count
// ceil(total / chunk_len), every chunk on the pool. Expressions the typed
// float lanes cover run there (same values), the others through the general
// evaluator.
Result<void> eval_band(const BandJob& job, kxraster::RasterData& out, size_t offset);

}  // namespace gorvex::ops::calc
