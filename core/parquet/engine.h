// The Parquet engine (footer, pages, encodings, codecs, levels) lives in the
// base library; the core's readers and writers add the Arrow layer on top.
// Its names are visible here unqualified; the core's own Result and Error
// still win over the engine's aliases of the same names.
#pragma once

#include "base/parquet/codecs.h"
#include "base/parquet/column_chunk.h"
#include "base/parquet/encodings.h"
#include "base/parquet/error.h"
#include "base/parquet/metadata.h"
#include "base/parquet/schema.h"

namespace gorvex::parquet {
using namespace kxbase::parquet;
}  // namespace gorvex::parquet
