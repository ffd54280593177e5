#include "core/columns_builder.h"

#include <atomic>

#include "core/ops/vector_filter/spatial_filter.h"
#include "core/par.h"
#include "vector_lib/wkb.h"
#include "vector_lib/wkb_rewrite.h"

namespace gorvex::vector {

namespace {

// Rows per run: large enough that joining the runs is cheap, small enough
// that every thread gets several.
constexpr size_t kRun = 8192;

}  // namespace

Result<std::optional<LayerColumns>> build_columns(size_t n, size_t width, const RowDecoder& decode) {
  using Out = std::optional<LayerColumns>;
  std::vector<LayerColumns> parts;
  KX_ASSIGN_OR_RETURN(const bool exact, decode_runs(n, width, decode, parts));
  if (!exact) return Out();
  // One run (a box read, a small file) is the layer as it is.
  if (parts.size() == 1) return Out(std::move(parts.front()));
  LayerColumns out;
  out.values.resize(width);
  out.append_parts(parts);
  return Out(std::move(out));
}

Result<bool> decode_runs(size_t n, size_t width, const RowDecoder& decode, std::vector<LayerColumns>& out) {
  std::atomic<bool> inexact = false;
  const size_t runs = (n + kRun - 1) / kRun;
  KX_ASSIGN_OR_RETURN(std::vector<LayerColumns> parts, par::try_map(runs, [&](size_t r) -> Result<LayerColumns> {
    LayerColumns part;
    part.values.resize(width);
    const size_t first = r * kRun, end = std::min(n, first + kRun);
    part.fids.reserve(end - first);
    part.has_geometry.reserve(end - first);
    part.wkb_ends.reserve(end - first);
    ScratchRow row;
    row.wkb = &part.wkb;
    row.columns = &part.values;
    for (size_t i = first; i < end; ++i) {
      row.keep = true;
      row.wrote_wkb = false;
      row.wrote_values = false;
      const size_t mark = part.wkb.size();
      KX_RETURN_IF_ERROR(decode(i, row));
      if (!row.keep) {
        part.wkb.resize(mark);
        continue;
      }
      part.fids.push_back(row.fid);
      if (!row.wrote_values)
        for (size_t k = 0; k < width; ++k) part.values[k].append(k < row.values.size() ? row.values[k] : kxvector::FieldValue());
      part.has_geometry.push_back(row.wrote_wkb || row.geometry.has_value());
      // Bytes put_wkb wrote are in part.wkb already.
      if (!row.wrote_wkb && row.geometry) {
        if (!wkb_exact(*row.geometry)) inexact = true;
        kxvector::geometry::wkb_write(part.wkb, *row.geometry);
      }
      part.wkb_ends.push_back(part.wkb.size());
    }
    return part;
  }));
  if (inexact) return false;
  for (LayerColumns& p : parts) out.push_back(std::move(p));
  return true;
}

bool put_wkb(ScratchRow& row, std::span<const uint8_t> blob, kxvector::BBox* box) {
  const auto facts = kxvector::geometry::wkb_rewrite(blob, *row.wkb, box != nullptr);
  if (!facts) return false;
  row.wrote_wkb = true;
  row.geometry.reset();
  if (box) *box = facts->box;
  return true;
}

bool meets(const kxvector::BBox& b, const std::array<double, 4>& r) {
  return b.is_valid() && b.min_x <= r[2] && b.max_x >= r[0] && b.min_y <= r[3] && b.max_y >= r[1];
}

bool meets(const std::optional<kxvector::Geometry>& g, const std::array<double, 4>& r) {
  return g && ops::vector_filter::SpatialFilter::rectangle_meets(r, *g);
}

bool meets_wkb(const kxvector::BBox& b, std::span<const uint8_t> wkb, const std::array<double, 4>& r) {
  if (!meets(b, r)) return false;
  if (b.min_x >= r[0] && b.max_x <= r[2] && b.min_y >= r[1] && b.max_y <= r[3]) return true;
  kxvector::geometry::WkbCursor cur{wkb};
  auto g = kxvector::geometry::wkb_read(cur);
  return g.ok() && ops::vector_filter::SpatialFilter::rectangle_meets(r, *g);
}

}  // namespace gorvex::vector
