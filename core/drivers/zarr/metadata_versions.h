// The two metadata layouts, each turned into the same Array record.
#pragma once

#include <optional>
#include <string>

#include "core/drivers/zarr/array.h"

namespace gorvex::drivers::zarr {

// ".zarray" and, when it reads, ".zattrs".
Result<Array> read_v2(const std::string& dir, const Json& zarray, const std::optional<Json>& zattrs);
// A "zarr.json" document.
Result<Array> read_v3(const std::string& dir, const Json& doc);

// Unsupported "Zarr chunk key separator '{}' is not supported" for anything
// but "." and "/".
Result<void> check_separator(const std::string& separator);

}  // namespace gorvex::drivers::zarr
