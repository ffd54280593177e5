// PROJ-style parameter lists: "+proj=tmerc +lat_0=49 +k=0.9996012717 +no_defs".
//
// The text is split into entries (key, optional value) in text order; every
// getter looks only at the first entry of a key, so a later duplicate is never
// consulted. Nothing here fails: an unreadable value is simply absent and the
// caller applies its own default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gorvex::crs {

// A decimal floating-point literal: optional sign, digits with an optional
// fraction (digits may be missing on one side of the point, not both), an
// optional exponent; or inf / infinity / nan in any letter case. No hex, no
// digit separators, no surrounding white space.
std::optional<double> parse_number(std::string_view text);

// An unsigned 32-bit decimal: an optional "+" and one or more digits, nothing
// else, below 2^32.
std::optional<uint32_t> parse_u32(std::string_view text);

// Comma-separated numbers: each piece trimmed and parsed; empty pieces and
// pieces that are not numbers are skipped.
std::vector<double> parse_number_list(std::string_view text);

class Params {
 public:
  struct Entry {
    std::string key;
    std::optional<std::string> value;  // absent for a bare flag
  };

  // Accepts any text.
  static Params parse(std::string_view text);

  bool has(std::string_view key) const;
  // Value of the first entry with the key; none when the first one is a flag.
  std::optional<std::string> str(std::string_view key) const;
  // First entry's value, trimmed, as a number.
  std::optional<double> f64(std::string_view key) const;
  // First entry's value as an angle in degrees (decimal or d ' " notation with
  // an optional hemisphere letter), in radians.
  std::optional<double> angle(std::string_view key) const;
  // First entry's value as a comma-separated list of numbers.
  std::optional<std::vector<double>> list(std::string_view key) const;

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  const Entry* first(std::string_view key) const;

  std::vector<Entry> entries_;
};

// The angle reader of Params::angle applied to a bare value text.
std::optional<double> parse_angle(std::string_view value);

}  // namespace gorvex::crs
