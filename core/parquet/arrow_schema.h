// The "ARROW:schema" key-value entry Arrow-aware Parquet writers store: the
// Arrow schema as an encapsulated Arrow IPC Schema message, base64-encoded,
// so that Arrow readers restore the exact Arrow types.
#pragma once

#include <string>

#include "core/arrow/type.h"
#include "core/error.h"

namespace gorvex::parquet {

// Unsupported for Arrow types the message writer does not know.
Result<std::string> arrow_schema_entry(const arrow::Schema& schema);

std::string base64(std::string_view bytes);

}  // namespace gorvex::parquet
