// dBase table reading.
//
// Layout after the dBase III file format as documented by its vendor and the
// shapefile technical description (ESRI, 1998): a 32-byte header, 32-byte field
// descriptors ended by 0x0D, then fixed-length records whose first byte is the
// deletion mark.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <unordered_set>

#include "base/byte_order.h"
#include "base/thread_pool.h"
#include "vector_lib/dbase/dbf.h"

namespace kxvector::dbase {

namespace {

using kxvector::FieldDef;
using kxvector::FieldType;
using kxvector::FieldValue;

// Records per task of the parallel row parse.
constexpr size_t kRowsPerTask = 4096;


struct Column {
  size_t offset = 0;
  size_t length = 0;
  char letter = 'C';
  FieldType type = FieldType::Text;
};

bool is_blank(char c) { return c == ' ' || c == '\0'; }

std::string_view trim_blanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string_view trim_space(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0, e = s.size();
  while (b < e && ws(s[b])) ++b;
  while (e > b && ws(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool all_stars(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == '*'; });
}

FieldValue parse_integer(std::string_view t) {
  if (!t.empty() && t[0] == '+') {
    t.remove_prefix(1);
    if (t.empty() || t[0] == '-') return FieldValue::null();
  }
  int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return FieldValue::null();
  return FieldValue::integer(v);
}

FieldValue parse_float(std::string_view t) {
  if (!t.empty() && t[0] == '+') {
    t.remove_prefix(1);
    if (t.empty() || t[0] == '-') return FieldValue::null();
  }
  double v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Out-of-range magnitudes read as the usual conversion does: to infinity or zero.
  if (ec == std::errc::result_out_of_range && p == t.data() + t.size()) {
    std::string copy(t);
    return FieldValue::real(std::strtod(copy.c_str(), nullptr));
  }
  if (ec != std::errc() || p != t.data() + t.size()) return FieldValue::null();
  return FieldValue::real(v);
}

FieldValue parse_value(std::span<const uint8_t> bytes, const Column& col, const TextDecoder& decoder) {
  if (col.letter == 'I' && bytes.size() == 4) return FieldValue::integer(kxbase::load_le<int32_t>(bytes.data()));
  if (col.type == FieldType::Text) {
    std::string s = decoder.decode(bytes);
    std::string_view t = trim_blanks(s);
    if (t.empty() || all_stars(t)) return FieldValue::null();
    size_t e = s.size();
    while (e > 0 && is_blank(s[e - 1])) --e;
    s.resize(e);
    return FieldValue::text(std::move(s));
  }
  // Numbers, logicals and dates are ASCII; other bytes never parse, so the raw
  // bytes are looked at without decoding them.
  std::string_view t = trim_blanks(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (t.empty() || all_stars(t)) return FieldValue::null();
  switch (col.type) {
    case FieldType::Integer: return parse_integer(t);
    case FieldType::Float: return parse_float(t);
    case FieldType::Boolean:
      if (t.size() != 1) return FieldValue::null();
      switch (t[0]) {
        case 'T': case 't': case 'Y': case 'y': return FieldValue::boolean(true);
        case 'F': case 'f': case 'N': case 'n': return FieldValue::boolean(false);
        default: return FieldValue::null();
      }
    case FieldType::Date: {
      if (t.size() != 8) return FieldValue::null();
      bool zeros = true;
      for (char c : t) {
        if (c < '0' || c > '9') return FieldValue::null();
        zeros = zeros && c == '0';
      }
      if (zeros) return FieldValue::null();
      std::string d;
      d.reserve(10);
      d.append(t.substr(0, 4)).append("-").append(t.substr(4, 2)).append("-").append(t.substr(6, 2));
      return FieldValue::date(std::move(d));
    }
    default: return FieldValue::null();
  }
}

FieldDef column_def(std::string name, char letter, size_t length, size_t decimals) {
  FieldType type;
  uint64_t precision = 0;
  switch (letter) {
    case 'D': type = FieldType::Date; break;
    case 'F': case 'O': type = FieldType::Float; precision = decimals; break;
    case 'N':
      if (length > 18 || decimals != 0) type = FieldType::Float, precision = decimals;
      else type = FieldType::Integer;
      break;
    case 'I': type = FieldType::Integer; break;
    case 'L': type = FieldType::Boolean; break;
    default: type = FieldType::Text; break;
  }
  return FieldDef(std::move(name), type, length, precision, true);
}

}  // namespace

GeoResult<DbfTable> parse_dbf(std::span<const uint8_t> file, const TextDecoder& decoder) {
  if (file.size() < 32) return kxbase::Err(GeoError::invalid_dbf("file too short"));
  const size_t record_count = kxbase::load_le<uint32_t>(file.data() + 4);
  const size_t header_len = kxbase::load_le<uint16_t>(file.data() + 8);
  const size_t record_len = kxbase::load_le<uint16_t>(file.data() + 10);

  DbfTable table;
  std::vector<Column> columns;
  std::unordered_set<std::string> names;
  const size_t descriptor_end = std::min(header_len, file.size());
  size_t offset = 1;
  for (size_t pos = 32; pos + 32 <= descriptor_end; pos += 32) {
    const uint8_t* d = file.data() + pos;
    if (d[0] == 0x0D) break;
    size_t name_len = 0;
    while (name_len < 11 && d[name_len] != 0) ++name_len;
    std::string name(trim_space(decoder.decode({d, name_len})));
    // Repeated names keep their columns apart (the schema holds unique names).
    if (names.count(name)) {
      for (size_t n = 1;; ++n) {
        std::string candidate = name + "_" + std::to_string(n);
        if (!names.count(candidate)) {
          name = std::move(candidate);
          break;
        }
      }
    }
    names.insert(name);
    const char letter = static_cast<char>(d[11]);
    Column col;
    col.offset = offset;
    col.length = d[16];
    col.letter = letter;
    FieldDef def = column_def(std::move(name), letter, d[16], d[17]);
    col.type = def.field_type;
    table.fields.push_back(std::move(def));
    columns.push_back(col);
    offset += col.length;
  }

  // A record length of 0 describes no data at all: no rows rather than a
  // header-sized count of empty rows.
  size_t rows = 0;
  if (record_len > 0 && header_len <= file.size())
    rows = std::min(record_count, (file.size() - header_len) / record_len);
  table.rows.resize(rows);
  table.deleted.assign(rows, false);
  std::vector<uint8_t> deleted(rows, 0);

  const size_t tasks = (rows + kRowsPerTask - 1) / kRowsPerTask;
  kxbase::global_pool().parallel_for(tasks, [&](size_t task) {
    const size_t begin = task * kRowsPerTask;
    const size_t end = std::min(rows, begin + kRowsPerTask);
    for (size_t i = begin; i < end; ++i) {
      const uint8_t* rec = file.data() + header_len + i * record_len;
      deleted[i] = rec[0] == '*';
      auto& row = table.rows[i];
      row.reserve(columns.size());
      for (const Column& col : columns) {
        std::span<const uint8_t> bytes;
        if (col.offset < record_len) bytes = {rec + col.offset, std::min(col.length, record_len - col.offset)};
        row.push_back(parse_value(bytes, col, decoder));
      }
    }
  });
  for (size_t i = 0; i < rows; ++i) table.deleted[i] = deleted[i] != 0;
  return table;
}

}  // namespace kxvector::dbase
