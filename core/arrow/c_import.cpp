// Import of Arrow C data structures, with every producer statement checked
// before a value is read.
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

#include "base/stack_room.h"
#include "core/arrow/c_data.h"
#include "core/arrow/utf8.h"

namespace gorvex::arrow {

namespace {

Error bad(std::string m) { return Error::invalid_data("Arrow: " + std::move(m)); }

// Lengths and offsets beyond this cannot address memory; rejecting them keeps
// every sum below free of overflow.
constexpr int64_t kMaxIndex = int64_t{1} << 52;

// --- schemas -------------------------------------------------------------------

bool parse_int(std::string_view s, int32_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

TimeUnit unit_of(char c, bool& ok) {
  switch (c) {
    case 's': return TimeUnit::Second;
    case 'm': return TimeUnit::Milli;
    case 'u': return TimeUnit::Micro;
    case 'n': return TimeUnit::Nano;
    default: ok = false; return TimeUnit::Second;
  }
}

// The type a format string names, with its children still to be attached.
Result<std::shared_ptr<DataType>> parse_format(std::string_view f) {
  auto simple = [](TypeId id) -> Result<std::shared_ptr<DataType>> { return make_type(id); };
  auto fail = [&]() -> Result<std::shared_ptr<DataType>> {
    return kxbase::Err(bad("unsupported format '" + std::string(f) + "'"));
  };
  if (f.size() == 1) {
    switch (f[0]) {
      case 'n': return simple(TypeId::Null);
      case 'b': return simple(TypeId::Boolean);
      case 'c': return simple(TypeId::Int8);
      case 'C': return simple(TypeId::UInt8);
      case 's': return simple(TypeId::Int16);
      case 'S': return simple(TypeId::UInt16);
      case 'i': return simple(TypeId::Int32);
      case 'I': return simple(TypeId::UInt32);
      case 'l': return simple(TypeId::Int64);
      case 'L': return simple(TypeId::UInt64);
      case 'e': return simple(TypeId::Float16);
      case 'f': return simple(TypeId::Float32);
      case 'g': return simple(TypeId::Float64);
      case 'z': return simple(TypeId::Binary);
      case 'Z': return simple(TypeId::LargeBinary);
      case 'u': return simple(TypeId::Utf8);
      case 'U': return simple(TypeId::LargeUtf8);
      default: return fail();
    }
  }
  if (f == "vz") return simple(TypeId::BinaryView);
  if (f == "vu") return simple(TypeId::Utf8View);
  if (f.starts_with("d:")) {
    std::string_view rest = f.substr(2);
    int32_t parts[3] = {0, 0, 128};
    int n = 0;
    while (n < 3) {
      const size_t comma = rest.find(',');
      if (!parse_int(rest.substr(0, comma), parts[n])) return fail();
      ++n;
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
      if (n == 3) return fail();
    }
    if (n < 2) return fail();
    TypeId id;
    switch (parts[2]) {
      case 32: id = TypeId::Decimal32; break;
      case 64: id = TypeId::Decimal64; break;
      case 128: id = TypeId::Decimal128; break;
      case 256: id = TypeId::Decimal256; break;
      default: return fail();
    }
    auto t = make_type(id);
    t->precision = parts[0];
    t->scale = parts[1];
    return t;
  }
  if (f.starts_with("w:")) {
    int32_t w = 0;
    if (!parse_int(f.substr(2), w) || w < 0) return fail();
    auto t = make_type(TypeId::FixedSizeBinary);
    t->width = w;
    return t;
  }
  if (f == "tdD") return simple(TypeId::Date32);
  if (f == "tdm") return simple(TypeId::Date64);
  if (f.size() == 3 && f.starts_with("tt")) {
    bool ok = true;
    const TimeUnit u = unit_of(f[2], ok);
    if (!ok) return fail();
    auto t = make_type(u == TimeUnit::Second || u == TimeUnit::Milli ? TypeId::Time32 : TypeId::Time64);
    t->unit = u;
    return t;
  }
  if (f.size() >= 4 && f.starts_with("ts") && f[3] == ':') {
    bool ok = true;
    auto t = make_type(TypeId::Timestamp);
    t->unit = unit_of(f[2], ok);
    if (!ok) return fail();
    t->timezone = std::string(f.substr(4));
    return t;
  }
  if (f.size() == 3 && f.starts_with("tD")) {
    bool ok = true;
    auto t = make_type(TypeId::Duration);
    t->unit = unit_of(f[2], ok);
    if (!ok) return fail();
    return t;
  }
  if (f == "tiM") return simple(TypeId::IntervalMonths);
  if (f == "tiD") return simple(TypeId::IntervalDayTime);
  if (f == "tin") return simple(TypeId::IntervalMonthDayNano);
  if (f == "+l") return simple(TypeId::List);
  if (f == "+L") return simple(TypeId::LargeList);
  if (f == "+vl") return simple(TypeId::ListView);
  if (f == "+vL") return simple(TypeId::LargeListView);
  if (f == "+s") return simple(TypeId::Struct);
  if (f == "+m") return simple(TypeId::Map);
  if (f == "+r") return simple(TypeId::RunEndEncoded);
  if (f.starts_with("+w:")) {
    int32_t n = 0;
    if (!parse_int(f.substr(3), n) || n < 0) return fail();
    auto t = make_type(TypeId::FixedSizeList);
    t->width = n;
    return t;
  }
  if (f.starts_with("+ud:") || f.starts_with("+us:")) {
    auto t = make_type(f[2] == 'd' ? TypeId::DenseUnion : TypeId::SparseUnion);
    std::string_view rest = f.substr(4);
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      int32_t code = 0;
      if (!parse_int(rest.substr(0, comma), code) || code < 0 || code > 127) return fail();
      t->type_codes.push_back(static_cast<int8_t>(code));
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
    return t;
  }
  return fail();
}

Result<Metadata> parse_metadata(const char* p) {
  Metadata out;
  if (!p) return out;
  auto read_i32 = [&p]() {
    int32_t v;
    std::memcpy(&v, p, 4);
    p += 4;
    return v;
  };
  const int32_t n = read_i32();
  if (n < 0) return kxbase::Err(bad("metadata with a negative entry count"));
  for (int32_t i = 0; i < n; ++i) {
    const int32_t kl = read_i32();
    if (kl < 0) return kxbase::Err(bad("metadata with a negative key length"));
    std::string key(p, static_cast<size_t>(kl));
    p += kl;
    const int32_t vl = read_i32();
    if (vl < 0) return kxbase::Err(bad("metadata with a negative value length"));
    std::string value(p, static_cast<size_t>(vl));
    p += vl;
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

size_t expected_schema_children(const DataType& t, size_t given) {
  switch (t.id) {
    case TypeId::List: case TypeId::LargeList: case TypeId::ListView: case TypeId::LargeListView:
    case TypeId::FixedSizeList: case TypeId::Map: return 1;
    case TypeId::Struct: return given;
    case TypeId::SparseUnion: case TypeId::DenseUnion: return t.type_codes.size();
    case TypeId::RunEndEncoded: return 2;
    default: return 0;
  }
}

Result<Field> field_at(const ArrowSchema& s, int depth) {
  if (depth > kMaxTypeDepth || !kxbase::stack_has_room())
    return kxbase::Err(bad("types nested deeper than " + std::to_string(kMaxTypeDepth) + " levels"));
  if (!s.release) return kxbase::Err(bad("a schema that has been released"));
  if (!s.format) return kxbase::Err(bad("a schema without a format"));
  KX_ASSIGN_OR_RETURN(std::shared_ptr<DataType> type, parse_format(s.format));
  if (s.n_children < 0 || (s.n_children > 0 && !s.children))
    return kxbase::Err(bad("a schema with an invalid child count"));
  const size_t n = static_cast<size_t>(s.n_children);
  if (n != expected_schema_children(*type, n))
    return kxbase::Err(bad("a " + type->to_string() + " schema with " + std::to_string(n) + " children"));
  for (size_t i = 0; i < n; ++i) {
    if (!s.children[i]) return kxbase::Err(bad("a schema with a missing child"));
    KX_ASSIGN_OR_RETURN(Field child, field_at(*s.children[i], depth + 1));
    type->children.push_back(std::move(child));
  }
  if (type->id == TypeId::Map) {
    const DataType& entries = *type->children[0].type;
    if (entries.id != TypeId::Struct || entries.children.size() != 2)
      return kxbase::Err(bad("a map whose entries are not a struct of key and value"));
    type->flag = (s.flags & ARROW_FLAG_MAP_KEYS_SORTED) != 0;
  }
  if (type->id == TypeId::RunEndEncoded) {
    const TypeId ends = type->children[0].type->id;
    if (ends != TypeId::Int16 && ends != TypeId::Int32 && ends != TypeId::Int64)
      return kxbase::Err(bad("run ends of type " + type->children[0].type->to_string()));
  }
  Field field;
  field.name = utf8_text(s.name ? s.name : "");  // names are UTF-8 by the format's rules
  field.nullable = (s.flags & ARROW_FLAG_NULLABLE) != 0;
  KX_ASSIGN_OR_RETURN(field.metadata, parse_metadata(s.metadata));
  if (s.dictionary) {
    if (!is_integer(type->id)) return kxbase::Err(bad("dictionary indices of type " + type->to_string()));
    KX_ASSIGN_OR_RETURN(Field values, field_at(*s.dictionary, depth + 1));
    auto dict = make_type(TypeId::Dictionary);
    dict->index_type = std::move(type);
    dict->value_type = values.type;
    dict->flag = (s.flags & ARROW_FLAG_DICTIONARY_ORDERED) != 0;
    field.type = std::move(dict);
  } else {
    field.type = std::move(type);
  }
  return field;
}

// --- arrays --------------------------------------------------------------------

struct Importer {
  std::shared_ptr<const void> owner;

  static bool has_validity(TypeId id) {
    return id != TypeId::Null && id != TypeId::SparseUnion && id != TypeId::DenseUnion &&
           id != TypeId::RunEndEncoded;
  }

  Result<Array> build(const ArrowArray& a, const TypePtr& type, int depth) {
    const std::string tname = type->to_string();
    if (depth > kMaxTypeDepth || !kxbase::stack_has_room())
      return kxbase::Err(bad("arrays nested deeper than " + std::to_string(kMaxTypeDepth) + " levels"));
    if (a.length < 0 || a.offset < 0 || a.length > kMaxIndex || a.offset > kMaxIndex)
      return kxbase::Err(bad("a " + tname + " array with length " + std::to_string(a.length) + " and offset " +
                             std::to_string(a.offset)));
    if (a.null_count < -1 || a.null_count > a.length)
      return kxbase::Err(bad("a " + tname + " array of " + std::to_string(a.length) + " entries with " +
                             std::to_string(a.null_count) + " nulls"));
    const TypeId id = type->id;
    const TypeId storage = id == TypeId::Dictionary ? type->index_type->id : id;
    int64_t want_buffers;
    switch (storage) {
      case TypeId::Null: case TypeId::RunEndEncoded: want_buffers = 0; break;
      case TypeId::FixedSizeList: case TypeId::Struct: case TypeId::SparseUnion: want_buffers = 1; break;
      case TypeId::Binary: case TypeId::LargeBinary: case TypeId::Utf8: case TypeId::LargeUtf8:
      case TypeId::ListView: case TypeId::LargeListView: want_buffers = 3; break;
      case TypeId::BinaryView: case TypeId::Utf8View: want_buffers = a.n_buffers >= 3 ? a.n_buffers : 3; break;
      default: want_buffers = 2; break;
    }
    if (a.n_buffers != want_buffers || (a.n_buffers > 0 && !a.buffers))
      return kxbase::Err(bad("a " + tname + " array with " + std::to_string(a.n_buffers) + " buffers, not " +
                             std::to_string(want_buffers)));
    const size_t want_children = id == TypeId::Dictionary ? 0 : type->children.size();
    if (a.n_children < 0 || static_cast<size_t>(a.n_children) != want_children ||
        (a.n_children > 0 && !a.children))
      return kxbase::Err(bad("a " + tname + " array with " + std::to_string(a.n_children) + " children, not " +
                             std::to_string(want_children)));
    if ((id == TypeId::Dictionary) != (a.dictionary != nullptr))
      return kxbase::Err(bad(id == TypeId::Dictionary ? "a dictionary array without its dictionary"
                                                      : "a " + tname + " array with a dictionary"));

    auto out = std::make_shared<ArrayData>();
    out->type = type;
    out->length = a.length;
    out->offset = a.offset;
    out->null_count = a.null_count;
    const int64_t end = a.offset + a.length;
    auto ptr = [&](int64_t k) { return static_cast<const uint8_t*>(a.buffers[k]); };
    auto buffer = [&](int64_t k, size_t size) { return Buffer(ptr(k), size, owner); };

    // Validity.
    if (has_validity(storage)) {
      if (!ptr(0)) {
        if (a.null_count > 0)
          return kxbase::Err(bad("a " + tname + " array with null entries and no validity bitmap"));
        out->null_count = 0;
        out->buffers.emplace_back();
      } else {
        out->buffers.push_back(buffer(0, static_cast<size_t>((end + 7) / 8)));
        if (a.length == 0) out->null_count = 0;
      }
    }
    auto need = [&](int64_t k, int64_t bytes, const char* what) -> Result<void> {
      if (bytes > 0 && !ptr(k)) return kxbase::Err(bad("a " + tname + " array without its " + what + " buffer"));
      return {};
    };
    auto children = [&](int64_t min_len) -> Result<void> {
      for (size_t k = 0; k < want_children; ++k) {
        if (!a.children[k]) return kxbase::Err(bad("a " + tname + " array with a missing child"));
        KX_ASSIGN_OR_RETURN(Array child, build(*a.children[k], type->children[k].type, depth + 1));
        if (child->length < min_len)
          return kxbase::Err(bad("a " + tname + " array whose child '" + type->children[k].name + "' has " +
                                 std::to_string(child->length) + " entries, fewer than the " +
                                 std::to_string(min_len) + " it needs"));
        out->children.push_back(std::move(child));
      }
      return {};
    };
    // Offsets [offset, end] of a list or binary array: non-negative and
    // non-decreasing; returns the last one.
    auto offsets = [&](int64_t k, bool large, int64_t& last) -> Result<void> {
      last = 0;
      if (!ptr(k)) {
        if (a.length == 0) {
          static const int64_t zeros[2] = {0, 0};
          out->buffers.emplace_back(reinterpret_cast<const uint8_t*>(zeros), 0, nullptr);
          out->offset = 0;
          return {};
        }
        return kxbase::Err(bad("a " + tname + " array without its offsets buffer"));
      }
      int64_t prev = 0;
      for (int64_t i = a.offset; i <= end; ++i) {
        const int64_t v = large ? load<int64_t>(ptr(k), i) : load<int32_t>(ptr(k), i);
        if (v < 0 || (i > a.offset && v < prev) || v > kMaxIndex)
          return kxbase::Err(bad("a " + tname + " array with invalid offsets (" + std::to_string(v) + " at entry " +
                                 std::to_string(i) + ")"));
        prev = v;
      }
      last = prev;
      out->buffers.push_back(buffer(k, static_cast<size_t>(end + 1) * (large ? 8 : 4)));
      return {};
    };

    switch (storage) {
      case TypeId::Null:
        out->null_count = a.length;
        break;
      case TypeId::Boolean:
        KX_RETURN_IF_ERROR(need(1, (end + 7) / 8, "values"));
        out->buffers.push_back(buffer(1, static_cast<size_t>((end + 7) / 8)));
        break;
      case TypeId::Binary: case TypeId::Utf8: case TypeId::LargeBinary: case TypeId::LargeUtf8: {
        const bool large = storage == TypeId::LargeBinary || storage == TypeId::LargeUtf8;
        int64_t last = 0;
        KX_RETURN_IF_ERROR(offsets(1, large, last));
        KX_RETURN_IF_ERROR(need(2, last, "data"));
        out->buffers.push_back(buffer(2, static_cast<size_t>(last)));
        break;
      }
      case TypeId::BinaryView: case TypeId::Utf8View: {
        const int64_t n_data = a.n_buffers - 3;
        KX_RETURN_IF_ERROR(need(1, end * 16, "views"));
        KX_RETURN_IF_ERROR(need(a.n_buffers - 1, n_data * 8, "variadic sizes"));
        std::vector<int64_t> sizes(static_cast<size_t>(n_data));
        for (int64_t k = 0; k < n_data; ++k) {
          sizes[static_cast<size_t>(k)] = load<int64_t>(ptr(a.n_buffers - 1), k);
          if (sizes[static_cast<size_t>(k)] < 0) return kxbase::Err(bad("a " + tname + " array with a negative buffer size"));
          KX_RETURN_IF_ERROR(need(2 + k, sizes[static_cast<size_t>(k)], "data"));
        }
        out->buffers.push_back(buffer(1, static_cast<size_t>(end) * 16));
        for (int64_t k = 0; k < n_data; ++k) out->buffers.push_back(buffer(2 + k, static_cast<size_t>(sizes[static_cast<size_t>(k)])));
        for (int64_t i = 0; i < a.length; ++i) {
          if (!out->is_valid(i)) continue;
          const uint8_t* view = ptr(1) + static_cast<size_t>(a.offset + i) * 16;
          const int32_t len = load<int32_t>(view, 0);
          if (len < 0) return kxbase::Err(bad("a " + tname + " array with a negative view length"));
          if (len <= 12) continue;
          const int32_t index = load<int32_t>(view + 8, 0), off = load<int32_t>(view + 12, 0);
          if (index < 0 || index >= n_data || off < 0 ||
              int64_t{off} + len > sizes[static_cast<size_t>(index)])
            return kxbase::Err(bad("a " + tname + " array with a view outside its data (entry " +
                                   std::to_string(i) + ")"));
        }
        break;
      }
      case TypeId::List: case TypeId::LargeList: case TypeId::Map: {
        int64_t last = 0;
        KX_RETURN_IF_ERROR(offsets(1, storage == TypeId::LargeList, last));
        KX_RETURN_IF_ERROR(children(last));
        break;
      }
      case TypeId::ListView: case TypeId::LargeListView: {
        const bool large = storage == TypeId::LargeListView;
        KX_RETURN_IF_ERROR(need(1, end, "offsets"));
        KX_RETURN_IF_ERROR(need(2, end, "sizes"));
        KX_RETURN_IF_ERROR(children(0));
        const int64_t child_len = out->children[0]->length;
        for (int64_t i = 0; i < a.length; ++i) {
          if (!out->is_valid(i)) continue;
          const int64_t j = a.offset + i;
          const int64_t o = large ? load<int64_t>(ptr(1), j) : load<int32_t>(ptr(1), j);
          const int64_t s = large ? load<int64_t>(ptr(2), j) : load<int32_t>(ptr(2), j);
          if (o < 0 || s < 0 || o > child_len || s > child_len - o)
            return kxbase::Err(bad("a " + tname + " array with a view outside its child (entry " +
                                   std::to_string(i) + ")"));
        }
        out->buffers.push_back(buffer(1, static_cast<size_t>(end) * (large ? 8 : 4)));
        out->buffers.push_back(buffer(2, static_cast<size_t>(end) * (large ? 8 : 4)));
        break;
      }
      case TypeId::FixedSizeList: {
        const int64_t w = type->width;
        if (w > 0 && end > kMaxIndex / w) return kxbase::Err(bad("a " + tname + " array too long"));
        KX_RETURN_IF_ERROR(children(end * w));
        break;
      }
      case TypeId::Struct:
        KX_RETURN_IF_ERROR(children(end));
        break;
      case TypeId::SparseUnion: case TypeId::DenseUnion: {
        KX_RETURN_IF_ERROR(need(0, end, "type ids"));
        const bool dense = storage == TypeId::DenseUnion;
        if (dense) KX_RETURN_IF_ERROR(need(1, end * 4, "offsets"));
        KX_RETURN_IF_ERROR(children(dense ? 0 : end));
        for (int64_t j = a.offset; j < end; ++j) {
          const int8_t code = load<int8_t>(ptr(0), j);
          size_t k = 0;
          while (k < type->type_codes.size() && type->type_codes[k] != code) ++k;
          if (k == type->type_codes.size())
            return kxbase::Err(bad("a " + tname + " array with the unknown type id " + std::to_string(code)));
          if (dense) {
            const int32_t o = load<int32_t>(ptr(1), j);
            if (o < 0 || o >= out->children[k]->length)
              return kxbase::Err(bad("a " + tname + " array with an offset outside its child"));
          }
        }
        out->buffers.push_back(buffer(0, static_cast<size_t>(end)));
        if (dense) out->buffers.push_back(buffer(1, static_cast<size_t>(end) * 4));
        break;
      }
      case TypeId::RunEndEncoded: {
        KX_RETURN_IF_ERROR(children(0));
        const ArrayData& ends = *out->children[0];
        if (ends.null_count > 0) return kxbase::Err(bad("run ends with null entries"));
        int64_t prev = 0;
        for (int64_t i = 0; i < ends.length; ++i) {
          const int64_t v = ends.id() == TypeId::Int16 ? ends.value<int16_t>(i)
                            : ends.id() == TypeId::Int32 ? ends.value<int32_t>(i) : ends.value<int64_t>(i);
          if (v <= prev) return kxbase::Err(bad("run ends that do not increase"));
          prev = v;
        }
        if (a.length > 0 && prev < end) return kxbase::Err(bad("run ends that stop before the array's end"));
        if (out->children[1]->length < ends.length) return kxbase::Err(bad("fewer run values than runs"));
        break;
      }
      default: {  // fixed-width values
        const int64_t width = id == TypeId::Dictionary ? byte_width(*type->index_type) : byte_width(*type);
        if (width > 0 && end > kMaxIndex / width) return kxbase::Err(bad("a " + tname + " array too long"));
        KX_RETURN_IF_ERROR(need(1, end * width, "values"));
        out->buffers.push_back(buffer(1, static_cast<size_t>(end * width)));
        break;
      }
    }

    if (id == TypeId::Dictionary) {
      KX_ASSIGN_OR_RETURN(Array dict, build(*a.dictionary, type->value_type, depth + 1));
      for (int64_t i = 0; i < a.length; ++i) {
        if (!out->is_valid(i)) continue;
        int64_t k;
        switch (type->index_type->id) {
          case TypeId::Int8: k = out->value<int8_t>(i); break;
          case TypeId::UInt8: k = out->value<uint8_t>(i); break;
          case TypeId::Int16: k = out->value<int16_t>(i); break;
          case TypeId::UInt16: k = out->value<uint16_t>(i); break;
          case TypeId::Int32: k = out->value<int32_t>(i); break;
          case TypeId::UInt32: k = out->value<uint32_t>(i); break;
          case TypeId::Int64: k = out->value<int64_t>(i); break;
          default: {
            const uint64_t u = out->value<uint64_t>(i);
            k = u > static_cast<uint64_t>(kMaxIndex) ? -1 : static_cast<int64_t>(u);
          }
        }
        if (k < 0 || k >= dict->length)
          return kxbase::Err(bad("a dictionary index " + std::to_string(k) + " outside its " +
                                 std::to_string(dict->length) + " values"));
      }
      out->dictionary = std::move(dict);
    }
    return Array(std::move(out));
  }
};

// The producer's array structure, released when the last buffer goes.
std::shared_ptr<const void> take(ArrowArray* a) {
  auto* held = new ArrowArray(*a);
  a->release = nullptr;
  return std::shared_ptr<const void>(held, [](const void* p) {
    auto* arr = static_cast<ArrowArray*>(const_cast<void*>(p));
    if (arr->release) arr->release(arr);
    delete arr;
  });
}

}  // namespace

Result<Field> import_field(const ArrowSchema& schema) { return field_at(schema, 0); }

Result<Schema> import_schema(const ArrowSchema& schema) {
  KX_ASSIGN_OR_RETURN(Field f, field_at(schema, 0));
  if (f.type->id != TypeId::Struct)
    return kxbase::Err(bad("a record batch schema must be a struct, not " + f.type->to_string()));
  Schema out;
  out.fields = f.type->children;
  out.metadata = std::move(f.metadata);
  return out;
}

Result<Array> import_array(ArrowArray* array, const TypePtr& type) {
  if (!array || !array->release) return kxbase::Err(bad("an array that has been released"));
  std::shared_ptr<const void> owner = take(array);
  const auto* held = static_cast<const ArrowArray*>(owner.get());
  Importer importer{owner};
  return importer.build(*held, type, 0);
}

Result<RecordBatch> import_batch(ArrowArray* array, const SchemaPtr& schema) {
  KX_ASSIGN_OR_RETURN(Array s, import_array(array, struct_(schema->fields)));
  RecordBatch batch;
  batch.schema = schema;
  batch.length = s->length;
  batch.columns.reserve(s->children.size());
  for (size_t k = 0; k < s->children.size(); ++k) batch.columns.push_back(struct_field(*s, k));
  return batch;
}

Result<ArrowTable> import_stream(ArrowArrayStream* stream) {
  if (!stream || !stream->release) return kxbase::Err(bad("a stream that has been released"));
  ArrowArrayStream s = *stream;
  stream->release = nullptr;
  struct Release {
    ArrowArrayStream* s;
    ~Release() {
      if (s->release) s->release(s);
    }
  } release{&s};
  auto failure = [&](int code, const char* what) {
    const char* text = s.get_last_error ? s.get_last_error(&s) : nullptr;
    return bad(text && *text ? std::string(text)
                             : std::string(what) + " failed with error code " + std::to_string(code));
  };
  ArrowSchema c_schema{};
  if (int rc = s.get_schema(&s, &c_schema); rc != 0) return kxbase::Err(failure(rc, "reading the stream's schema"));
  struct ReleaseSchema {
    ArrowSchema* p;
    ~ReleaseSchema() {
      if (p->release) p->release(p);
    }
  } release_schema{&c_schema};
  KX_ASSIGN_OR_RETURN(Schema schema, import_schema(c_schema));
  ArrowTable table;
  table.schema = std::make_shared<const Schema>(std::move(schema));
  for (;;) {
    ArrowArray c_array{};
    if (int rc = s.get_next(&s, &c_array); rc != 0) return kxbase::Err(failure(rc, "reading a record batch"));
    if (!c_array.release) break;
    KX_ASSIGN_OR_RETURN(RecordBatch batch, import_batch(&c_array, table.schema));
    table.batches.push_back(std::move(batch));
  }
  return table;
}

}  // namespace gorvex::arrow
