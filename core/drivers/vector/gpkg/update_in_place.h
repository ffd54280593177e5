// The append that changes only the pages it adds to (update_in_place.cpp),
// and the CRS fitting it shares with the whole rewrite.
#pragma once

#include <string_view>
#include <vector>

#include "base/sqlite/write_transaction.h"
#include "core/drivers/vector/gpkg/update.h"
#include "core/sqlite/db.h"

namespace gorvex::drivers::gpkg_update {

// Appends the one layer given to the vector layer of its name inside the
// open transaction and commits; false, with nothing written, when the
// append is not one it does in place (the caller then rewrites the file).
Result<bool> append_in_place(kxbase::sqlite::WriteTransaction& txn, std::vector<kxvector::Layer>& layers);

// Appended features take the table's CRS: a layer whose CRS differs is
// reprojected (a failure is an error and nothing is written); a layer
// without CRS, or a table without a usable one, is stored as it is.
Result<void> to_table_crs(const sqlite::Db& db, std::string_view table, kxvector::Layer& layer);

}  // namespace gorvex::drivers::gpkg_update
