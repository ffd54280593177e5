#include "base/parquet/schema.h"

namespace kxbase::parquet {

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

}  // namespace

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
    const int32_t physical = static_cast<int32_t>(*e.type);
    if (physical < 0 || physical > static_cast<int32_t>(PhysicalType::FixedLenByteArray))
      return kxbase::Err(bad("unknown physical type of column '" + e.name + "'"));
    if (*e.type == PhysicalType::FixedLenByteArray && e.type_length <= 0)
      return kxbase::Err(bad("fixed-length column '" + e.name + "' without a length"));
    leaf.physical = *e.type;
    leaf.type_length = e.type_length;
    leaf.max_def = n.def;
    leaf.max_rep = n.rep;
    leaf.node = index;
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
    } else if (!root && is_map_group(e) && kids.size() == 1 && nodes_[kids[0]].children.size() == 2 &&
               elements_[kids[0]].repetition == Repetition::Repeated) {
      const size_t kv = kids[0];
      g.shape = Node::Shape::Map;
      g.repeated = g.element = kv;
    } else {
      g.shape = Node::Shape::Struct;
    }
  }
  return {};
}

}  // namespace kxbase::parquet
