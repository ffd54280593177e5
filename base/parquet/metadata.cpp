#include "base/parquet/metadata.h"

#include "base/parquet/thrift.h"

namespace kxbase::parquet {

namespace {

using thrift::Type;
using thrift::Value;

Error bad(const std::string& what) { return Error::invalid_data("Parquet: " + what); }

const std::string* bin(const Value& v, int16_t id) {
  const Value* f = v.field(id);
  return f && f->type == Type::Binary ? &f->bin : nullptr;
}

const std::vector<Value>* list(const Value& v, int16_t id) {
  const Value* f = v.field(id);
  return f && (f->type == Type::List || f->type == Type::Set) ? &f->list : nullptr;
}

LogicalType logical_of(const Value& u) {
  LogicalType lt;
  if (u.fields.empty()) return lt;
  const auto& [id, body] = u.fields.front();
  lt.kind = static_cast<LogicalType::Kind>(id);
  switch (lt.kind) {
    case LogicalType::Decimal:
      lt.scale = static_cast<int32_t>(body.int_or(1, 0));
      lt.precision = static_cast<int32_t>(body.int_or(2, 0));
      break;
    case LogicalType::Time: case LogicalType::Timestamp: {
      lt.utc = body.int_or(1, 0) != 0;
      const Value* unit = body.field(2);
      if (unit && !unit->fields.empty()) lt.unit = unit->fields.front().first;
      break;
    }
    case LogicalType::Integer:
      lt.bit_width = static_cast<int>(body.int_or(1, 0));
      lt.is_signed = body.int_or(2, 1) != 0;
      break;
    default: break;
  }
  return lt;
}

Statistics statistics_of(const Value& s) {
  Statistics st;
  if (const std::string* v = bin(s, 6)) st.min = *v;
  else if (const std::string* v2 = bin(s, 2)) st.min = *v2;
  if (const std::string* v = bin(s, 5)) st.max = *v;
  else if (const std::string* v2 = bin(s, 1)) st.max = *v2;
  if (const Value* n = s.field(3)) st.null_count = n->i;
  return st;
}

Result<ColumnMetaData> column_of(const Value& cc) {
  const Value* md = cc.field(3);
  if (!md || md->type != Type::Struct) {
    if (bin(cc, 1)) return kxbase::Err(Error::unsupported("Parquet: column chunks in other files are not supported"));
    return kxbase::Err(bad("column chunk without metadata"));
  }
  ColumnMetaData c;
  c.type = static_cast<PhysicalType>(md->int_or(1, 0));
  if (const auto* e = list(*md, 2))
    for (const Value& x : *e) c.encodings.push_back(static_cast<Encoding>(x.i));
  if (const auto* p = list(*md, 3))
    for (const Value& x : *p) c.path.push_back(x.bin);
  c.codec = static_cast<Codec>(md->int_or(4, 0));
  c.num_values = md->int_or(5, 0);
  c.total_uncompressed_size = md->int_or(6, 0);
  c.total_compressed_size = md->int_or(7, 0);
  c.data_page_offset = md->int_or(9, 0);
  if (const Value* d = md->field(11)) c.dictionary_page_offset = d->i;
  if (const Value* s = md->field(12); s && s->type == Type::Struct) c.statistics = statistics_of(*s);
  return c;
}

}  // namespace

Result<FileMetaData> parse_file_metadata(std::span<const uint8_t> bytes) {
  KX_ASSIGN_OR_RETURN(Value root, thrift::read_struct(bytes, nullptr));
  FileMetaData m;
  m.version = static_cast<int32_t>(root.int_or(1, 1));
  const auto* schema = list(root, 2);
  if (!schema || schema->empty()) return kxbase::Err(bad("footer without schema"));
  for (const Value& s : *schema) {
    SchemaElement e;
    if (const Value* t = s.field(1)) e.type = static_cast<PhysicalType>(t->i);
    e.type_length = static_cast<int32_t>(s.int_or(2, 0));
    if (const Value* r = s.field(3)) {
      e.repetition = static_cast<Repetition>(r->i);
      e.has_repetition = true;
    }
    if (const std::string* n = bin(s, 4)) e.name = *n;
    e.num_children = static_cast<int32_t>(s.int_or(5, 0));
    if (const Value* c = s.field(6)) e.converted_type = static_cast<int32_t>(c->i);
    e.scale = static_cast<int32_t>(s.int_or(7, 0));
    e.precision = static_cast<int32_t>(s.int_or(8, 0));
    if (const Value* l = s.field(10); l && l->type == Type::Struct) e.logical = logical_of(*l);
    m.schema.push_back(std::move(e));
  }
  m.num_rows = root.int_or(3, 0);
  if (const auto* groups = list(root, 4)) {
    for (const Value& g : *groups) {
      RowGroup rg;
      if (const auto* cols = list(g, 1))
        for (const Value& cc : *cols) {
          KX_ASSIGN_OR_RETURN(ColumnMetaData c, column_of(cc));
          rg.columns.push_back(std::move(c));
        }
      rg.total_byte_size = g.int_or(2, 0);
      rg.num_rows = g.int_or(3, 0);
      m.row_groups.push_back(std::move(rg));
    }
  }
  if (const auto* kvs = list(root, 5))
    for (const Value& kv : *kvs) {
      const std::string* k = bin(kv, 1);
      const std::string* v = bin(kv, 2);
      m.key_value.emplace_back(k ? *k : std::string(), v ? std::optional<std::string>(*v) : std::nullopt);
    }
  if (const std::string* c = bin(root, 6)) m.created_by = *c;
  return m;
}

Result<PageHeader> parse_page_header(std::span<const uint8_t> bytes, size_t* consumed) {
  KX_ASSIGN_OR_RETURN(Value v, thrift::read_struct(bytes, consumed));
  PageHeader h;
  h.type = static_cast<PageType>(v.int_or(1, 0));
  h.uncompressed_size = static_cast<int32_t>(v.int_or(2, -1));
  h.compressed_size = static_cast<int32_t>(v.int_or(3, -1));
  if (h.uncompressed_size < 0 || h.compressed_size < 0) return kxbase::Err(bad("page header without sizes"));
  if (h.type == PageType::Data) {
    const Value* d = v.field(5);
    if (!d) return kxbase::Err(bad("data page without its header"));
    h.num_values = static_cast<int32_t>(d->int_or(1, 0));
    h.encoding = static_cast<Encoding>(d->int_or(2, 0));
  } else if (h.type == PageType::Dictionary) {
    const Value* d = v.field(7);
    if (!d) return kxbase::Err(bad("dictionary page without its header"));
    h.num_values = static_cast<int32_t>(d->int_or(1, 0));
    h.encoding = static_cast<Encoding>(d->int_or(2, 0));
  } else if (h.type == PageType::DataV2) {
    const Value* d = v.field(8);
    if (!d) return kxbase::Err(bad("data page without its header"));
    h.num_values = static_cast<int32_t>(d->int_or(1, 0));
    h.num_nulls = static_cast<int32_t>(d->int_or(2, 0));
    h.num_rows = static_cast<int32_t>(d->int_or(3, 0));
    h.encoding = static_cast<Encoding>(d->int_or(4, 0));
    h.def_bytes = static_cast<int32_t>(d->int_or(5, 0));
    h.rep_bytes = static_cast<int32_t>(d->int_or(6, 0));
    h.compressed = d->int_or(7, 1) != 0;
  }
  if (h.num_values < 0 || h.def_bytes < 0 || h.rep_bytes < 0) return kxbase::Err(bad("negative count in a page header"));
  return h;
}

namespace {

void write_logical(thrift::Writer& w, const LogicalType& lt) {
  w.field_struct(10);
  w.field_struct(static_cast<int16_t>(lt.kind));
  switch (lt.kind) {
    case LogicalType::Decimal:
      w.field_i32(1, lt.scale);
      w.field_i32(2, lt.precision);
      break;
    case LogicalType::Time: case LogicalType::Timestamp:
      w.field_bool(1, lt.utc);
      w.field_struct(2);
      w.field_struct(static_cast<int16_t>(lt.unit));
      w.end_struct();
      w.end_struct();
      break;
    case LogicalType::Integer:
      w.field_byte(1, static_cast<int8_t>(lt.bit_width));
      w.field_bool(2, lt.is_signed);
      break;
    default: break;
  }
  w.end_struct();
  w.end_struct();
}

}  // namespace

std::vector<uint8_t> serialize_file_metadata(const FileMetaData& m) {
  thrift::Writer w;
  w.begin_struct();
  w.field_i32(1, m.version);
  w.field_list(2, Type::Struct, m.schema.size());
  for (const SchemaElement& e : m.schema) {
    w.element_struct();
    if (e.type) w.field_i32(1, static_cast<int32_t>(*e.type));
    if (e.type == PhysicalType::FixedLenByteArray) w.field_i32(2, e.type_length);
    if (e.has_repetition) w.field_i32(3, static_cast<int32_t>(e.repetition));
    w.field_binary(4, e.name);
    if (!e.type) w.field_i32(5, e.num_children);
    if (e.converted_type) w.field_i32(6, *e.converted_type);
    if (e.logical.kind == LogicalType::Decimal) {
      w.field_i32(7, e.scale);
      w.field_i32(8, e.precision);
    }
    if (e.logical.kind != LogicalType::None) write_logical(w, e.logical);
    w.end_struct();
  }
  w.field_i64(3, m.num_rows);
  w.field_list(4, Type::Struct, m.row_groups.size());
  for (const RowGroup& g : m.row_groups) {
    w.element_struct();
    w.field_list(1, Type::Struct, g.columns.size());
    for (const ColumnMetaData& c : g.columns) {
      w.element_struct();
      w.field_i64(2, c.dictionary_page_offset.value_or(c.data_page_offset));  // file_offset: where the chunk starts
      w.field_struct(3);
      w.field_i32(1, static_cast<int32_t>(c.type));
      w.field_list(2, Type::I32, c.encodings.size());
      for (Encoding e : c.encodings) w.element_i32(static_cast<int32_t>(e));
      w.field_list(3, Type::Binary, c.path.size());
      for (const std::string& p : c.path) w.element_binary(p);
      w.field_i32(4, static_cast<int32_t>(c.codec));
      w.field_i64(5, c.num_values);
      w.field_i64(6, c.total_uncompressed_size);
      w.field_i64(7, c.total_compressed_size);
      w.field_i64(9, c.data_page_offset);
      if (c.dictionary_page_offset) w.field_i64(11, *c.dictionary_page_offset);
      if (c.statistics) {
        const Statistics& s = *c.statistics;
        w.field_struct(12);
        if (s.null_count) w.field_i64(3, *s.null_count);
        if (s.max) w.field_binary(5, *s.max);
        if (s.min) w.field_binary(6, *s.min);
        w.end_struct();
      }
      w.end_struct();
      w.end_struct();
    }
    w.field_i64(2, g.total_byte_size);
    w.field_i64(3, g.num_rows);
    w.end_struct();
  }
  w.field_list(5, Type::Struct, m.key_value.size());
  for (const auto& [k, v] : m.key_value) {
    w.element_struct();
    w.field_binary(1, k);
    if (v) w.field_binary(2, *v);
    w.end_struct();
  }
  w.field_binary(6, m.created_by);
  // Column orders: every leaf compares by its type's natural order, which
  // lets readers trust min_value/max_value.
  size_t leaves = 0;
  for (const SchemaElement& e : m.schema) leaves += e.type.has_value();
  w.field_list(7, Type::Struct, leaves);
  for (size_t i = 0; i < leaves; ++i) {
    w.element_struct();
    w.field_struct(1);
    w.end_struct();
    w.end_struct();
  }
  w.end_struct();
  return std::move(w.bytes());
}

void serialize_page_header(const PageHeader& h, std::vector<uint8_t>& out) {
  thrift::Writer w;
  w.begin_struct();
  w.field_i32(1, static_cast<int32_t>(h.type));
  w.field_i32(2, h.uncompressed_size);
  w.field_i32(3, h.compressed_size);
  if (h.type == PageType::Dictionary) {
    w.field_struct(7);
    w.field_i32(1, h.num_values);
    w.field_i32(2, static_cast<int32_t>(h.encoding));
    w.end_struct();
  } else {
    w.field_struct(5);
    w.field_i32(1, h.num_values);
    w.field_i32(2, static_cast<int32_t>(h.encoding));
    w.field_i32(3, static_cast<int32_t>(Encoding::Rle));
    w.field_i32(4, static_cast<int32_t>(Encoding::Rle));
    w.end_struct();
  }
  w.end_struct();
  out.insert(out.end(), w.bytes().begin(), w.bytes().end());
}

}  // namespace kxbase::parquet
