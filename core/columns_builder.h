// Builds LayerColumns from rows decoded on the worker pool: each run of rows
// fills its own columns through one reused scratch row (no Feature per row),
// and the runs are joined in order. Readers that can only hand out Features
// for some inputs say so by returning none, and the caller reads Features.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/error.h"
#include "core/vector_columns.h"
#include "vector_lib/field.h"
#include "vector_lib/geometry.h"

namespace gorvex::vector {

// One decoded row, reused for every row of a run: the decoder overwrites
// all of it (values sized to the schema, geometry set or reset, or its WKB
// written with put_wkb).
struct ScratchRow {
  uint64_t fid = 0;
  std::vector<kxvector::FieldValue> values;
  std::optional<kxvector::Geometry> geometry;
  bool keep = true;  // false: the row is dropped (a box filter)
  // The run's WKB buffer, where put_wkb writes; set by the builder.
  std::vector<uint8_t>* wkb = nullptr;
  bool wrote_wkb = false;  // the geometry is the bytes put_wkb wrote, not `geometry`
  // The run's value columns, which a decoder may fill itself (one cell per
  // column, `wrote_values` set) instead of `values`; only for rows it keeps.
  std::vector<ValueColumn>* columns = nullptr;
  bool wrote_values = false;
};

// Writes the row's geometry from a WKB blob without decoding it, as the
// decode and encode would (kxvector::geometry::wkb_rewrite); its box in
// `box`. False, with nothing written, when the blob needs the decode.
bool put_wkb(ScratchRow& row, std::span<const uint8_t> blob, kxvector::BBox* box = nullptr);

using RowDecoder = std::function<Result<void>(size_t row, ScratchRow& out)>;

// Rows 0..n-1 as columns of `width` attributes; the error of the lowest
// failing row wins. None when a geometry would not survive WKB (measures,
// mixed z): such a layer must be read as Features.
Result<std::optional<LayerColumns>> build_columns(size_t n, size_t width, const RowDecoder& decode);

// build_columns without the join: the runs' columns are appended to `parts`
// in order (join them with LayerColumns::append_parts); false when a
// geometry would not survive WKB.
Result<bool> decode_runs(size_t n, size_t width, const RowDecoder& decode, std::vector<LayerColumns>& parts);

// Whether a geometry meets the rectangle (min x, min y, max x, max y):
// a coordinate inside or on its outline, an edge crossing it, or the
// rectangle inside a polygon (not in a hole). No geometry or an empty one
// never does. A box that meets the rectangle is not enough: the corner of a
// diagonal line's box can lie in the rectangle while the line passes by.
bool meets(const std::optional<kxvector::Geometry>& g, const std::array<double, 4>& box);
// Whether a geometry's box meets the rectangle, edges included (invalid for
// a geometry without coordinates): the prefilter of the test above.
bool meets(const kxvector::BBox& b, const std::array<double, 4>& box);
// The exact test for a geometry held as WKB whose box is `b`: decoded only
// when the box crosses the rectangle's outline. Undecodable bytes never meet.
bool meets_wkb(const kxvector::BBox& b, std::span<const uint8_t> wkb, const std::array<double, 4>& box);

}  // namespace gorvex::vector
