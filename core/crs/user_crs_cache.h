// Built CRSs of user texts, kept by text.
//
// Parsing a CRS text and building its definition costs tens of microseconds
// (the EPSG table row's WKT is read, the definition reader and the datum
// facts run), which a caller transforming a few points at a time pays on
// every call. The cache keeps the parsed reference and its definition for
// texts that name a CRS by themselves; a text read as the path of a file is
// built afresh each time, since the file may change between calls.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "core/crs/def.h"
#include "core/crs/spatial_ref.h"
#include "core/error.h"

namespace gorvex::crs {

struct UserCrs {
  SpatialRef ref;
  // def_of(ref); none where parse_user keeps a WKT node the engine cannot
  // build (a caller that needs the definition gets def_of's error then).
  std::optional<Def> def;
};

// What SpatialRef::parse_user(text) gives, with def_of of it, from the cache
// where it can. Errors are those of parse_user and are never kept. Safe to
// call from any thread.
Result<std::shared_ptr<const UserCrs>> user_crs(std::string_view text);

// The cache's bounds: entries, and the longest text kept (longer ones are
// built each time, so the cache holds at most kEntries * kMaxTextBytes of
// text besides the definitions).
inline constexpr size_t kUserCrsEntries = 64;
inline constexpr size_t kUserCrsMaxTextBytes = 16 * 1024;

// Entries held now (for tests).
size_t user_crs_cached();

}  // namespace gorvex::crs
