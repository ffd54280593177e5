// The constraints of a table that an append must keep: refused up front
// what this writer cannot run (triggers, CHECK), checked on the new rows
// what it can (NOT NULL, UNIQUE indexes).
#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/drivers/vector/gpkg/update.h"

namespace gorvex::drivers::gpkg_update {

// Unsupported, naming the trigger or constraint, when the table has a
// trigger other than the GeoPackage R-tree and feature-count triggers
// (`geometry` is the table's geometry column), or a CHECK constraint.
Result<void> refuse_unmaintainable(const Database& db, const Table& table, const std::optional<std::string>& geometry);

// InvalidArgument, naming the column or index, when a new row leaves a NOT
// NULL column (other than the rowid alias) empty or repeats the key of a
// UNIQUE index among the table's rows or the other new rows.
Result<void> check_new_rows(const Database& db, const Table& table, std::span<const Row* const> rows,
                            std::optional<size_t> rowid_column);

}  // namespace gorvex::drivers::gpkg_update
