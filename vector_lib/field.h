// Attribute fields: declared types, field definitions and values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kxvector {

// Declared type of a field; the order is fixed.
enum class FieldType : uint8_t { Integer, Float, Text, Boolean, Blob, Date, DateTime, Json };

// "Integer", "Float", ... : the texts the format libraries record a field's
// type by in their own metadata.
std::string_view field_type_name(FieldType t);
// The type of an exact name written by field_type_name; none for any other text.
std::optional<FieldType> parse_field_type(std::string_view name);
// The type that holds values of both types, for inferring a field's type over
// many values: the type itself when they agree, Float for Integer with Float,
// Text otherwise.
FieldType common_field_type(FieldType a, FieldType b);

struct FieldDef {
  std::string name;
  FieldType field_type = FieldType::Text;
  uint64_t width = 0;      // characters; 0 means unspecified
  uint64_t precision = 0;  // decimals (meaningful for Float); 0 means unspecified
  bool nullable = true;

  FieldDef() = default;
  FieldDef(std::string name, FieldType type) : name(std::move(name)), field_type(type) {}
  FieldDef(std::string name, FieldType type, uint64_t width, uint64_t precision, bool nullable)
      : name(std::move(name)), field_type(type), width(width), precision(precision), nullable(nullable) {}

  friend bool operator==(const FieldDef&, const FieldDef&) = default;
};

using Blob = std::vector<uint8_t>;

// Date and DateTime values are carried as text; nothing here parses them.
struct Date {
  std::string text;
  friend bool operator==(const Date&, const Date&) = default;
};
struct DateTime {
  std::string text;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};
struct Null {
  friend bool operator==(const Null&, const Null&) = default;
};

// Variant index of a FieldValue; the order is fixed. There is no Json value:
// values of a Json field are Text holding the document.
enum class FieldValueKind : uint8_t { Integer, Float, Text, Boolean, Blob, Date, DateTime, Null };

using FieldValueVariant =
    std::variant<int64_t, double, std::string, bool, Blob, Date, DateTime, Null>;

// One attribute value. A value's kind need not match its field's declared
// type; the model never converts or checks. Default-constructed it is Null.
class FieldValue : public FieldValueVariant {
 public:
  using FieldValueVariant::FieldValueVariant;
  using FieldValueVariant::operator=;
  FieldValue() : FieldValueVariant(Null{}) {}

  static FieldValue integer(int64_t v) { return FieldValue(std::in_place_index<0>, v); }
  static FieldValue real(double v) { return FieldValue(std::in_place_index<1>, v); }
  static FieldValue text(std::string v) { return FieldValue(std::in_place_index<2>, std::move(v)); }
  static FieldValue boolean(bool v) { return FieldValue(std::in_place_index<3>, v); }
  static FieldValue blob(Blob v) { return FieldValue(std::in_place_index<4>, std::move(v)); }
  static FieldValue date(std::string v) { return FieldValue(std::in_place_index<5>, Date{std::move(v)}); }
  static FieldValue date_time(std::string v) { return FieldValue(std::in_place_index<6>, DateTime{std::move(v)}); }
  static FieldValue null() { return FieldValue(); }

  FieldValueKind kind() const { return static_cast<FieldValueKind>(index()); }
  bool is_null() const { return index() == 7; }

  // Typed access; null when the value is of another kind.
  const int64_t* if_integer() const { return std::get_if<0>(this); }
  const double* if_float() const { return std::get_if<1>(this); }
  const std::string* if_text() const { return std::get_if<2>(this); }
  const bool* if_boolean() const { return std::get_if<3>(this); }
  const Blob* if_blob() const { return std::get_if<4>(this); }
  const Date* if_date() const { return std::get_if<5>(this); }
  const DateTime* if_date_time() const { return std::get_if<6>(this); }
};

}  // namespace kxvector
