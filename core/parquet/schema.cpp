#include "core/parquet/schema.h"

namespace gorvex::parquet {

namespace {

Error bad(const std::string& what) { return Error::invalid_data("Parquet: " + what); }

// Nesting past this is no real schema; it would only deepen recursion.
constexpr int kMaxSchemaDepth = 64;

bool is_list_group(const SchemaElement& e) {
  return e.logical.kind == LogicalType::List || (e.converted_type && *e.converted_type == converted::kList);
}
bool is_map_group(const SchemaElement& e) {
  return e.logical.kind == LogicalType::Map ||
         (e.converted_type && (*e.converted_type == converted::kMap || *e.converted_type == converted::kMapKeyValue));
}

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

Result<arrow::TypePtr> Schema::leaf_type(const SchemaElement& e) const {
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
  s.elements_ = elements;
  s.nodes_.resize(elements.size());
  // Pre-order list to tree: a stack of (node, children still expected).
  std::vector<std::pair<size_t, int32_t>> stack;
  for (size_t i = 0; i < elements.size(); ++i) {
    const SchemaElement& e = elements[i];
    if (i > 0 && stack.empty()) return kxbase::Err(bad("schema has elements after its root's children"));
    s.nodes_[i].name = e.name;
    if (!stack.empty()) {
      s.nodes_[stack.back().first].children.push_back(i);
      if (--stack.back().second == 0) stack.pop_back();
    }
    const bool group = i == 0 || !e.type.has_value();
    if (!group) continue;
    if (e.num_children < 0 || static_cast<size_t>(e.num_children) > elements.size() - i - 1)
      return kxbase::Err(bad("schema group '" + e.name + "' has more children than the schema holds"));
    if (stack.size() >= static_cast<size_t>(kMaxSchemaDepth)) return kxbase::Err(bad("schema nests too deeply"));
    if (e.num_children > 0) stack.emplace_back(i, e.num_children);
    else if (i > 0) return kxbase::Err(bad("schema group '" + e.name + "' has no children"));
  }
  if (!stack.empty()) return kxbase::Err(bad("schema ends inside a group"));
  KX_RETURN_IF_ERROR(s.finish(0, 0, 0, 0));
  return s;
}

Result<void> Schema::finish(size_t index, int16_t parent_def, int16_t parent_rep, int depth) {
  const SchemaElement& e = elements_[index];
  Node& n = nodes_[index];
  const bool root = index == 0;
  const Repetition r = root ? Repetition::Required : e.repetition;
  n.def = static_cast<int16_t>(parent_def + (r != Repetition::Required));
  n.rep = static_cast<int16_t>(parent_rep + (r == Repetition::Repeated));
  n.first_leaf = leaves_.size();
  n.element = n.repeated = index;
  if (!root && e.type) {
    n.leaf = true;
    n.shape = Node::Shape::Leaf;
    n.leaf_index = leaves_.size();
    n.leaf_count = 1;
    Leaf leaf;
    leaf.physical = *e.type;
    leaf.type_length = e.type_length;
    leaf.max_def = n.def;
    leaf.max_rep = n.rep;
    leaf.node = index;
    KX_ASSIGN_OR_RETURN(leaf.type, leaf_type(e));
    n.type = leaf.type;
    leaves_.push_back(std::move(leaf));
  } else {
    const std::vector<size_t> kids = n.children;  // nodes_ is not resized below; copy for clarity
    for (size_t c : kids) KX_RETURN_IF_ERROR(finish(c, n.def, n.rep, depth + 1));
    Node& g = nodes_[index];
    g.leaf_count = leaves_.size() - g.first_leaf;
    if (!root && is_list_group(e) && kids.size() == 1 && elements_[kids[0]].repetition == Repetition::Repeated) {
      const size_t rep_node = kids[0];
      const SchemaElement& re = elements_[rep_node];
      g.shape = Node::Shape::List;
      g.repeated = rep_node;
      // The compatibility rules for older two-level lists: a repeated leaf, a
      // repeated group of several members, or one named "array" or
      // "{name}_tuple" is itself the element.
      const auto& rkids = nodes_[rep_node].children;
      if (re.type || rkids.size() != 1 || re.name == "array" || re.name == e.name + "_tuple") g.element = rep_node;
      else g.element = rkids[0];
      const Node& el = nodes_[g.element];
      arrow::TypePtr et = el.type;
      if (g.element == rep_node && !re.type) {
        // The repeated group as element: a struct of its members.
        std::vector<arrow::Field> fields;
        for (size_t c : rkids) fields.emplace_back(nodes_[c].name, nodes_[c].type, nodes_[c].def > nodes_[rep_node].def);
        et = arrow::struct_(std::move(fields));
      } else if (g.element == rep_node) {
        et = el.type;
      }
      const bool nullable = g.element != rep_node && el.def > nodes_[rep_node].def;
      g.type = arrow::list(arrow::Field(nodes_[g.element].name, et, nullable));
    } else if (!root && is_map_group(e) && kids.size() == 1 && nodes_[kids[0]].children.size() == 2 &&
               elements_[kids[0]].repetition == Repetition::Repeated) {
      const size_t kv = kids[0];
      g.shape = Node::Shape::Map;
      g.repeated = g.element = kv;
      const Node& k = nodes_[nodes_[kv].children[0]];
      const Node& v = nodes_[nodes_[kv].children[1]];
      g.type = arrow::map(arrow::Field("key", k.type, false), arrow::Field("value", v.type, v.def > nodes_[kv].def));
    } else {
      g.shape = Node::Shape::Struct;
      std::vector<arrow::Field> fields;
      for (size_t c : kids) {
        const Node& ch = nodes_[c];
        arrow::TypePtr t = ch.type;
        const bool bare_repeated = !ch.leaf ? elements_[c].repetition == Repetition::Repeated && ch.shape == Node::Shape::Struct
                                            : elements_[c].repetition == Repetition::Repeated;
        if (bare_repeated) t = arrow::list(arrow::Field(ch.name, t, false));
        fields.emplace_back(ch.name, t, ch.def > g.def || bare_repeated);
      }
      g.type = arrow::struct_(std::move(fields));
    }
  }
  return {};
}

arrow::SchemaPtr Schema::arrow_schema() const {
  auto s = std::make_shared<arrow::Schema>();
  const arrow::DataType& root = *nodes_[0].type;
  for (const arrow::Field& f : root.children) s->fields.push_back(f);
  return s;
}

}  // namespace gorvex::parquet
