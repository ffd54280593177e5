// Small fixed-rule readers of the CREATE TABLE and CREATE INDEX texts stored
// in an SQLite schema. There is no SQL parser: each routine answers one
// question (columns, declared types, defaults, the rowid alias, the columns
// an index covers) by simple rules, and never fails: a text it cannot make
// sense of gives empty lists or no result.
//
// Upper-casing touches ASCII letters only; white space is Unicode white space;
// names are compared without ASCII case.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sqlite/value.h"

namespace gorvex::sqlite {

// The statement's keyword skeleton: quoted text and everything inside
// parentheses dropped, the rest upper-cased, white space runs as one blank.
std::string keywords(std::string_view text);

// (name, rest) of one column definition; quotes ", ', ` (doubled inside) and
// [ ] around the name are removed.
std::pair<std::string, std::string> split_column(std::string_view def);

// The column definitions of a CREATE TABLE body, table constraints left out.
std::vector<std::string> column_defs(std::string_view sql);
// Every item of the body (columns and table constraints), split at the commas
// outside quotes and parentheses.
std::vector<std::string> table_items(std::string_view sql);

struct ColumnType {
  std::string name;
  std::string type;  // declared type, possibly empty
  friend bool operator==(const ColumnType&, const ColumnType&) = default;
};
std::vector<ColumnType> column_types(std::string_view sql);

// Per column of column_types, its DEFAULT as SQLite reads it in a record
// too short to hold the column (written before an ALTER TABLE ... ADD
// COLUMN): a constant (number, string, blob X'..', NULL, TRUE, FALSE, signed
// or in parentheses) converted by the column's affinity. None when there is
// no default or it is no constant (CURRENT_TIMESTAMP, other expressions).
std::vector<std::optional<Value>> column_defaults(std::string_view sql);
// The same for one column: `rest` is its definition after the name.
std::optional<Value> column_default(std::string_view rest, std::string_view declared_type);

// Position of the INTEGER PRIMARY KEY column among `names`.
std::optional<size_t> integer_primary_key(std::string_view sql, const std::vector<std::string>& names);
std::optional<size_t> rowid_column(std::string_view sql);

struct ColumnListEntry {
  std::string name;
  bool plain = false;  // a bare name, optionally followed by ASC
  friend bool operator==(const ColumnListEntry&, const ColumnListEntry&) = default;
};
std::optional<std::vector<ColumnListEntry>> column_list(std::string_view text);

// Table column positions an index covers; none for partial indexes, DESC,
// COLLATE, expressions and unknown names.
std::optional<std::vector<size_t>> index_columns(std::string_view index_sql, std::string_view table_sql);

// The column lists of the implicit indexes of UNIQUE and PRIMARY KEY
// constraints, in order of appearance, duplicates left out.
std::vector<std::vector<size_t>> autoindex_columns(std::string_view sql);

// Unicode white space trimmed from both ends.
std::string_view trim_space(std::string_view s);
// Split at Unicode white space runs; empty pieces dropped.
std::vector<std::string_view> split_space(std::string_view s);

}  // namespace gorvex::sqlite
