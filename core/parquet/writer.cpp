#include "core/parquet/writer.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <snappy.h>

#include "base/parquet/codecs.h"
#include "base/no_init_allocator.h"
#include "base/parquet/column_writer.h"
#include "core/par.h"
#include "core/parquet/arrow_schema.h"

namespace gorvex::parquet {

namespace {

using arrow::TypeId;

Error unsupported_type(const arrow::DataType& t) {
  return Error::unsupported("Parquet: cannot write Arrow type " + t.to_string());
}

// The Parquet leaf for an Arrow type: physical type and annotations.
Result<SchemaElement> leaf_element(const arrow::Field& f) {
  SchemaElement e;
  e.name = f.name;
  e.has_repetition = true;
  e.repetition = f.nullable ? Repetition::Optional : Repetition::Required;
  const arrow::DataType& t = *f.type;
  auto integer = [&](PhysicalType p, int bits, bool sign) {
    e.type = p;
    e.logical.kind = LogicalType::Integer;
    e.logical.bit_width = bits;
    e.logical.is_signed = sign;
    static constexpr int32_t kSigned[] = {converted::kInt8, converted::kInt16, converted::kInt32, converted::kInt64};
    static constexpr int32_t kUnsigned[] = {converted::kUint8, converted::kUint16, converted::kUint32,
                                            converted::kUint64};
    const int k = bits == 8 ? 0 : bits == 16 ? 1 : bits == 32 ? 2 : 3;
    if (!(sign && (bits == 32 || bits == 64))) e.converted_type = sign ? kSigned[k] : kUnsigned[k];
  };
  switch (t.id) {
    case TypeId::Boolean: e.type = PhysicalType::Boolean; break;
    case TypeId::Int8: integer(PhysicalType::Int32, 8, true); break;
    case TypeId::Int16: integer(PhysicalType::Int32, 16, true); break;
    case TypeId::Int32: e.type = PhysicalType::Int32; break;
    case TypeId::Int64: e.type = PhysicalType::Int64; break;
    case TypeId::UInt8: integer(PhysicalType::Int32, 8, false); break;
    case TypeId::UInt16: integer(PhysicalType::Int32, 16, false); break;
    case TypeId::UInt32: integer(PhysicalType::Int32, 32, false); break;
    case TypeId::UInt64: integer(PhysicalType::Int64, 64, false); break;
    case TypeId::Float32: e.type = PhysicalType::Float; break;
    case TypeId::Float64: e.type = PhysicalType::Double; break;
    case TypeId::Utf8: case TypeId::LargeUtf8:
      e.type = PhysicalType::ByteArray;
      e.logical.kind = LogicalType::String;
      e.converted_type = converted::kUtf8;
      break;
    case TypeId::Binary: case TypeId::LargeBinary: e.type = PhysicalType::ByteArray; break;
    case TypeId::FixedSizeBinary:
      e.type = PhysicalType::FixedLenByteArray;
      e.type_length = t.width;
      break;
    case TypeId::Date32:
      e.type = PhysicalType::Int32;
      e.logical.kind = LogicalType::Date;
      e.converted_type = converted::kDate;
      break;
    case TypeId::Timestamp: {
      if (t.unit == arrow::TimeUnit::Second) return kxbase::Err(unsupported_type(t));
      e.type = PhysicalType::Int64;
      e.logical.kind = LogicalType::Timestamp;
      e.logical.utc = !t.timezone.empty();
      e.logical.unit = t.unit == arrow::TimeUnit::Milli ? 1 : t.unit == arrow::TimeUnit::Micro ? 2 : 3;
      // The legacy annotations mean UTC-adjusted times only.
      if (e.logical.utc && t.unit == arrow::TimeUnit::Milli) e.converted_type = converted::kTimestampMillis;
      if (e.logical.utc && t.unit == arrow::TimeUnit::Micro) e.converted_type = converted::kTimestampMicros;
      break;
    }
    default: return kxbase::Err(unsupported_type(t));
  }
  return e;
}

// A dictionary page holds at most this many bytes of values, as the common
// writers' default; a column of texts needing more stays PLAIN.
constexpr size_t kDictionaryBytes = 1u << 20;
// Plain bytes of a column chunk from which its pages are encoded in parallel.
constexpr size_t kParallelPageBytes = 4u << 20;

// Distinct texts in first-seen order, found through an open-addressing
// table of their ids: a heap node per text, as a node-based map makes,
// costs more than the hashing.
class TextIds {
 public:
  // The text's id, and whether it is new.
  std::pair<uint32_t, bool> insert(std::string_view v) {
    const uint32_t h = static_cast<uint32_t>(std::hash<std::string_view>{}(v));
    if ((texts_.size() + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const uint32_t id = slots_[i];
      if (id == kEmpty) {
        slots_[i] = static_cast<uint32_t>(texts_.size());
        texts_.push_back(v);
        hashes_.push_back(h);
        return {slots_[i], true};
      }
      if (hashes_[id] == h && texts_[id] == v) return {id, false};
    }
  }
  const std::vector<std::string_view>& texts() const { return texts_; }

 private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  void grow() {
    slots_.assign(std::max<size_t>(1024, slots_.size() * 2), kEmpty);
    const size_t mask = slots_.size() - 1;
    for (uint32_t id = 0; id < texts_.size(); ++id) {
      size_t i = hashes_[id] & mask;
      while (slots_[i] != kEmpty) i = (i + 1) & mask;
      slots_[i] = id;
    }
  }
  std::vector<uint32_t> slots_;
  std::vector<std::string_view> texts_;
  std::vector<uint32_t> hashes_;
};

// Distinct fixed-width values (their stored bits) in first-seen order,
// as TextIds does for texts; each slot holds its value beside its id, so a
// probe reads one place.
class BitsIds {
 public:
  std::pair<uint32_t, bool> insert(uint64_t v) {
    if ((values_.size() + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash(v) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.id == kEmpty) {
        s = {v, static_cast<uint32_t>(values_.size())};
        values_.push_back(v);
        return {s.id, true};
      }
      if (s.value == v) return {s.id, false};
    }
  }
  const std::vector<uint64_t>& values() const { return values_; }

 private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  struct Slot {
    uint64_t value = 0;
    uint32_t id = kEmpty;
  };
  // Multiplicative hashing: lattice coordinates and counters differ in
  // their low or high bits only, so all bits are mixed into the top ones.
  static size_t hash(uint64_t v) {
    v ^= v >> 29;
    v *= 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(v >> 32);
  }
  void grow() {
    slots_.assign(std::max<size_t>(4096, slots_.size() * 2), Slot{});
    const size_t mask = slots_.size() - 1;
    for (uint32_t id = 0; id < values_.size(); ++id) {
      size_t i = hash(values_[id]) & mask;
      while (slots_[i].id != kEmpty) i = (i + 1) & mask;
      slots_[i] = {values_[id], id};
    }
  }
  std::vector<Slot> slots_;
  std::vector<uint64_t> values_;
};

// Distinct integers of a short range (codes, dates) in first-seen order, as
// BitsIds gives them, through a table indexed by the value.
class RangeIds {
 public:
  // Values stored in `width` bytes (4 or 8), signed, from `lo` to `hi`.
  RangeIds(int64_t lo, int64_t hi, size_t width)
      : lo_(lo), width_(width), slots_(static_cast<size_t>(static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo)) + 1,
                                       kEmpty) {}
  std::pair<uint32_t, bool> insert(uint64_t bits) {
    const int64_t v = width_ == 4 ? static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(bits)))
                                  : static_cast<int64_t>(bits);
    uint32_t& slot = slots_[static_cast<size_t>(static_cast<uint64_t>(v) - static_cast<uint64_t>(lo_))];
    if (slot != kEmpty) return {slot, false};
    slot = static_cast<uint32_t>(values_.size());
    values_.push_back(bits);
    return {slot, true};
  }
  const std::vector<uint64_t>& values() const { return values_; }

 private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  int64_t lo_;
  size_t width_;
  std::vector<uint32_t> slots_;
  std::vector<uint64_t> values_;
};

// The dictionary ids of `count` values of `w` bytes, into `index_of`; stops
// (leaving it short) where a dictionary would not pay: more than
// kDictionaryBytes of values, more distinct values than half of them, or
// nearly all of the first 16384 distinct (ids, counters and measured values
// seldom repeat). A value equal to the one before takes its id unhashed:
// sorted and grouped columns repeat in runs.
template <size_t w, class Ids>
void dictionary_ids(Ids& ids, const uint8_t* plain, size_t count, std::vector<uint32_t>& index_of) {
  uint64_t last = 0;
  uint32_t last_id = 0;
  bool any = false;
  for (size_t k = 0; k < count; ++k) {
    uint64_t bits = 0;
    std::memcpy(&bits, plain + k * w, w);
    if (!any || bits != last) {
      const auto [id, added] = ids.insert(bits);
      if (added && (ids.values().size() * w > kDictionaryBytes || ids.values().size() * 2 > count)) break;
      last = bits, last_id = id, any = true;
    }
    if (k + 1 == 16384 && ids.values().size() > 15000) break;
    index_of.push_back(last_id);
  }
}

template <class T>
std::string raw(T v) {
  std::string s(sizeof(T), '\0');
  std::memcpy(s.data(), &v, sizeof(T));
  return s;
}

// A page being built: every byte is written before the page is read, so
// room made by resize() is not cleared (a page of byte arrays was zeroed
// in full before its values were copied in).
using PageBytes = kxbase::NoInitVector<uint8_t>;

// append_levels and encode_rle into a page.
void append_levels_to(std::span<const uint32_t> levels, int bit_width, PageBytes& page) {
  thread_local std::vector<uint8_t> part;
  part.clear();
  append_levels(levels, bit_width, part);
  kxbase::append_copy(page, part.data(), part.size());
}
void encode_rle_to(std::span<const uint32_t> values, int bit_width, PageBytes& page) {
  thread_local std::vector<uint8_t> part;
  part.clear();
  encode_rle(values, bit_width, part);
  kxbase::append_copy(page, part.data(), part.size());
  if (part.capacity() > (8u << 20)) std::vector<uint8_t>().swap(part);
}

// A page's definition levels when every one of its `n` rows has `level`:
// what append_levels writes for them, without a level per row.
void append_uniform_levels(size_t n, uint32_t level, int bit_width, PageBytes& page) {
  if (n > 0 && n < 8) {
    // A short page is bit-packed; its levels are few.
    const std::vector<uint32_t> levels(n, level);
    append_levels_to(levels, bit_width, page);
    return;
  }
  // One RLE run (none for no rows): its count, then the value's bytes.
  uint8_t run[16];
  size_t len = 0;
  if (n > 0) {
    for (uint64_t v = static_cast<uint64_t>(n) << 1; ; v >>= 7) {
      if (v < 0x80) {
        run[len++] = static_cast<uint8_t>(v);
        break;
      }
      run[len++] = static_cast<uint8_t>(v | 0x80);
    }
    for (int k = 0; k < (bit_width + 7) / 8; ++k) run[len++] = static_cast<uint8_t>(level >> (8 * k));
  }
  const uint32_t size = static_cast<uint32_t>(len);
  const size_t at = page.size();
  page.resize(at + 4 + len);
  std::memcpy(page.data() + at, &size, 4);
  std::memcpy(page.data() + at + 4, run, len);
}

// Whether two arrays are views of the same values: same type, rows and
// buffers (not merely equal contents).
bool same_array(const arrow::ArrayData& a, const arrow::ArrayData& b) {
  if (&a == &b) return true;
  if (a.type->id != b.type->id || a.length != b.length || a.offset != b.offset || a.null_count != b.null_count ||
      a.buffers.size() != b.buffers.size() || !a.children.empty() || !b.children.empty())
    return false;
  for (size_t k = 0; k < a.buffers.size(); ++k)
    if (a.buffers[k].data() != b.buffers[k].data() || a.buffers[k].size() != b.buffers[k].size()) return false;
  return true;
}

}  // namespace

std::vector<arrow::Array> FileWriter::leaf_chain(const LeafSpec& spec, const arrow::RecordBatch& batch) {
  std::vector<arrow::Array> chain{batch.columns[spec.path[0]]};
  for (size_t k = 1; k < spec.path.size(); ++k) chain.push_back(arrow::struct_field(*chain.back(), spec.path[k]));
  return chain;
}

// Bytes of a page, not cleared when made: a compressor's bound is a sixth
// larger than what it writes, and only what it writes is touched.
struct FileWriter::Buffer {
  std::unique_ptr<uint8_t[]> data;
  size_t capacity = 0;

  void reserve(size_t n) {
    if (n <= capacity) return;
    data.reset(new uint8_t[n]);
    capacity = n;
  }
};

// Buffers of written pages, kept for the pages encoded after them.
class FileWriter::Buffers {
 public:
  Buffer take() {
    std::lock_guard<std::mutex> lock(mu_);
    if (free_.empty()) return {};
    Buffer b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  void give(Buffer&& b) {
    if (b.capacity < (64u << 10)) return;  // headers and small pages: not worth keeping
    std::lock_guard<std::mutex> lock(mu_);
    if (free_.size() < kKept) free_.push_back(std::move(b));
  }

 private:
  // A wave of row groups of tens of MB each in pages of about 1 MiB.
  static constexpr size_t kKept = 512;
  std::mutex mu_;
  std::vector<Buffer> free_;
};

struct FileWriter::Encoded {
  std::vector<uint8_t> bytes;  // page headers and pages
  // Pages after `bytes`, in order, when encoded apart: each a header and a
  // body, the first `used` bytes of a buffer that goes back to the writer's
  // free buffers once written.
  struct Part {
    Buffer bytes;
    size_t used = 0;

    Part() = default;
    Part(Part&&) = default;
    Part& operator=(Part&&) = default;
    // A copy holds the used bytes only (a leaf encoded as another's).
    Part(const Part& o) : used(o.used) {
      bytes.reserve(o.used);
      if (o.used) std::memcpy(bytes.data.get(), o.bytes.data.get(), o.used);
    }
    Part& operator=(const Part& o) {
      if (this != &o) *this = Part(o);
      return *this;
    }
  };
  std::vector<Part> more;
  size_t size() const {
    size_t n = bytes.size();
    for (const auto& m : more) n += m.used;
    return n;
  }
  size_t dictionary_bytes = 0;  // the dictionary page's part of `bytes`, when there is one
  int64_t uncompressed = 0;
  int64_t num_values = 0;
  Statistics stats;
};

Result<FileWriter> FileWriter::make(arrow::SchemaPtr schema, std::vector<std::pair<std::string, std::string>> kv,
                                    WriteOptions options) {
  FileWriter w;
  w.buffers_ = std::make_shared<Buffers>();
  w.schema_ = schema;
  w.options_ = options;
  w.meta_.version = 2;
  w.meta_.created_by = options.created_by;
  SchemaElement root;
  root.name = "arrow_schema";
  root.num_children = static_cast<int32_t>(schema->fields.size());
  w.meta_.schema.push_back(root);
  // Depth-first over the fields: structs become groups.
  struct Frame {
    const arrow::Field* field;
    std::vector<size_t> path;
    std::vector<bool> nullable;
    std::vector<std::string> names;
  };
  std::function<Result<void>(const Frame&, int)> visit = [&](const Frame& fr, int depth) -> Result<void> {
    if (depth > 64) return kxbase::Err(Error::unsupported("Parquet: struct columns nest too deeply"));
    const arrow::Field& f = *fr.field;
    if (f.type->id == TypeId::Struct) {
      if (f.type->children.empty()) return kxbase::Err(Error::unsupported("Parquet: cannot write an empty struct"));
      SchemaElement g;
      g.name = f.name;
      g.has_repetition = true;
      g.repetition = f.nullable ? Repetition::Optional : Repetition::Required;
      g.num_children = static_cast<int32_t>(f.type->children.size());
      w.meta_.schema.push_back(g);
      for (size_t k = 0; k < f.type->children.size(); ++k) {
        Frame c{&f.type->children[k], fr.path, fr.nullable, fr.names};
        c.path.push_back(k);
        c.nullable.push_back(f.type->children[k].nullable);
        c.names.push_back(f.type->children[k].name);
        KX_RETURN_IF_ERROR(visit(c, depth + 1));
      }
      return {};
    }
    KX_ASSIGN_OR_RETURN(SchemaElement e, leaf_element(f));
    LeafSpec spec;
    spec.path = fr.path;
    spec.nullable = fr.nullable;
    spec.physical = *e.type;
    spec.type_length = e.type_length;
    spec.arrow_type = f.type->id;
    spec.names = fr.names;
    w.leaves_.push_back(std::move(spec));
    w.meta_.schema.push_back(std::move(e));
    return {};
  };
  for (size_t i = 0; i < schema->fields.size(); ++i) {
    const arrow::Field& f = schema->fields[i];
    KX_RETURN_IF_ERROR(visit(Frame{&f, {i}, {f.nullable}, {f.name}}, 0));
  }
  KX_RETURN_IF_ERROR(w.set_key_value(std::move(kv)));
  w.out_ = {'P', 'A', 'R', '1'};
  w.written_ = 4;
  return w;
}

Result<void> FileWriter::set_key_value(std::vector<std::pair<std::string, std::string>> kv) {
  KX_ASSIGN_OR_RETURN(std::string entry, arrow_schema_entry(*schema_, kv));
  meta_.key_value.clear();
  for (auto& [k, v] : kv) meta_.key_value.emplace_back(std::move(k), std::move(v));
  meta_.key_value.emplace_back("ARROW:schema", std::move(entry));
  return {};
}

Result<FileWriter::Encoded> FileWriter::encode(const LeafSpec& spec, const arrow::RecordBatch& batch) const {
  const int64_t rows = batch.length;
  // The arrays along the path; each struct child sliced to its parent.
  const std::vector<arrow::Array> chain = leaf_chain(spec, batch);
  int16_t max_def = 0;
  for (bool n : spec.nullable) max_def += n;
  const arrow::ArrayData& leaf = *chain.back();
  if (leaf.length < rows) return kxbase::Err(Error::invalid_argument("Parquet: column shorter than its batch"));
  // Definition levels: nullable levels that are present, up to the first
  // null. Without nulls along the path every row is present at the full
  // level, and `present` stays empty (row k is value k).
  std::vector<uint32_t> def;
  std::vector<int64_t> present;
  bool dense = true;
  for (size_t k = 0; k < chain.size(); ++k) dense &= chain[k]->null_count == 0;
  if (!dense) {
    if (max_def > 0) def.assign(static_cast<size_t>(rows), static_cast<uint32_t>(max_def));
    present.reserve(static_cast<size_t>(rows));
    for (int64_t r = 0; r < rows; ++r) {
      uint32_t d = 0;
      bool ok = true;
      for (size_t k = 0; k < chain.size(); ++k) {
        if (!chain[k]->is_valid(r)) {
          ok = false;
          break;
        }
        d += spec.nullable[k];
      }
      if (max_def > 0) def[r] = d;
      if (ok) present.push_back(r);
    }
  }
  const size_t count = dense ? static_cast<size_t>(rows) : present.size();
  const auto row_of = [&](size_t k) -> int64_t { return dense ? static_cast<int64_t>(k) : present[k]; };
  // Values of a Binary or Utf8 leaf are read through their 32-bit offsets
  // here: ArrayData::bytes picks the layout by type at every call.
  const uint8_t* offsets32 = nullptr;
  const char* data32 = nullptr;
  if (leaf.type->id == TypeId::Binary || leaf.type->id == TypeId::Utf8) {
    offsets32 = leaf.buffers[1].data() + 4 * leaf.offset;
    data32 = reinterpret_cast<const char*>(leaf.buffers[2].data());
  }
  const auto value_at = [&](int64_t r) -> std::string_view {
    if (!offsets32) return leaf.bytes(r);
    int32_t b, e;
    std::memcpy(&b, offsets32 + 4 * r, 4);
    std::memcpy(&e, offsets32 + 4 * (r + 1), 4);
    return {data32 + b, static_cast<size_t>(e - b)};
  };
  Encoded enc;
  enc.num_values = rows;
  enc.stats.null_count = rows - static_cast<int64_t>(count);
  // Plain values, one page at a time.
  const int bw = bit_width_of(static_cast<uint64_t>(max_def));
  const bool fixed = spec.physical != PhysicalType::ByteArray && spec.physical != PhysicalType::Boolean;
  const int width = spec.physical == PhysicalType::FixedLenByteArray ? spec.type_length
                    : spec.physical == PhysicalType::Int32 || spec.physical == PhysicalType::Float ? 4
                    : 8;
  // Statistics over present values.
  bool have = false;
  double dmin = 0, dmax = 0;
  int64_t imin = 0, imax = 0;
  uint64_t umin = 0, umax = 0;
  const bool is_unsigned = spec.arrow_type == TypeId::UInt8 || spec.arrow_type == TypeId::UInt16 ||
                           spec.arrow_type == TypeId::UInt32 || spec.arrow_type == TypeId::UInt64;
  // Texts that repeat are dictionary-encoded, as the common writers do by
  // default: a PLAIN dictionary page of the distinct values in first-seen
  // order, then data pages of RLE_DICTIONARY indices. A column with more
  // distinct values than half its values, or a dictionary past
  // kDictionaryBytes, stays PLAIN.
  std::vector<uint32_t> index_of;  // per present value
  int index_width = 0;
  if ((spec.arrow_type == TypeId::Utf8 || spec.arrow_type == TypeId::LargeUtf8) && count > 1) {
    TextIds ids;
    size_t dictionary_bytes = 0;
    index_of.reserve(count);
    for (size_t k = 0; k < count; ++k) {
      const std::string_view v = value_at(row_of(k));
      const auto [id, added] = ids.insert(v);
      if (added) {
        dictionary_bytes += 4 + v.size();
        if (dictionary_bytes > kDictionaryBytes || ids.texts().size() * 2 > count) break;
      }
      // Names and identifiers seldom repeat: as for numbers, a column whose
      // first 16384 values are nearly all distinct is not hashed on.
      if (k + 1 == 16384 && ids.texts().size() > 15000) break;
      index_of.push_back(id);
    }
    const std::vector<std::string_view>& distinct = ids.texts();
    if (index_of.size() == count) {
      std::vector<uint8_t> page;
      page.reserve(dictionary_bytes);
      for (std::string_view v : distinct) KX_RETURN_IF_ERROR(append_plain_bytes(v, page));
      KX_RETURN_IF_ERROR(append_dictionary_page(page, static_cast<int32_t>(distinct.size()), options_.codec,
                                                enc.bytes, enc.uncompressed));
      enc.dictionary_bytes = enc.bytes.size();
      index_width = std::max(1, bit_width_of(distinct.size() - 1));
    } else {
      index_of.clear();
    }
  }
  // Fixed-width numbers: every present value as stored (`count` of them,
  // from value `k0` on), with the statistics noted on the way.
  const auto write_numbers = [&](uint8_t* const dst, size_t k0, size_t nvals) {
    const int64_t* const rows_of = dense ? nullptr : present.data() + k0;
    const int64_t first = static_cast<int64_t>(k0);
    // One loop per stored type, the type's branches outside it; the
    // bounds are kept in locals so the loop need not store them.
    auto reals = [&]<class S>() {
      bool h = have;
      double lo = dmin, hi = dmax;
      // The source read through a local pointer: the stores into the page
      // (bytes) could otherwise alias the array's buffer fields.
      const uint8_t* const src = leaf.buffers[1].data() + leaf.offset * static_cast<int64_t>(sizeof(S));
#if defined(__SSE2__)
      if constexpr (std::is_same_v<S, double>) {
        if (!rows_of && nvals > 0) {
          // Dense doubles: one copy, then the bounds in independent lanes
          // (the loop below waited on each comparison before the next).
          // Which zero a bound keeps does not matter: zero bounds are
          // written as -0.0 and +0.0 below. MINPD and MAXPD keep the
          // bound for NaN.
          const uint8_t* const from = src + first * static_cast<int64_t>(sizeof(double));
          std::memcpy(dst, from, nvals * sizeof(double));
          const double inf = std::numeric_limits<double>::infinity();
          __m128d l0 = _mm_set1_pd(inf), l1 = l0, h0 = _mm_set1_pd(-inf), h1 = h0;
          __m128d seen = _mm_setzero_pd();  // lanes that met a number
          size_t k = 0;
          for (; k + 4 <= nvals; k += 4) {
            const __m128d a = _mm_loadu_pd(reinterpret_cast<const double*>(from + k * 8));
            const __m128d b = _mm_loadu_pd(reinterpret_cast<const double*>(from + k * 8 + 16));
            l0 = _mm_min_pd(a, l0), h0 = _mm_max_pd(a, h0);
            l1 = _mm_min_pd(b, l1), h1 = _mm_max_pd(b, h1);
            seen = _mm_or_pd(seen, _mm_or_pd(_mm_cmpord_pd(a, a), _mm_cmpord_pd(b, b)));
          }
          double lv[2], hv[2];
          _mm_storeu_pd(lv, _mm_min_pd(l0, l1));
          _mm_storeu_pd(hv, _mm_max_pd(h0, h1));
          bool any = _mm_movemask_pd(seen) != 0;
          double l = lv[0] < lv[1] ? lv[0] : lv[1], u = hv[0] > hv[1] ? hv[0] : hv[1];
          for (; k < nvals; ++k) {
            double v;
            std::memcpy(&v, from + k * 8, 8);
            if (std::isnan(v)) continue;
            any = true;
            l = v < l ? v : l;
            u = v > u ? v : u;
          }
          if (any) {
            lo = h ? (l < lo ? l : lo) : l;
            hi = h ? (u > hi ? u : hi) : u;
            h = true;
          }
          have = h, dmin = lo, dmax = hi;
          return;
        }
      }
#endif
      for (size_t k = 0; k < nvals; ++k) {
        S v;
        std::memcpy(&v, src + (rows_of ? rows_of[k] : first + static_cast<int64_t>(k)) * static_cast<int64_t>(sizeof(S)),
                    sizeof(S));
        std::memcpy(dst + k * sizeof(S), &v, sizeof(S));
        if (std::isnan(v)) continue;
        const double d = v;
        if (!h) {
          lo = hi = d;
          h = true;
        }
        // As std::min and std::max: of equal values the kept one stays.
        lo = d < lo ? d : lo;
        hi = hi < d ? d : hi;
      }
      have = h, dmin = lo, dmax = hi;
    };
    auto ints = [&]<class S, class Stored>() {
      bool h = have;
      int64_t lo = imin, hi = imax;
      uint64_t ulo = umin, uhi = umax;
      const uint8_t* const src = leaf.buffers[1].data() + leaf.offset * static_cast<int64_t>(sizeof(S));
      if constexpr (std::is_same_v<S, Stored> && std::is_signed_v<S>) {
        if (!rows_of && nvals > 0 && !is_unsigned) {
          // Dense signed values stored as they are: one copy, then the
          // bounds without a branch per value.
          const uint8_t* const from = src + first * static_cast<int64_t>(sizeof(S));
          std::memcpy(dst, from, nvals * sizeof(S));
          S l, u;
          std::memcpy(&l, from, sizeof(S));
          u = l;
          for (size_t k = 1; k < nvals; ++k) {
            S v;
            std::memcpy(&v, from + k * sizeof(S), sizeof(S));
            l = v < l ? v : l;
            u = v > u ? v : u;
          }
          lo = h ? std::min<int64_t>(lo, l) : l;
          hi = h ? std::max<int64_t>(hi, u) : u;
          have = true, imin = lo, imax = hi;
          return;
        }
      }
      for (size_t k = 0; k < nvals; ++k) {
        S raw_value;
        std::memcpy(&raw_value,
                    src + (rows_of ? rows_of[k] : first + static_cast<int64_t>(k)) * static_cast<int64_t>(sizeof(S)),
                    sizeof(S));
        const int64_t v = raw_value;
        const Stored st = static_cast<Stored>(v);
        std::memcpy(dst + k * sizeof(Stored), &st, sizeof(Stored));
        if (is_unsigned) {
          const uint64_t u = static_cast<uint64_t>(v);
          if (!h) ulo = uhi = u, h = true;
          ulo = std::min(ulo, u);
          uhi = std::max(uhi, u);
        } else {
          if (!h) lo = hi = v, h = true;
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      }
      have = h, imin = lo, imax = hi, umin = ulo, umax = uhi;
    };
    if (spec.physical == PhysicalType::Double) {
      reals.template operator()<double>();
    } else if (spec.physical == PhysicalType::Float) {
      reals.template operator()<float>();
    } else if (width == 4) {
      switch (spec.arrow_type) {
        case TypeId::Int8: ints.template operator()<int8_t, int32_t>(); break;
        case TypeId::Int16: ints.template operator()<int16_t, int32_t>(); break;
        case TypeId::UInt8: ints.template operator()<uint8_t, int32_t>(); break;
        case TypeId::UInt16: ints.template operator()<uint16_t, int32_t>(); break;
        case TypeId::UInt32: ints.template operator()<uint32_t, int32_t>(); break;
        case TypeId::Int32: case TypeId::Date32: ints.template operator()<int32_t, int32_t>(); break;
        default: ints.template operator()<int64_t, int32_t>(); break;
      }
    } else {
      switch (spec.arrow_type) {
        case TypeId::Int8: ints.template operator()<int8_t, int64_t>(); break;
        case TypeId::Int16: ints.template operator()<int16_t, int64_t>(); break;
        case TypeId::UInt8: ints.template operator()<uint8_t, int64_t>(); break;
        case TypeId::UInt16: ints.template operator()<uint16_t, int64_t>(); break;
        case TypeId::UInt32: ints.template operator()<uint32_t, int64_t>(); break;
        case TypeId::Int32: case TypeId::Date32: ints.template operator()<int32_t, int64_t>(); break;
        default: ints.template operator()<int64_t, int64_t>(); break;
      }
    }
  };
  // Numbers that repeat (codes, dates, coordinates on a grid) take a
  // dictionary as texts do, when the dictionary page and the indices come
  // to fewer bytes than the values.
  // Every byte is written by write_numbers: not cleared first.
  std::unique_ptr<uint8_t[]> plain;
  const bool numeric = spec.physical == PhysicalType::Int32 || spec.physical == PhysicalType::Int64 ||
                       spec.physical == PhysicalType::Float || spec.physical == PhysicalType::Double;
  if (numeric) {
    const size_t w = static_cast<size_t>(width);
    plain = std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(1, count * w));
    write_numbers(plain.get(), 0, count);
    if (count > 1) {
      index_of.reserve(count);
      const auto decide = [&](const std::vector<uint64_t>& values) -> Result<void> {
        const size_t distinct = values.size();
        const int iw = std::max(1, bit_width_of(distinct - 1));
        if (index_of.size() == count && distinct * w + (count * static_cast<size_t>(iw) + 7) / 8 < count * w) {
          std::vector<uint8_t> page(distinct * w);
          for (size_t d = 0; d < distinct; ++d) std::memcpy(page.data() + d * w, &values[d], w);
          KX_RETURN_IF_ERROR(append_dictionary_page(page, static_cast<int32_t>(distinct), options_.codec, enc.bytes,
                                                    enc.uncompressed));
          enc.dictionary_bytes = enc.bytes.size();
          index_width = iw;
        } else {
          index_of.clear();
        }
        return {};
      };
      // Signed integers within a span of about the values' count (codes,
      // dates) are looked up by value, others hashed.
      const bool ints = (spec.physical == PhysicalType::Int32 || spec.physical == PhysicalType::Int64) && have &&
                        !is_unsigned;
      const uint64_t span = static_cast<uint64_t>(imax) - static_cast<uint64_t>(imin);
      if (ints && span < 2 * static_cast<uint64_t>(count) && span < (uint64_t{1} << 22)) {
        RangeIds ids(imin, imax, w);
        if (w == 4) dictionary_ids<4>(ids, plain.get(), count, index_of);
        else dictionary_ids<8>(ids, plain.get(), count, index_of);
        KX_RETURN_IF_ERROR(decide(ids.values()));
      } else {
        BitsIds ids;
        if (w == 4) dictionary_ids<4>(ids, plain.get(), count, index_of);
        else dictionary_ids<8>(ids, plain.get(), count, index_of);
        KX_RETURN_IF_ERROR(decide(ids.values()));
      }
    }
  }
  // The pages' row ranges first, found by value bytes; then each page's
  // levels and values, compressed.
  struct PageSpan {
    int64_t row = 0, end = 0;  // rows of the page
    size_t next = 0;           // its first value, an index into `present`
    size_t nvals = 0;          // its values
    size_t bytes = 0;          // its plain value bytes
  };
  std::vector<PageSpan> spans;
  {
    size_t next = 0;
    int64_t row = 0;
    while (row < rows || (rows == 0 && row == 0)) {
      PageSpan sp{row, row, next, 0, 0};
      if (dense && spec.physical != PhysicalType::ByteArray) {
        // Every row a value of one width: as many as reach the page size.
        const size_t w = spec.physical == PhysicalType::Boolean ? 1 : static_cast<size_t>(width);
        const size_t take = std::max<size_t>(1, (options_.page_bytes + w - 1) / w);
        sp.nvals = std::min(take, static_cast<size_t>(rows - row));
        sp.end = row + static_cast<int64_t>(sp.nvals);
        sp.bytes = sp.nvals * w;
      } else {
        while (sp.end < rows && (sp.bytes < options_.page_bytes || sp.end == row)) {
          if (next + sp.nvals < count && row_of(next + sp.nvals) == sp.end) {
            if (spec.physical == PhysicalType::ByteArray) sp.bytes += 4 + value_at(sp.end).size();
            else sp.bytes += spec.physical == PhysicalType::Boolean ? 1 : static_cast<size_t>(width);
            ++sp.nvals;
          }
          ++sp.end;
        }
      }
      spans.push_back(sp);
      next += sp.nvals;
      row = sp.end;
      if (rows == 0) break;
    }
  }
  // One page appended to `out`; `page` is room to build it in.
  const auto build_page = [&](const PageSpan& sp, PageBytes& page) -> Result<void> {
    page.clear();
    const size_t next = sp.next, nvals = sp.nvals;
    const int32_t page_rows = static_cast<int32_t>(sp.end - sp.row);
    if (max_def > 0 && dense)
      append_uniform_levels(static_cast<size_t>(page_rows), static_cast<uint32_t>(max_def), bw, page);
    else if (max_def > 0)
      append_levels_to(std::span(def).subspan(static_cast<size_t>(sp.row), static_cast<size_t>(page_rows)), bw, page);
    const size_t vstart = page.size();
    if (spec.physical == PhysicalType::Boolean) {
      page.resize(vstart + (nvals + 7) / 8, 0);
      for (size_t k = 0; k < nvals; ++k) {
        const bool v = arrow::bit(leaf.buffers[1].data(), leaf.offset + row_of(next + k));
        if (v) page[vstart + k / 8] |= static_cast<uint8_t>(1u << (k % 8));
        const int64_t iv = v;
        if (!have) imin = imax = iv, have = true;
        imin = std::min(imin, iv);
        imax = std::max(imax, iv);
      }
    } else if (index_width > 0) {
      page.push_back(static_cast<uint8_t>(index_width));
      encode_rle_to(std::span(index_of).subspan(next, nvals), index_width, page);
    } else if (spec.physical == PhysicalType::ByteArray) {
      // PLAIN: each value's 4-byte length, then its bytes; `bytes` is their sum.
      page.resize(vstart + sp.bytes);
      uint8_t* at = page.data() + vstart;
      for (size_t k = 0; k < nvals; ++k) {
        const std::string_view v = value_at(row_of(next + k));
        if (v.size() > std::numeric_limits<uint32_t>::max())
          return kxbase::Err(Error::invalid_data("Parquet: value too long"));
        const uint32_t len = static_cast<uint32_t>(v.size());
        std::memcpy(at, &len, 4);
        if (len) std::memcpy(at + 4, v.data(), len);
        at += 4 + len;
      }
    } else if (spec.physical == PhysicalType::FixedLenByteArray) {
      for (size_t k = 0; k < nvals; ++k) {
        const std::string_view b = leaf.bytes(row_of(next + k));
        kxbase::append_copy(page, reinterpret_cast<const uint8_t*>(b.data()), b.size());
      }
    } else {
      kxbase::append_copy(page, plain.get() + next * static_cast<size_t>(width), nvals * static_cast<size_t>(width));
    }
    return {};
  };
  const Encoding values_encoding = index_width > 0 ? Encoding::RleDictionary : Encoding::Plain;
  size_t value_bytes = 0;
  for (const PageSpan& sp : spans) value_bytes += sp.bytes;
  // A chunk of many pages (the geometry of a row group of polygons, tens of
  // MB) has its pages built and compressed on the pool, each into bytes of
  // its own kept in order; booleans note their statistics page by page and
  // stay in one task. The bytes are the same either way.
  if (spans.size() >= 4 && value_bytes >= kParallelPageBytes && spec.physical != PhysicalType::Boolean) {
    // Each page is compressed straight into a buffer of the writer's, taken
    // back once written: a wave of row groups then reuses the memory of the
    // one before instead of faulting in fresh pages, and the body is not
    // copied behind its header.
    struct Piece {
      Encoded::Part header, body;
      int64_t uncompressed = 0;
    };
    auto pieces = par::try_map(spans.size(), [&](size_t k) -> Result<Piece> {
      thread_local PageBytes room;
      KX_RETURN_IF_ERROR(build_page(spans[k], room));
      Piece piece;
      piece.body.bytes = buffers_->take();
      Buffer& out = piece.body.bytes;
      if (options_.codec == Codec::Snappy) {
        out.reserve(snappy::MaxCompressedLength(room.size()));
        size_t n = 0;
        snappy::RawCompress(reinterpret_cast<const char*>(room.data()), room.size(), reinterpret_cast<char*>(out.data.get()),
                            &n);
        piece.body.used = n;
      } else {
        thread_local std::vector<uint8_t> scratch;
        KX_ASSIGN_OR_RETURN(std::span<const uint8_t> packed, compress_into(options_.codec, room, scratch));
        out.reserve(packed.size());
        if (!packed.empty()) std::memcpy(out.data.get(), packed.data(), packed.size());
        piece.body.used = packed.size();
        if (scratch.capacity() > (8u << 20)) std::vector<uint8_t>().swap(scratch);
      }
      const std::span<const uint8_t> body(out.data.get(), piece.body.used);
      if (room.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ||
          body.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return kxbase::Err(Error::invalid_data("Parquet: page too large"));
      // The header append_data_page writes.
      PageHeader h;
      h.type = PageType::Data;
      h.uncompressed_size = static_cast<int32_t>(room.size());
      h.compressed_size = static_cast<int32_t>(body.size());
      h.num_values = static_cast<int32_t>(spans[k].end - spans[k].row);
      h.encoding = values_encoding;
      std::vector<uint8_t> header;
      serialize_page_header(h, header);
      piece.header.bytes.reserve(header.size());
      std::memcpy(piece.header.bytes.data.get(), header.data(), header.size());
      piece.header.used = header.size();
      piece.uncompressed = static_cast<int64_t>(piece.header.used + room.size());
      if (room.capacity() > (8u << 20)) PageBytes().swap(room);
      return piece;
    });
    if (!pieces.ok()) return kxbase::Err(std::move(pieces).error());
    for (Piece& piece : pieces.value()) {
      enc.uncompressed += piece.uncompressed;
      enc.more.push_back(std::move(piece.header));
      enc.more.push_back(std::move(piece.body));
    }
  } else {
    // Room for the pages at once: grown page by page, a chunk of tens of MB
    // was copied and faulted in anew at every doubling. Values that compress
    // leave the rest untouched; Snappy adds little to those that do not.
    if (index_width == 0 && value_bytes > (1u << 20))
      enc.bytes.reserve(enc.bytes.size() + value_bytes + value_bytes / 128 + (64u << 10));
    PageBytes page;
    for (const PageSpan& sp : spans) {
      KX_RETURN_IF_ERROR(build_page(sp, page));
      KX_RETURN_IF_ERROR(append_data_page(page, static_cast<int32_t>(sp.end - sp.row), options_.codec, enc.bytes,
                                          enc.uncompressed, values_encoding));
    }
  }
  (void)fixed;
  if (have) {
    switch (spec.physical) {
      case PhysicalType::Double:
        // Zero bounds are written as -0.0 (min) and +0.0 (max).
        enc.stats.min = raw(dmin == 0 ? -0.0 : dmin);
        enc.stats.max = raw(dmax == 0 ? 0.0 : dmax);
        break;
      case PhysicalType::Float:
        enc.stats.min = raw(static_cast<float>(dmin == 0 ? -0.0 : dmin));
        enc.stats.max = raw(static_cast<float>(dmax == 0 ? 0.0 : dmax));
        break;
      case PhysicalType::Boolean:
        enc.stats.min = std::string(1, static_cast<char>(imin));
        enc.stats.max = std::string(1, static_cast<char>(imax));
        break;
      case PhysicalType::Int32:
        enc.stats.min = is_unsigned ? raw(static_cast<uint32_t>(umin)) : raw(static_cast<int32_t>(imin));
        enc.stats.max = is_unsigned ? raw(static_cast<uint32_t>(umax)) : raw(static_cast<int32_t>(imax));
        break;
      case PhysicalType::Int64:
        enc.stats.min = is_unsigned ? raw(umin) : raw(imin);
        enc.stats.max = is_unsigned ? raw(umax) : raw(imax);
        break;
      default: break;
    }
  }
  return enc;
}

Result<void> FileWriter::write_row_group(const arrow::RecordBatch& batch) {
  return write_row_groups(std::span(&batch, 1));
}

Result<void> FileWriter::write_row_groups(std::span<const arrow::RecordBatch> batches) {
  for (const arrow::RecordBatch& b : batches)
    if (b.length > 0 && b.columns.size() != schema_->fields.size())
      return kxbase::Err(Error::invalid_argument("Parquet: batch does not match the schema"));
  // Every (row group, column) chunk on the pool at once; appended in order,
  // so the bytes do not depend on the thread count.
  const size_t nl = leaves_.size();
  kxbase::ThreadPool& pool = options_.pool ? *options_.pool : kxbase::global_pool();
  // A leaf whose arrays along its path are those of an earlier leaf (a box
  // of points: its max children are its min children) has its bytes: it is
  // encoded once. The bytes are the same either way.
  std::vector<size_t> same_as(batches.size() * nl);
  for (size_t bi = 0; bi < batches.size(); ++bi) {
    std::vector<std::vector<arrow::Array>> chains(nl);
    for (size_t li = 0; li < nl; ++li) {
      const size_t k = bi * nl + li;
      same_as[k] = k;
      if (batches[bi].length == 0) continue;
      chains[li] = leaf_chain(leaves_[li], batches[bi]);
      for (size_t lj = 0; lj < li && same_as[k] == k; ++lj) {
        const LeafSpec &a = leaves_[lj], &b = leaves_[li];
        if (a.physical != b.physical || a.arrow_type != b.arrow_type || a.type_length != b.type_length ||
            a.nullable != b.nullable || chains[lj].size() != chains[li].size())
          continue;
        bool same = true;
        for (size_t d = 0; d < chains[li].size() && same; ++d) {
          // The levels above the leaf share their validity or have none.
          const bool leaf = d + 1 == chains[li].size();
          same = leaf ? same_array(*chains[lj][d], *chains[li][d])
                      : chains[lj][d]->length == chains[li][d]->length &&
                            chains[lj][d]->offset == chains[li][d]->offset &&
                            chains[lj][d]->null_count == chains[li][d]->null_count &&
                            (chains[lj][d]->null_count == 0 ||
                             (!chains[lj][d]->buffers.empty() && !chains[li][d]->buffers.empty() &&
                              chains[lj][d]->buffers[0].data() == chains[li][d]->buffers[0].data()));
        }
        if (same) same_as[k] = bi * nl + lj;
      }
    }
  }
  auto encoded = par::try_map(pool, batches.size() * nl, [&](size_t k) -> Result<Encoded> {
    const arrow::RecordBatch& b = batches[k / nl];
    if (b.length == 0 || same_as[k] != k) return Encoded{};
    return encode(leaves_[k % nl], b);
  });
  if (!encoded.ok()) return kxbase::Err(std::move(encoded).error());
  for (size_t k = 0; k < same_as.size(); ++k)
    if (same_as[k] != k) encoded.value()[k] = encoded.value()[same_as[k]];
  if (options_.sink) {
    // The magic number first, once.
    if (!out_.empty()) KX_RETURN_IF_ERROR(options_.sink(out_));
    out_.clear();
  } else {
    size_t total = out_.size();
    for (const Encoded& e : encoded.value()) total += e.size();
    // Geometrically: a file written a few row groups at a time is not
    // copied whole at every call; with room for a footer of about a 64th
    // of the pages, finish() need not copy it once more either.
    if (total > out_.capacity()) out_.reserve(std::max(total + total / 64 + 4096, out_.capacity() * 2));
  }
  for (size_t bi = 0; bi < batches.size(); ++bi) {
    if (batches[bi].length == 0) continue;
    KX_RETURN_IF_ERROR(append_row_group(batches[bi].length, std::span(encoded.value()).subspan(bi * nl, nl)));
  }
  return {};
}

Result<void> FileWriter::put(std::span<const uint8_t> bytes) {
  written_ += bytes.size();
  if (options_.sink) return options_.sink(bytes);
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return {};
}

Result<void> FileWriter::append_row_group(int64_t rows, std::span<Encoded> encoded) {
  RowGroup g;
  g.num_rows = rows;
  for (size_t li = 0; li < leaves_.size(); ++li) {
    Encoded& e = encoded[li];
    ColumnMetaData c;
    c.type = leaves_[li].physical;
    c.encodings = {Encoding::Plain, Encoding::Rle};
    c.path = leaves_[li].names;
    c.codec = options_.codec;
    c.num_values = e.num_values;
    c.total_uncompressed_size = e.uncompressed;
    c.total_compressed_size = static_cast<int64_t>(e.size());
    c.data_page_offset = static_cast<int64_t>(written_ + e.dictionary_bytes);
    if (e.dictionary_bytes > 0) {
      c.dictionary_page_offset = static_cast<int64_t>(written_);
      c.encodings.push_back(Encoding::RleDictionary);
    }
    c.statistics = std::move(e.stats);
    g.total_byte_size += e.uncompressed;
    KX_RETURN_IF_ERROR(put(e.bytes));
    std::vector<uint8_t>().swap(e.bytes);  // handed on: let it go now
    for (auto& m : e.more) {
      KX_RETURN_IF_ERROR(put(std::span<const uint8_t>(m.bytes.data.get(), m.used)));
      buffers_->give(std::move(m.bytes));
    }
    g.columns.push_back(std::move(c));
  }
  meta_.num_rows += rows;
  meta_.row_groups.push_back(std::move(g));
  return {};
}

Result<std::vector<uint8_t>> FileWriter::finish() {
  std::vector<uint8_t> footer = serialize_file_metadata(meta_);
  const uint32_t len = static_cast<uint32_t>(footer.size());
  uint8_t tail[8] = {0, 0, 0, 0, 'P', 'A', 'R', '1'};
  std::memcpy(tail, &len, 4);
  footer.insert(footer.end(), tail, tail + 8);
  if (options_.sink) {
    // A file without row groups has its magic number still here.
    if (!out_.empty()) KX_RETURN_IF_ERROR(options_.sink(out_));
    out_.clear();
    KX_RETURN_IF_ERROR(put(footer));
    return std::vector<uint8_t>();
  }
  KX_RETURN_IF_ERROR(put(footer));
  return std::move(out_);
}

Result<std::vector<uint8_t>> write_table(const arrow::ArrowTable& table,
                                         std::vector<std::pair<std::string, std::string>> key_value,
                                         WriteOptions options) {
  KX_ASSIGN_OR_RETURN(FileWriter w, FileWriter::make(table.schema, std::move(key_value), options));
  KX_RETURN_IF_ERROR(w.write_row_groups(table.batches));
  return w.finish();
}

}  // namespace gorvex::parquet
