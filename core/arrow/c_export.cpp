// Export to Arrow C data structures. The private data of each structure owns
// what the consumer reads (strings, pointer tables, a reference to the array)
// and the release callback frees it, children first.
#include <cstring>
#include <memory>

#include "core/arrow/c_data.h"

namespace gorvex::arrow {

namespace {

char unit_char(TimeUnit u) {
  switch (u) {
    case TimeUnit::Second: return 's';
    case TimeUnit::Milli: return 'm';
    case TimeUnit::Micro: return 'u';
    case TimeUnit::Nano: return 'n';
  }
  return 'm';
}

// --- schemas -------------------------------------------------------------------

struct SchemaPrivate {
  std::string format, name, metadata;
  std::unique_ptr<ArrowSchema[]> children;
  std::unique_ptr<ArrowSchema*[]> child_ptrs;
  std::unique_ptr<ArrowSchema> dictionary;
};

void release_schema(ArrowSchema* s) {
  if (!s || !s->release) return;
  auto* p = static_cast<SchemaPrivate*>(s->private_data);
  for (int64_t i = 0; i < s->n_children; ++i) {
    ArrowSchema* c = s->children[i];
    if (c && c->release) c->release(c);
  }
  if (s->dictionary && s->dictionary->release) s->dictionary->release(s->dictionary);
  delete p;
  s->release = nullptr;
}

std::string encode_metadata(const Metadata& m) {
  if (m.empty()) return {};
  std::string out;
  auto put = [&out](int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  put(static_cast<int32_t>(m.size()));
  for (const auto& [k, v] : m) {
    put(static_cast<int32_t>(k.size()));
    out += k;
    put(static_cast<int32_t>(v.size()));
    out += v;
  }
  return out;
}

void fill_schema(const std::string& name, const DataType& type, bool nullable, const Metadata& metadata,
                 ArrowSchema* out) {
  auto* p = new SchemaPrivate;
  const DataType& storage = type.id == TypeId::Dictionary ? *type.index_type : type;
  p->format = format_string(storage);
  p->name = name;
  p->metadata = encode_metadata(metadata);
  int64_t flags = nullable ? ARROW_FLAG_NULLABLE : 0;
  if (type.id == TypeId::Map && type.flag) flags |= ARROW_FLAG_MAP_KEYS_SORTED;
  if (type.id == TypeId::Dictionary && type.flag) flags |= ARROW_FLAG_DICTIONARY_ORDERED;
  const size_t n = storage.children.size();
  if (n) {
    p->children = std::make_unique<ArrowSchema[]>(n);
    p->child_ptrs = std::make_unique<ArrowSchema*[]>(n);
    for (size_t i = 0; i < n; ++i) {
      const Field& c = storage.children[i];
      fill_schema(c.name, *c.type, c.nullable, c.metadata, &p->children[i]);
      p->child_ptrs[i] = &p->children[i];
    }
  }
  if (type.id == TypeId::Dictionary) {
    p->dictionary = std::make_unique<ArrowSchema>();
    fill_schema("", *type.value_type, true, {}, p->dictionary.get());
  }
  out->format = p->format.c_str();
  out->name = p->name.c_str();
  out->metadata = p->metadata.empty() ? nullptr : p->metadata.data();
  out->flags = flags;
  out->n_children = static_cast<int64_t>(n);
  out->children = p->child_ptrs.get();
  out->dictionary = p->dictionary.get();
  out->release = &release_schema;
  out->private_data = p;
}

// --- arrays --------------------------------------------------------------------

struct ArrayPrivate {
  Array data;
  std::vector<const void*> buffers;
  std::vector<int64_t> variadic_sizes;
  std::unique_ptr<ArrowArray[]> children;
  std::unique_ptr<ArrowArray*[]> child_ptrs;
  std::unique_ptr<ArrowArray> dictionary;
};

void release_array(ArrowArray* a) {
  if (!a || !a->release) return;
  auto* p = static_cast<ArrayPrivate*>(a->private_data);
  for (int64_t i = 0; i < a->n_children; ++i) {
    ArrowArray* c = a->children[i];
    if (c && c->release) c->release(c);
  }
  if (a->dictionary && a->dictionary->release) a->dictionary->release(a->dictionary);
  delete p;
  a->release = nullptr;
}

// Consumers may not accept null pointers for empty data buffers; they get a
// pointer to zeros instead.
alignas(64) const uint8_t kEmpty[64] = {};

void fill_array(const Array& data, ArrowArray* out) {
  auto* p = new ArrayPrivate;
  p->data = data;
  const ArrayData& a = *data;
  const TypeId id = a.id() == TypeId::Dictionary ? a.type->index_type->id : a.id();
  const bool views = id == TypeId::BinaryView || id == TypeId::Utf8View;
  for (size_t k = 0; k < a.buffers.size(); ++k) {
    const uint8_t* ptr = a.buffers[k].data();
    // Slot 0 is the validity bitmap, which may stay null (no nulls), except
    // for unions whose slot 0 holds type ids.
    const bool validity_slot = k == 0 && id != TypeId::SparseUnion && id != TypeId::DenseUnion;
    if (!ptr && !validity_slot) ptr = kEmpty;
    p->buffers.push_back(ptr);
  }
  if (views) {
    for (size_t k = 2; k < a.buffers.size(); ++k) p->variadic_sizes.push_back(static_cast<int64_t>(a.buffers[k].size()));
    p->buffers.push_back(p->variadic_sizes.empty() ? static_cast<const void*>(kEmpty) : p->variadic_sizes.data());
  }
  const size_t n = a.children.size();
  if (n) {
    p->children = std::make_unique<ArrowArray[]>(n);
    p->child_ptrs = std::make_unique<ArrowArray*[]>(n);
    for (size_t i = 0; i < n; ++i) {
      fill_array(a.children[i], &p->children[i]);
      p->child_ptrs[i] = &p->children[i];
    }
  }
  if (a.dictionary) {
    p->dictionary = std::make_unique<ArrowArray>();
    fill_array(a.dictionary, p->dictionary.get());
  }
  out->length = a.length;
  out->null_count = a.null_count;
  out->offset = a.offset;
  out->n_buffers = static_cast<int64_t>(p->buffers.size());
  out->n_children = static_cast<int64_t>(n);
  out->buffers = p->buffers.empty() ? nullptr : p->buffers.data();
  out->children = p->child_ptrs.get();
  out->dictionary = p->dictionary.get();
  out->release = &release_array;
  out->private_data = p;
}

// --- streams -------------------------------------------------------------------

struct StreamPrivate {
  SchemaPtr schema;
  std::vector<RecordBatch> batches;
  size_t next = 0;
};

int stream_schema(ArrowArrayStream* s, ArrowSchema* out) {
  export_schema(*static_cast<StreamPrivate*>(s->private_data)->schema, out);
  return 0;
}

int stream_next(ArrowArrayStream* s, ArrowArray* out) {
  auto* p = static_cast<StreamPrivate*>(s->private_data);
  if (p->next >= p->batches.size()) {
    std::memset(out, 0, sizeof(*out));
    out->release = nullptr;
    return 0;
  }
  export_batch(p->batches[p->next++], out);
  return 0;
}

const char* stream_error(ArrowArrayStream*) { return nullptr; }

void stream_release(ArrowArrayStream* s) {
  if (!s || !s->release) return;
  delete static_cast<StreamPrivate*>(s->private_data);
  s->release = nullptr;
}

}  // namespace

std::string format_string(const DataType& t) {
  switch (t.id) {
    case TypeId::Null: return "n";
    case TypeId::Boolean: return "b";
    case TypeId::Int8: return "c";
    case TypeId::UInt8: return "C";
    case TypeId::Int16: return "s";
    case TypeId::UInt16: return "S";
    case TypeId::Int32: return "i";
    case TypeId::UInt32: return "I";
    case TypeId::Int64: return "l";
    case TypeId::UInt64: return "L";
    case TypeId::Float16: return "e";
    case TypeId::Float32: return "f";
    case TypeId::Float64: return "g";
    case TypeId::Decimal32: case TypeId::Decimal64: case TypeId::Decimal128: case TypeId::Decimal256: {
      const int bits = t.id == TypeId::Decimal32 ? 32 : t.id == TypeId::Decimal64 ? 64 : t.id == TypeId::Decimal128 ? 128 : 256;
      std::string f = "d:" + std::to_string(t.precision) + "," + std::to_string(t.scale);
      if (bits != 128) f += "," + std::to_string(bits);
      return f;
    }
    case TypeId::Date32: return "tdD";
    case TypeId::Date64: return "tdm";
    case TypeId::Time32: return std::string("tt") + unit_char(t.unit);
    case TypeId::Time64: return std::string("tt") + unit_char(t.unit);
    case TypeId::Timestamp: return std::string("ts") + unit_char(t.unit) + ":" + t.timezone;
    case TypeId::Duration: return std::string("tD") + unit_char(t.unit);
    case TypeId::IntervalMonths: return "tiM";
    case TypeId::IntervalDayTime: return "tiD";
    case TypeId::IntervalMonthDayNano: return "tin";
    case TypeId::Binary: return "z";
    case TypeId::LargeBinary: return "Z";
    case TypeId::BinaryView: return "vz";
    case TypeId::FixedSizeBinary: return "w:" + std::to_string(t.width);
    case TypeId::Utf8: return "u";
    case TypeId::LargeUtf8: return "U";
    case TypeId::Utf8View: return "vu";
    case TypeId::List: return "+l";
    case TypeId::LargeList: return "+L";
    case TypeId::ListView: return "+vl";
    case TypeId::LargeListView: return "+vL";
    case TypeId::FixedSizeList: return "+w:" + std::to_string(t.width);
    case TypeId::Struct: return "+s";
    case TypeId::Map: return "+m";
    case TypeId::SparseUnion: case TypeId::DenseUnion: {
      std::string f = t.id == TypeId::SparseUnion ? "+us:" : "+ud:";
      for (size_t i = 0; i < t.type_codes.size(); ++i) {
        if (i) f += ",";
        f += std::to_string(t.type_codes[i]);
      }
      return f;
    }
    case TypeId::Dictionary: return format_string(*t.index_type);
    case TypeId::RunEndEncoded: return "+r";
  }
  return "n";
}

void export_field(const Field& field, ArrowSchema* out) {
  fill_schema(field.name, *field.type, field.nullable, field.metadata, out);
}

void export_schema(const Schema& schema, ArrowSchema* out) {
  const TypePtr s = struct_(schema.fields);
  fill_schema("", *s, false, schema.metadata, out);
}

void export_array(const Array& array, ArrowArray* out) { fill_array(array, out); }

void export_batch(const RecordBatch& batch, ArrowArray* out) {
  std::vector<Field> fields = batch.schema ? batch.schema->fields : std::vector<Field>{};
  fill_array(struct_array(struct_(std::move(fields)), batch.length, batch.columns), out);
}

void export_stream(SchemaPtr schema, std::vector<RecordBatch> batches, ArrowArrayStream* out) {
  auto* p = new StreamPrivate{std::move(schema), std::move(batches), 0};
  out->get_schema = &stream_schema;
  out->get_next = &stream_next;
  out->get_last_error = &stream_error;
  out->release = &stream_release;
  out->private_data = p;
}

}  // namespace gorvex::arrow
