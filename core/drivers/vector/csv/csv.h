// Delimited text tables (CSV, TSV and their variants) as one vector layer.
//
// Reading decodes the text (UTF-8, else ISO-8859-1), chooses the delimiter,
// splits records with CSV quoting, takes the first record as the header,
// finds geometry columns by name (an x/y(/z) pair, else a WKT column whose
// first value parses), infers a type per column, and marks the layer
// EPSG:4326 when no CRS is given and every geometry lies within
// longitude/latitude bounds. Writing puts the geometry in leading columns
// (WKT, or X/Y(/Z) for point layers on request) and the fields after them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/drivers/vector/csv/csv_options.h"
#include "core/error.h"
#include "vector_lib/field.h"
#include "vector_lib/layer.h"

namespace gorvex::drivers::csv {

Result<kxvector::Layer> read(const std::string& path, const CsvOptions& options);
// The same over text already in memory; `path` names the layer and implies
// the tab delimiter for a .tsv name.
Result<kxvector::Layer> parse(std::string bytes, const std::string& path, const CsvOptions& options);

// The record iterator: each next() yields one record's fields, or none at
// the end of the text.
class Records {
 public:
  Records(std::string_view text, unsigned char delimiter) : text_(text), delimiter_(delimiter) {}
  std::optional<std::vector<std::string>> next();

 private:
  std::string_view text_;
  size_t pos_ = 0;
  unsigned char delimiter_;
};

// The delimiter guessed from the first line: the most frequent of ',', ';',
// tab and '|' outside quotes (ties to the later one), ',' when none occurs.
unsigned char guess_delimiter(std::string_view text);

bool matches_name(std::string_view header, const std::vector<std::string>& names,
                  const std::vector<std::string_view>& defaults);
bool is_integer(std::string_view text);
// Integer, Float, Date, DateTime or Text over the texts of one column.
// `delimited` adds the forms of delimited tables: "inf", "-inf" and "nan"
// as Float, days with '/' as well as '-' (YYYY/MM/DD), date-times with a blank or 'T', minutes
// without seconds and zones as +HH, +HHMM, +HH:MM or Z (checked against the
// calendar and the clock).
kxvector::FieldType infer_type(const std::vector<std::string_view>& texts, bool delimited = false);
kxvector::FieldValue value(std::string_view text, kxvector::FieldType type);

// The table text; InvalidArgument when X/Y columns are asked for a layer
// that holds other geometries than points.
Result<std::string> to_string(const kxvector::Layer& layer, const CsvOptions& options);
// to_string written through a temporary sibling.
Result<void> write(const kxvector::Layer& layer, const std::string& path, const CsvOptions& options);
// Appends one row, quoting cells that need it.
void push_row(std::string& out, const std::vector<std::string>& cells, unsigned char delimiter);

}  // namespace gorvex::drivers::csv
