// The core's names for the shared SQLite value layer (base/sqlite), plus the
// numeric reading of text that only the core's drivers need.
#pragma once

#include <optional>

#include "base/sqlite/format.h"
#include "base/sqlite/value.h"

namespace gorvex::sqlite {

using kxbase::sqlite::Bytes;
using kxbase::sqlite::Null;
using kxbase::sqlite::saturating_i64;
using kxbase::sqlite::utf8_text;
using kxbase::sqlite::Value;
using kxbase::sqlite::ValueVariant;
using kxbase::sqlite::Varint;
using kxbase::sqlite::varint;

// Integer to the nearest double, Real as it is, Text trimmed and read as a
// decimal number (inf, infinity and nan words accepted); none otherwise.
std::optional<double> as_f64(const Value& v);

}  // namespace gorvex::sqlite
