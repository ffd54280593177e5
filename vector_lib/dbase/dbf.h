// dBase III attribute tables (.dbf) of shapefile sets: reading and writing.
//
// Reading is lenient: the header's counts are trusted only as far as the
// file's bytes reach and any value that does not parse is Null. Writing
// renders every value as fixed-width text in UTF-8 with field names of at most
// 10 bytes that no earlier field uses in any letter case.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vector_lib/dbase/code_page.h"
#include "vector_lib/geo_error.h"
#include "vector_lib/field.h"
#include "vector_lib/layer.h"

namespace kxvector::dbase {

// The content of a table as read.
struct DbfTable {
  std::vector<kxvector::FieldDef> fields;  // one per column; names are unique
  std::vector<std::vector<kxvector::FieldValue>> rows;  // one value per column
  // deleted[i]: record i carries the deletion mark ('*' in its first byte).
  std::vector<bool> deleted;
};

// Parses a whole .dbf file. Only a file shorter than 32 bytes is an error
// (InvalidDbf "file too short"). Records are parsed on the worker pool.
// Column names that repeat after trimming get "_1", "_2", ... appended so that
// every column keeps its own field.
GeoResult<DbfTable> parse_dbf(std::span<const uint8_t> file, const TextDecoder& decoder);

// Bytes of text as the table's code page asks (see TextDecoder).
inline std::string decode(std::span<const uint8_t> bytes, const TextDecoder& decoder) {
  return decoder.decode(bytes);
}

// One field as written.
struct DbfField {
  std::string name;  // at most 10 bytes
  char type = 'C';   // N, L, D or C
  uint8_t width = 0;
  uint8_t decimals = 0;
  bool operator==(const DbfField&) const = default;
};

// One field per schema field, in schema order: names cut and de-duplicated,
// types and widths from the declared types and the values.
std::vector<DbfField> dbf_fields(const kxvector::Layer& layer);

// Writes one value of a field as exactly `field.width` bytes at `out`.
using FieldRenderer = void (*)(const kxvector::FieldValue& value, const DbfField& field, uint8_t* out);

// The default rendering: numbers right-aligned (integers in full, floats with
// the field's decimals, narrowed or in exponent form to fit), logicals T/F/?,
// dates as YYYYMMDD, other values as their text() cut at a character
// boundary; Null as the column kind's blank.
void render_field(const kxvector::FieldValue& value, const DbfField& field, uint8_t* out);

// What differs between writers of the same byte layout.
struct DbfStyle {
  uint8_t last_update[3] = {125, 1, 1};  // YY-1900, MM, DD; fixed so outputs are reproducible
  FieldRenderer render = render_field;
};

// The whole table file; FileTooLarge "too many fields for a shapefile" for
// 2047 or more fields or a record of 65536 bytes or more, "too many records
// for a shapefile" past 2^32 - 1 records. Records are rendered on the worker
// pool.
GeoResult<std::vector<uint8_t>> dbf_bytes(const kxvector::Layer& layer, const std::vector<DbfField>& fields,
                                          const DbfStyle& style = {});

// The plain text of a value: integers in decimal, floats in the shortest
// positional form (NaN, inf, -inf), booleans as true/false, blobs as upper-case
// hexadecimal, Null as the empty text, texts and dates as they are.
std::string text(const kxvector::FieldValue& value);

}  // namespace kxvector::dbase
