// MapInfo native tables: the definition text (.tab), the attribute table
// (.dat, dBase III), the object file (.map) and the object index (.id), read
// into one layer and written from one; seamless tables (an index table whose
// rows name member tables) are read as the union of their members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/drivers/vector/mapinfo/charset.h"
#include "core/error.h"
#include "vector_lib/layer.h"

namespace gorvex::drivers::mapinfo::tab {

// The type of a table column.
enum class Kind { Char, Integer, SmallInt, LargeInt, Float, Decimal, Date, Time, DateTime, Logical };

struct Column {
  std::string name;
  Kind kind = Kind::Char;
  uint32_t width = 0;
  uint32_t decimals = 0;
};

struct Definition {
  Charset charset = Charset::Neutral;
  std::vector<Column> columns;
};

// InvalidData "MapInfo TAB: " + message.
Error bad(std::string_view message);

// The definition text of a native table: its character set and columns.
// Unsupported for views and other table types; InvalidData for a column line
// that cannot be read.
Result<Definition> definition(std::string_view text);

// The existing side file of `path` with the extension in lower case, else in
// upper case; none when neither exists.
std::optional<std::string> sibling(const std::string& path, std::string_view ext);

// The value of one .dat field.
kxvector::FieldValue column_value(std::string_view bytes, Kind kind, Charset charset);

// A table from the bytes of its files (no file access). Missing or short
// .map or .id bytes give features without geometry.
Result<kxvector::Layer> parse(std::string_view tab, std::string_view dat, std::optional<std::string_view> map,
                              std::optional<std::string_view> id, std::string name);

// A table (native or seamless) from the path of its .tab file.
Result<kxvector::Layer> read(const std::string& path);

// --- writing ------------------------------------------------------------------

struct Files {
  std::string tab;
  std::string dat;
  std::string map;
  std::string id;
};

// The four file contents of a layer. Unsupported for more than 2046
// columns, records over 65535 bytes and objects of more than 32767 parts.
Result<Files> to_files(const kxvector::Layer& layer);

// Writes the table beside `path` (.tab, .dat, .map, .id), replacing the
// files of an older table as one set (set_replace.h). The caller holds the
// folder's dataset lock.
Result<void> write(const kxvector::Layer& layer, const std::string& path);

// The projection parameters a CoordSys clause gives the .map header.
struct Projection {
  uint8_t type = 0;
  int16_t datum = 0;
  // Datum 9999 only: ellipsoid number; dx, dy, dz, rotations, scale (ppm),
  // prime meridian.
  uint8_t ellipsoid = 0;
  double datum_shift[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  uint8_t units = 7;
  std::vector<double> parameters;
};
std::optional<Projection> projection(std::string_view clause);

}  // namespace gorvex::drivers::mapinfo::tab
