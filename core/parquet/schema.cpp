#include "core/parquet/schema.h"

namespace gorvex::parquet {

namespace {

Error bad(const std::string& what) { return Error::invalid_data("Parquet: " + what); }

arrow::TypePtr with_unit(arrow::TypeId id, arrow::TimeUnit unit, std::string tz = {}) {
  auto t = arrow::make_type(id);
  t->unit = unit;
  t->timezone = std::move(tz);
  return t;
}

arrow::TimeUnit unit_of(int u) {
  return u == 1 ? arrow::TimeUnit::Milli : u == 2 ? arrow::TimeUnit::Micro : arrow::TimeUnit::Nano;
}

}  // namespace

Result<arrow::TypePtr> Schema::leaf_arrow_type(const SchemaElement& e) const {
  using arrow::TypeId;
  const LogicalType& lt = e.logical;
  const int32_t ct = e.converted_type.value_or(-1);
  const bool decimal = lt.kind == LogicalType::Decimal || ct == converted::kDecimal;
  const int32_t precision = lt.kind == LogicalType::Decimal ? lt.precision : e.precision;
  const int32_t scale = lt.kind == LogicalType::Decimal ? lt.scale : e.scale;
  auto decimal_type = [&]() -> arrow::TypePtr {
    return precision > 38 ? arrow::decimal256(precision, scale) : arrow::decimal128(precision, scale);
  };
  switch (*e.type) {
    case PhysicalType::Boolean: return arrow::boolean();
    case PhysicalType::Int32: {
      if (decimal) return decimal_type();
      if (lt.kind == LogicalType::Date || ct == converted::kDate) return arrow::date32();
      if (lt.kind == LogicalType::Time || ct == converted::kTimeMillis)
        return with_unit(TypeId::Time32, arrow::TimeUnit::Milli);
      int bits = 32;
      bool sign = true;
      if (lt.kind == LogicalType::Integer) {
        bits = lt.bit_width;
        sign = lt.is_signed;
      } else if (ct >= converted::kUint8 && ct <= converted::kInt64) {
        static constexpr int kBits[] = {8, 16, 32, 64, 8, 16, 32, 64};
        bits = kBits[ct - converted::kUint8];
        sign = ct >= converted::kInt8;
      }
      if (bits == 8) return sign ? arrow::int8() : arrow::uint8();
      if (bits == 16) return sign ? arrow::int16() : arrow::make_type(TypeId::UInt16);
      return sign ? arrow::int32() : arrow::uint32();
    }
    case PhysicalType::Int64: {
      if (decimal) return decimal_type();
      if (lt.kind == LogicalType::Timestamp) return with_unit(TypeId::Timestamp, unit_of(lt.unit), lt.utc ? "UTC" : "");
      if (ct == converted::kTimestampMillis) return with_unit(TypeId::Timestamp, arrow::TimeUnit::Milli, "UTC");
      if (ct == converted::kTimestampMicros) return with_unit(TypeId::Timestamp, arrow::TimeUnit::Micro, "UTC");
      if (lt.kind == LogicalType::Time) return with_unit(TypeId::Time64, unit_of(lt.unit));
      if (ct == converted::kTimeMicros) return with_unit(TypeId::Time64, arrow::TimeUnit::Micro);
      const bool unsigned_ = (lt.kind == LogicalType::Integer && !lt.is_signed) || ct == converted::kUint64;
      return unsigned_ ? arrow::uint64() : arrow::int64();
    }
    case PhysicalType::Int96: return with_unit(TypeId::Timestamp, arrow::TimeUnit::Nano);
    case PhysicalType::Float: return arrow::float32();
    case PhysicalType::Double: return arrow::float64();
    case PhysicalType::ByteArray:
      if (decimal) return decimal_type();
      if (lt.kind == LogicalType::String || lt.kind == LogicalType::Enum || lt.kind == LogicalType::Json ||
          ct == converted::kUtf8 || ct == converted::kEnum || ct == converted::kJson)
        return arrow::utf8();
      return arrow::binary();
    case PhysicalType::FixedLenByteArray:
      if (e.type_length <= 0) return kxbase::Err(bad("fixed-length column '" + e.name + "' without a length"));
      if (decimal) return decimal_type();
      if (lt.kind == LogicalType::Float16 && e.type_length == 2) return arrow::make_type(TypeId::Float16);
      return arrow::fixed_size_binary(e.type_length);
  }
  return kxbase::Err(bad("unknown physical type of column '" + e.name + "'"));
}

Result<Schema> Schema::build(const std::vector<SchemaElement>& elements) {
  Schema s;
  KX_ASSIGN_OR_RETURN(s.levels_, kxbase::parquet::Schema::build(elements));
  s.types_.resize(s.levels_.nodes().size());
  KX_RETURN_IF_ERROR(s.type_node(0));
  return s;
}

// Children first; the level tree has already bounded the depth.
Result<void> Schema::type_node(size_t index) {
  const Node& n = node(index);
  const SchemaElement& e = element(index);
  if (index != 0 && n.leaf) {
    KX_ASSIGN_OR_RETURN(types_[index], leaf_arrow_type(e));
    return {};
  }
  for (size_t c : n.children) KX_RETURN_IF_ERROR(type_node(c));
  const auto& nodes_ = nodes();
  if (n.shape == Node::Shape::List) {
    const size_t rep_node = n.repeated;
    const SchemaElement& re = element(rep_node);
    const auto& rkids = nodes_[rep_node].children;
    const Node& el = nodes_[n.element];
    arrow::TypePtr et = types_[n.element];
    if (n.element == rep_node && !re.type) {
      // The repeated group as element: a struct of its members.
      std::vector<arrow::Field> fields;
      for (size_t c : rkids) fields.emplace_back(nodes_[c].name, types_[c], nodes_[c].def > nodes_[rep_node].def);
      et = arrow::struct_(std::move(fields));
    }
    const bool nullable = n.element != rep_node && el.def > nodes_[rep_node].def;
    types_[index] = arrow::list(arrow::Field(nodes_[n.element].name, et, nullable));
  } else if (n.shape == Node::Shape::Map) {
    const size_t kv = n.repeated;
    const size_t k = nodes_[kv].children[0], v = nodes_[kv].children[1];
    types_[index] = arrow::map(arrow::Field("key", types_[k], false),
                               arrow::Field("value", types_[v], nodes_[v].def > nodes_[kv].def));
  } else {
    std::vector<arrow::Field> fields;
    for (size_t c : n.children) {
      const Node& ch = nodes_[c];
      arrow::TypePtr t = types_[c];
      const bool bare_repeated = !ch.leaf ? element(c).repetition == Repetition::Repeated && ch.shape == Node::Shape::Struct
                                          : element(c).repetition == Repetition::Repeated;
      if (bare_repeated) t = arrow::list(arrow::Field(ch.name, t, false));
      fields.emplace_back(ch.name, t, ch.def > n.def || bare_repeated);
    }
    types_[index] = arrow::struct_(std::move(fields));
  }
  return {};
}

arrow::SchemaPtr Schema::arrow_schema() const {
  auto s = std::make_shared<arrow::Schema>();
  const arrow::DataType& root = *types_[0];
  for (const arrow::Field& f : root.children) s->fields.push_back(f);
  return s;
}

}  // namespace gorvex::parquet
