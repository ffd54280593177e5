#include <cmath>

#include "base/number_format.h"
#include "core/drivers/vector/csv/csv.h"
#include "core/drivers/vector/field_names.h"
#include "core/drivers/vector/text_common.h"
#include "core/drivers/vector/wkt/wkt.h"
#include "core/vector.h"

namespace gorvex::drivers::csv {

namespace {

std::string float_cell(double v) { return kxbase::format_shortest(v); }

// A Float value with a fraction or an exponent even when it is whole
// (2500.0, 1e+16), so that a reader typing the column reads it as Float
// again; NaN, inf and -inf as those words.
std::string float_value_cell(double v) {
  return std::isfinite(v) ? kxbase::format_shortest_json(v) : kxbase::format_shortest(v);
}

std::string value_cell(const kxvector::FieldValue& v) {
  using K = kxvector::FieldValueKind;
  switch (v.kind()) {
    case K::Integer: return std::to_string(*v.if_integer());
    case K::Float: return float_value_cell(*v.if_float());
    case K::Boolean: return *v.if_boolean() ? "1" : "0";
    case K::Blob: {
      std::string out;
      drivers::vector::append_hex_upper(out, *v.if_blob());
      return out;
    }
    case K::Text: return *v.if_text();
    case K::Date: return v.if_date()->text;
    case K::DateTime: return v.if_date_time()->text;
    case K::Null: return {};
  }
  return {};
}

// The delimiter as the character of that code, UTF-8 encoded.
std::string delimiter_text(unsigned char d) {
  if (d < 0x80) return std::string(1, static_cast<char>(d));
  std::string s;
  s.push_back(static_cast<char>(0xC0 | (d >> 6)));
  s.push_back(static_cast<char>(0x80 | (d & 0x3F)));
  return s;
}

}  // namespace

void push_row(std::string& out, const std::vector<std::string>& cells, unsigned char delimiter) {
  const std::string delim = delimiter_text(delimiter);
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) out += delim;
    const std::string& c = cells[i];
    const bool quote = c.find(delim) != std::string::npos || c.find_first_of("\n\r\"") != std::string::npos ||
                       (!c.empty() && (c.front() == ' ' || c.back() == ' '));
    if (!quote) {
      out += c;
      continue;
    }
    out.push_back('"');
    for (char ch : c) {
      if (ch == '"') out.push_back('"');
      out.push_back(ch);
    }
    out.push_back('"');
  }
  out.push_back('\n');
}

Result<std::string> to_string(const kxvector::Layer& layer, const CsvOptions& options) {
  const unsigned char delimiter = options.delimiter.value_or(',');
  bool any_geometry = false;
  bool any_z = false;
  for (const auto& f : layer.features) {
    if (!f.geometry) continue;
    any_geometry = true;
    if (options.write_xy && !f.geometry->is<kxvector::Point>())
      return kxbase::Err(Error::invalid_argument("CSV: writing geometries as X/Y columns needs a point layer"));
    if (gorvex::vector::geometry_has_z(*f.geometry)) any_z = true;
  }
  std::string out;
  std::vector<std::string> cells;
  if (any_geometry) {
    if (options.write_xy) {
      cells = {"X", "Y"};
      if (any_z) cells.push_back("Z");
    } else {
      cells = {"WKT"};
    }
  }
  const size_t nfields = layer.schema.size();
  for (const auto& def : layer.schema.fields()) cells.push_back(def.name);
  // A field named like a geometry column (WKT, X) or like another field but
  // for case gets a suffix: a header never names one column twice.
  push_row(out, drivers::vector::distinct_names(cells), delimiter);

  for (const auto& f : layer.features) {
    cells.clear();
    if (any_geometry) {
      if (options.write_xy) {
        if (f.geometry) {
          const kxvector::Coord& c = f.geometry->as<kxvector::Point>().coord;
          cells.push_back(float_cell(c.x));
          cells.push_back(float_cell(c.y));
          if (any_z) cells.push_back(c.z ? float_cell(*c.z) : std::string());
        } else {
          cells.insert(cells.end(), any_z ? 3 : 2, std::string());
        }
      } else if (f.geometry) {
        std::string w;
        wkt::write_geometry(w, *f.geometry, gorvex::vector::geometry_has_z(*f.geometry));
        cells.push_back(std::move(w));
      } else {
        cells.emplace_back();
      }
    }
    for (size_t j = 0; j < nfields; ++j) cells.push_back(value_cell(f.get(j)));
    push_row(out, cells, delimiter);
  }
  return out;
}

Result<void> write(const kxvector::Layer& layer, const std::string& path, const CsvOptions& options) {
  KX_ASSIGN_OR_RETURN(std::string text, to_string(layer, options));
  return drivers::vector::write_file(path, text);
}

}  // namespace gorvex::drivers::csv
