// The "ARROW:schema" key-value entry Arrow-aware Parquet writers store: the
// Arrow schema as an encapsulated Arrow IPC Schema message, base64-encoded,
// so that Arrow readers restore the exact Arrow types.
#pragma once

#include <string>

#include "core/arrow/type.h"
#include "core/error.h"

namespace gorvex::parquet {

// Unsupported for Arrow types the message writer does not know. The
// schema's metadata and `key_values` (the file's own key-value pairs) become
// the message's custom metadata: Arrow readers take the schema metadata from
// this entry alone, so a "geo" document left out of it is lost to them.
Result<std::string> arrow_schema_entry(const arrow::Schema& schema, const arrow::Metadata& key_values = {});

std::string base64(std::string_view bytes);

}  // namespace gorvex::parquet
