// The "+nadgrids=" list of a PROJ definition: which registered shift grids
// move the datum's positions to WGS 84.
//
// The list is read once, when the definition is read, against the grid
// registry of grid_shift.h; nothing is read from the file system. A grid
// registered after that does not change a datum already built.
#pragma once

#include <string_view>

#include "projection_lib/datum.h"
#include "projection_lib/proj_string/tokenizer.h"
#include "projection_lib/projection_error.h"

namespace kxprojection::proj_string {

// `datum` with its transform decided by +nadgrids, when the key has a
// value. The list is "name[,name...]"; a name with a leading "@" is
// optional, and "null" is the grid of zero shift that covers the whole
// earth, so the names after it are never reached.
//
// In list order: a required grid that is not registered makes the datum a
// GridShift of that name, so every transformation through it fails with
// "grid-shift transform '<name>' not registered" (or passes unshifted when
// the caller ignores grid failures); optional grids that are not registered
// are skipped. The registered grids left decide the shift:
// - none, with "null" reached: no shift;
// - none otherwise: `datum` as it is (its +datum or +towgs84 shift), so a
//   list of absent optional grids never drops a shift the text also gives;
// - one: a GridShift of that grid;
// - several: each point takes the first grid of the list that covers it,
//   through an NTv2 hierarchy of root entries registered under the name
//   "nadgrids:" followed by the grid names joined by ",".
//
// Fails only for a name longer than kMaxGridNameBytes or when the process
// has already stored kMaxGridNames distinct grid names.
ProjResult<Datum> apply_nadgrids(const KeyMap& keys, Datum datum);

// Grid and dataset names held by datums built from text: a datum keeps a
// view of its grid name, so the text lives in a table that is never emptied
// and returns the same view for the same name. The table is bounded so that
// a stream of distinct names cannot grow it without end.
inline constexpr size_t kMaxGridNameBytes = 1024;
inline constexpr size_t kMaxGridNames = 4096;
ProjResult<std::string_view> intern_grid_name(std::string_view name);

}  // namespace kxprojection::proj_string
