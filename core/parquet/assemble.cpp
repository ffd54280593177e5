#include "core/parquet/assemble.h"

#include <cstring>
#include <limits>
#include <span>
#include <string>

#include "base/stack_room.h"

namespace gorvex::parquet {

namespace {

using arrow::Array;
using arrow::Buffer;
using arrow::TypeId;

Error bad(const std::string& what) { return Error::invalid_data("Parquet: " + what); }

// Big-endian two's complement bytes to a little-endian integer of `out_len` bytes.
void be_to_le(const uint8_t* in, size_t n, uint8_t* out, size_t out_len) {
  const uint8_t fill = n && (in[0] & 0x80) ? 0xFF : 0x00;
  for (size_t i = 0; i < out_len; ++i) out[i] = i < n ? in[n - 1 - i] : fill;
}

template <class From, class To>
Buffer narrow(std::span<const uint8_t> fixed) {
  const size_t n = fixed.size() / sizeof(From);
  std::vector<To> out(n);
  for (size_t i = 0; i < n; ++i) {
    From v;
    std::memcpy(&v, fixed.data() + i * sizeof(From), sizeof(From));
    out[i] = static_cast<To>(v);
  }
  return Buffer::from_vector(std::move(out));
}

// Slots of a node (see the header), as positions into its first leaf's levels.
std::vector<int64_t> slots(const LeafData& d, int16_t R, int16_t D) {
  std::vector<int64_t> s;
  const int64_t n = d.levels;
  const bool has_rep = !d.rep.empty(), has_def = !d.def.empty();
  s.reserve(static_cast<size_t>(n));
  for (int64_t q = 0; q < n; ++q) {
    if (has_rep && d.rep[q] > R) continue;
    if (has_def && d.def[q] < D) continue;
    s.push_back(q);
  }
  return s;
}

std::pair<Buffer, int64_t> validity(const LeafData& d, const std::vector<int64_t>& s, int16_t def) {
  if (d.def.empty() || def == 0) return {Buffer(), 0};
  std::vector<uint8_t> bits((s.size() + 7) / 8, 0);
  int64_t nulls = 0;
  for (size_t k = 0; k < s.size(); ++k) {
    if (d.def[static_cast<size_t>(s[k])] >= def) bits[k >> 3] |= static_cast<uint8_t>(1u << (k & 7));
    else ++nulls;
  }
  if (nulls == 0) return {Buffer(), 0};
  return {Buffer::from_vector(std::move(bits)), nulls};
}

// Spreads dense values over the slots: `index[k]` is the dense value of slot
// k, or -1 for a null slot.
Array scatter(const Array& dense, const std::vector<int64_t>& index, Buffer valid, int64_t nulls) {
  const arrow::ArrayData& a = *dense;
  const int64_t n = static_cast<int64_t>(index.size());
  const TypeId id = a.id();
  if (id == TypeId::Boolean) {
    std::vector<uint8_t> bits((index.size() + 7) / 8, 0);
    for (int64_t k = 0; k < n; ++k)
      if (index[k] >= 0 && arrow::bit(a.buffers[1].data(), index[k])) bits[k >> 3] |= static_cast<uint8_t>(1u << (k & 7));
    return arrow::primitive_array(a.type, n, Buffer::from_vector(std::move(bits)), std::move(valid), nulls);
  }
  if (id == TypeId::Binary || id == TypeId::Utf8 || id == TypeId::LargeBinary || id == TypeId::LargeUtf8) {
    const bool large = id == TypeId::LargeBinary || id == TypeId::LargeUtf8;
    std::vector<uint8_t> data;
    std::vector<int64_t> offs(index.size() + 1, 0);
    for (int64_t k = 0; k < n; ++k) {
      if (index[k] >= 0) {
        const std::string_view b = a.bytes(index[k]);
        data.insert(data.end(), b.begin(), b.end());
      }
      offs[k + 1] = static_cast<int64_t>(data.size());
    }
    Buffer ob;
    if (large) {
      ob = Buffer::from_vector(std::move(offs));
    } else {
      std::vector<int32_t> o32(offs.begin(), offs.end());
      ob = Buffer::from_vector(std::move(o32));
    }
    return arrow::binary_array(a.type, n, std::move(ob), Buffer::from_vector(std::move(data)), std::move(valid), nulls);
  }
  const int w = id == TypeId::FixedSizeBinary ? a.type->width : arrow::byte_width(*a.type);
  std::vector<uint8_t> out(static_cast<size_t>(n) * w, 0);
  for (int64_t k = 0; k < n; ++k)
    if (index[k] >= 0) std::memcpy(out.data() + k * w, a.buffers[1].data() + index[k] * w, w);
  return arrow::primitive_array(a.type, n, Buffer::from_vector(std::move(out)), std::move(valid), nulls);
}

Result<Array> build(const Schema& schema, size_t idx, int16_t R, int16_t D, bool as_element,
                    std::vector<LeafData>& leaves, int depth);

// A list over `idx`'s slots whose elements are the slots of `rep_node` (the
// repeated node) assembled from `element`.
Result<Array> build_list(const Schema& schema, size_t idx, size_t rep_node, size_t element, bool element_is_rep,
                         arrow::TypePtr type, int16_t R, int16_t D, bool nullable_list,
                         std::vector<LeafData>& leaves, int depth) {
  const Node& n = schema.node(idx);
  const Node& rn = schema.node(rep_node);
  const LeafData& d = leaves[n.first_leaf];
  std::vector<int32_t> offsets;
  std::vector<uint8_t> bits;
  int64_t nulls = 0;
  int64_t count = 0;
  const bool has_rep = !d.rep.empty(), has_def = !d.def.empty();
  for (int64_t q = 0; q < d.levels; ++q) {
    const uint16_t r = has_rep ? d.rep[q] : 0;
    const uint16_t df = has_def ? d.def[q] : 0;
    if (r <= R && df >= D) {
      const size_t k = offsets.size();
      offsets.push_back(static_cast<int32_t>(count));
      if (bits.size() * 8 <= k) bits.push_back(0);
      if (!nullable_list || df >= n.def) bits[k >> 3] |= static_cast<uint8_t>(1u << (k & 7));
      else ++nulls;
    }
    if (r <= rn.rep && df >= rn.def) {
      if (count == std::numeric_limits<int32_t>::max()) return kxbase::Err(bad("list column too long"));
      ++count;
    }
  }
  const int64_t length = static_cast<int64_t>(offsets.size());
  offsets.push_back(static_cast<int32_t>(count));
  KX_ASSIGN_OR_RETURN(Array child, build(schema, element, rn.rep, rn.def, element_is_rep, leaves, depth + 1));
  if (child->length != count) return kxbase::Err(bad("list levels do not match their values"));
  Buffer valid = nulls ? Buffer::from_vector(std::move(bits)) : Buffer();
  return arrow::list_array(std::move(type), length, Buffer::from_vector(std::move(offsets)), std::move(child),
                           std::move(valid), nulls);
}

Result<Array> build(const Schema& schema, size_t idx, int16_t R, int16_t D, bool as_element,
                    std::vector<LeafData>& leaves, int depth) {
  if (depth > 128 || !kxbase::stack_has_room()) return kxbase::Err(bad("schema nests too deeply"));
  const Node& n = schema.node(idx);
  const SchemaElement& e = schema.element(idx);
  if (!as_element && e.repetition == Repetition::Repeated) {
    // A bare repeated field: a list of required entries.
    auto t = arrow::list(arrow::Field(n.name, schema.type(idx), false));
    return build_list(schema, idx, idx, idx, true, t, R, D, false, leaves, depth);
  }
  if (n.shape == Node::Shape::List)
    return build_list(schema, idx, n.repeated, n.element, n.element == n.repeated, schema.type(idx), R, D, true,
                      leaves, depth);
  if (n.shape == Node::Shape::Map) {
    return build_list(schema, idx, n.repeated, n.repeated, true, schema.type(idx), R, D, true, leaves, depth);
  }
  LeafData& d = leaves[n.first_leaf];
  // A leaf outside any list whose every level holds a value: each level is
  // a slot and the values are the array as decoded, with no slot list.
  if (n.shape == Node::Shape::Leaf && d.rep.empty() && D <= 0 && d.values.size() == static_cast<size_t>(d.levels)) {
    bool any_null = false;
    if (!d.def.empty() && n.def > 0)
      for (int64_t q = 0; q < d.levels && !any_null; ++q) any_null = d.def[q] < n.def;
    if (!any_null) {
      const Leaf& leaf = schema.leaves()[n.leaf_index];
      return values_array(leaf, schema.leaf_type(n.leaf_index), d.values);
    }
  }
  const std::vector<int64_t> s = slots(d, R, D);
  auto [valid, nulls] = validity(d, s, n.def);
  const int64_t length = static_cast<int64_t>(s.size());
  if (n.shape == Node::Shape::Struct) {
    std::vector<Array> kids;
    arrow::TypePtr type = schema.type(idx);
    for (size_t c : n.children) {
      KX_ASSIGN_OR_RETURN(Array a, build(schema, c, R, D, false, leaves, depth + 1));
      if (a->length != length) return kxbase::Err(bad("struct members of different lengths"));
      kids.push_back(std::move(a));
    }
    return arrow::struct_array(type, length, std::move(kids), std::move(valid), nulls);
  }
  // A leaf.
  const Leaf& leaf = schema.leaves()[n.leaf_index];
  KX_ASSIGN_OR_RETURN(Array dense, values_array(leaf, schema.leaf_type(n.leaf_index), d.values));
  if (nulls == 0 && length == dense->length) return dense;
  std::vector<int64_t> index(s.size());
  int64_t vi = 0;
  size_t k = 0;
  for (int64_t q = 0; q < d.levels && k < s.size(); ++q) {
    const bool present = d.def.empty() || d.def[q] == leaf.max_def;
    if (q == s[k]) {
      index[k] = present ? vi : -1;
      ++k;
    }
    if (present) ++vi;
  }
  if (vi > dense->length) return kxbase::Err(bad("column holds fewer values than its levels need"));
  return scatter(dense, index, std::move(valid), nulls);
}

}  // namespace

Result<Array> values_array(const Leaf& leaf, const arrow::TypePtr& type, ValueBuffer& v, bool borrow) {
  const int64_t n = static_cast<int64_t>(v.size());
  const auto take = [borrow](auto& bytes) {
    return borrow ? Buffer(bytes.data(), bytes.size(), nullptr) : Buffer::from_vector(std::move(bytes));
  };
  switch (type->id) {
    case TypeId::Boolean: {
      std::vector<uint8_t> bits((v.fixed.size() + 7) / 8, 0);
      for (size_t i = 0; i < v.fixed.size(); ++i)
        if (v.fixed[i]) bits[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
      return arrow::primitive_array(type, n, Buffer::from_vector(std::move(bits)));
    }
    case TypeId::Int8: return arrow::primitive_array(type, n, narrow<int32_t, int8_t>(v.fixed));
    case TypeId::UInt8: return arrow::primitive_array(type, n, narrow<int32_t, uint8_t>(v.fixed));
    case TypeId::Int16: return arrow::primitive_array(type, n, narrow<int32_t, int16_t>(v.fixed));
    case TypeId::UInt16: return arrow::primitive_array(type, n, narrow<int32_t, uint16_t>(v.fixed));
    case TypeId::Binary: case TypeId::Utf8: {
      const int64_t total = v.offsets.back();
      if (total > std::numeric_limits<int32_t>::max()) {
        auto large = type->id == TypeId::Utf8 ? arrow::large_utf8() : arrow::large_binary();
        return arrow::binary_array(large, n, Buffer::from_vector(std::move(v.offsets)),
                                   Buffer::from_vector(std::move(v.data)));
      }
      std::vector<int32_t> o(v.offsets.begin(), v.offsets.end());
      return arrow::binary_array(type, n, Buffer::from_vector(std::move(o)), take(v.data));
    }
    case TypeId::Decimal128: case TypeId::Decimal256: {
      const size_t w = type->id == TypeId::Decimal128 ? 16 : 32;
      std::vector<uint8_t> out(static_cast<size_t>(n) * w);
      for (int64_t i = 0; i < n; ++i) {
        uint8_t* dst = out.data() + i * w;
        if (leaf.physical == PhysicalType::Int32 || leaf.physical == PhysicalType::Int64) {
          const size_t sw = leaf.physical == PhysicalType::Int32 ? 4 : 8;
          int64_t x = 0;
          if (sw == 4) {
            int32_t y;
            std::memcpy(&y, v.fixed.data() + i * 4, 4);
            x = y;
          } else {
            std::memcpy(&x, v.fixed.data() + i * 8, 8);
          }
          std::memcpy(dst, &x, 8);
          std::memset(dst + 8, x < 0 ? 0xFF : 0, w - 8);
        } else {
          const std::string_view b = v.width ? std::string_view(reinterpret_cast<const char*>(v.fixed.data()) + i * v.width,
                                                                static_cast<size_t>(v.width))
                                             : v.bytes(static_cast<size_t>(i));
          if (b.size() > w) return kxbase::Err(bad("decimal wider than its precision"));
          be_to_le(reinterpret_cast<const uint8_t*>(b.data()), b.size(), dst, w);
        }
      }
      return arrow::primitive_array(type, n, Buffer::from_vector(std::move(out)));
    }
    case TypeId::Timestamp:
      if (leaf.physical == PhysicalType::Int96) {
        // Nanoseconds of the day, then the Julian day number.
        std::vector<int64_t> out(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) {
          int64_t nanos;
          int32_t jd;
          std::memcpy(&nanos, v.fixed.data() + i * 12, 8);
          std::memcpy(&jd, v.fixed.data() + i * 12 + 8, 4);
          out[i] = (static_cast<int64_t>(jd) - 2440588) * 86400000000000LL + nanos;
        }
        return arrow::primitive_array(type, n, Buffer::from_vector(std::move(out)));
      }
      [[fallthrough]];
    default: {
      const int w = type->id == TypeId::FixedSizeBinary ? type->width : arrow::byte_width(*type);
      if (w != v.width) return kxbase::Err(bad("column values do not match their type"));
      return arrow::primitive_array(type, n, take(v.fixed));
    }
  }
}

Result<Array> assemble_column(const Schema& schema, size_t node, std::vector<LeafData>& leaves) {
  return build(schema, node, 0, 0, false, leaves, 0);
}

}  // namespace gorvex::parquet
