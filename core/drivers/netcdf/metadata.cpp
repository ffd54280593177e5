// Metadata texts of netCDF attributes and the names of subdatasets.
#include "core/drivers/common/header_text.h"
#include "core/drivers/netcdf/reader_steps.h"

namespace gorvex::drivers::netcdf {

std::string number_text(double v) { return common::header_number(v); }

std::string attr_text(const AttrValue& value) {
  switch (value.kind) {
    case AttrValue::Kind::Text:
      return value.text;
    case AttrValue::Kind::Strings: {
      std::string out;
      for (size_t i = 0; i < value.strings.size(); ++i) {
        if (i) out += ',';
        out += value.strings[i];
      }
      return out;
    }
    case AttrValue::Kind::Numbers: {
      const bool exact = value.integer_texts.size() == value.numbers.size();
      auto text = [&](size_t i) { return exact ? value.integer_texts[i] : number_text(value.numbers[i]); };
      if (value.numbers.size() == 1) return text(0);
      std::string out = "{";
      for (size_t i = 0; i < value.numbers.size(); ++i) {
        if (i) out += ',';
        out += text(i);
      }
      return out + "}";
    }
    default:
      return {};
  }
}

std::string subdataset_name(std::string_view path, std::string_view variable) {
  return "NETCDF:\"" + std::string(path) + "\":" + std::string(variable);
}

}  // namespace gorvex::drivers::netcdf
