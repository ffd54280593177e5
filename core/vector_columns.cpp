#include "core/vector_columns.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <optional>

#include <sys/mman.h>
#include <unistd.h>

#include "base/dates.h"
#include "base/huge_pages.h"
#include "base/thread_pool.h"
#include "core/error.h"
#include "core/vector.h"
#include "vector_lib/geometry.h"

namespace gorvex::vector {

using kxvector::FieldValue;
using kxvector::FieldValueKind;

void ValueColumn::append(const FieldValue& v) {
  const size_t row = kinds.size();
  kinds.push_back(static_cast<uint8_t>(v.kind()));
  std::optional<int64_t> number;
  bool has_bytes = true;
  switch (v.kind()) {
    case FieldValueKind::Integer: number = *v.if_integer(); has_bytes = false; break;
    case FieldValueKind::Float: number = std::bit_cast<int64_t>(*v.if_float()); has_bytes = false; break;
    case FieldValueKind::Boolean: number = *v.if_boolean() ? 1 : 0; has_bytes = false; break;
    case FieldValueKind::Text: bytes += *v.if_text(); break;
    case FieldValueKind::Date: bytes += v.if_date()->text; break;
    case FieldValueKind::DateTime: bytes += v.if_date_time()->text; break;
    case FieldValueKind::Blob: bytes.append(reinterpret_cast<const char*>(v.if_blob()->data()), v.if_blob()->size()); break;
    case FieldValueKind::Null: has_bytes = false; break;
  }
  // Slots appear with the first row that needs them; the rows before get
  // zero (no number) and 0 (no bytes: there were none yet).
  if (number || !numbers.empty()) {
    numbers.resize(row, 0);
    numbers.push_back(number.value_or(0));
  }
  if (has_bytes || !ends.empty()) {
    ends.resize(row, 0);
    ends.push_back(bytes.size());
  }
}

void ValueColumn::append_null() {
  kinds.push_back(static_cast<uint8_t>(FieldValueKind::Null));
  // Once a slot exists every row has one (see append).
  if (!numbers.empty()) numbers.push_back(0);
  if (!ends.empty()) ends.push_back(bytes.size());
}

void ValueColumn::append_number(FieldValueKind kind, int64_t number) {
  const size_t row = kinds.size();
  kinds.push_back(static_cast<uint8_t>(kind));
  numbers.resize(row, 0);
  numbers.push_back(number);
  if (!ends.empty()) ends.push_back(bytes.size());
}

void ValueColumn::append_bytes(FieldValueKind kind, std::string_view b) {
  const size_t row = kinds.size();
  kinds.push_back(static_cast<uint8_t>(kind));
  bytes += b;
  if (!numbers.empty()) numbers.push_back(0);
  ends.resize(row, 0);
  ends.push_back(bytes.size());
}

namespace {

// format_datetime's text of `ms` for a day of the plain years (0 to 9999),
// written at `out` (24 bytes of room); its length, or 0 outside them.
size_t write_datetime(int64_t ms, bool zoned, char* out) {
  constexpr int64_t kDay = 86'400'000;
  const int64_t day = ms >= 0 ? ms / kDay : -((-ms + kDay - 1) / kDay);
  if (day < kxbase::dates::kFirstPlainDay || day > kxbase::dates::kLastPlainDay) return 0;
  kxbase::dates::write_plain_date(day, out);
  const int64_t rem = ms - day * kDay, s = rem / 1000, milli = rem % 1000;
  const auto two = [](char* at, int64_t v) {
    at[0] = static_cast<char>('0' + v / 10);
    at[1] = static_cast<char>('0' + v % 10);
  };
  out[10] = 'T';
  two(out + 11, s / 3600);
  out[13] = ':';
  two(out + 14, s / 60 % 60);
  out[16] = ':';
  two(out + 17, s % 60);
  size_t n = 19;
  if (milli != 0) {
    out[19] = '.';
    out[20] = static_cast<char>('0' + milli / 100);
    two(out + 21, milli % 100);
    n = 23;
  }
  if (zoned) out[n++] = 'Z';
  return n;
}

// The text of a row of a column whose texts are not held (a Date or
// DateTime value).
std::string made_text(const ValueColumn& c, size_t row) {
  char b[24];
  if (c.texts == ValueColumn::Texts::FromDays) {
    kxbase::dates::write_plain_date(c.days[row], b);
    return std::string(b, 10);
  }
  return std::string(b, write_datetime(c.ms[row], c.texts == ValueColumn::Texts::FromMsZoned, b));
}

}  // namespace

FieldValue ValueColumn::get(size_t row) const {
  if (!texts_held()) {
    switch (kind(row)) {
      case FieldValueKind::Date: return FieldValue::date(made_text(*this, row));
      case FieldValueKind::DateTime: return FieldValue::date_time(made_text(*this, row));
      default: break;
    }
  }
  switch (kind(row)) {
    case FieldValueKind::Integer: return FieldValue::integer(numbers[row]);
    case FieldValueKind::Float: return FieldValue::real(std::bit_cast<double>(numbers[row]));
    case FieldValueKind::Boolean: return FieldValue::boolean(numbers[row] != 0);
    case FieldValueKind::Text: return FieldValue::text(std::string(text(row)));
    case FieldValueKind::Date: return FieldValue::date(std::string(text(row)));
    case FieldValueKind::DateTime: return FieldValue::date_time(std::string(text(row)));
    case FieldValueKind::Blob: {
      const std::string_view t = text(row);
      return FieldValue::blob(kxvector::Blob(t.begin(), t.end()));
    }
    case FieldValueKind::Null: break;
  }
  return FieldValue::null();
}

void LayerColumns::append_row(uint64_t fid, const std::vector<FieldValue>& row, const std::vector<uint8_t>* geometry) {
  fids.push_back(fid);
  if (values.size() < row.size()) values.resize(row.size());
  for (size_t k = 0; k < row.size(); ++k) values[k].append(row[k]);
  has_geometry.push_back(geometry != nullptr);
  if (geometry) wkb.insert(wkb.end(), geometry->begin(), geometry->end());
  wkb_ends.push_back(wkb.size());
}

namespace {

template <class T>
void concat(std::vector<T>& out, std::vector<LayerColumns>& parts, std::vector<T>& (*of)(LayerColumns&)) {
  // A single part into nothing: its buffer is taken, not copied.
  if (out.empty() && parts.size() == 1) {
    out = std::move(of(parts[0]));
    return;
  }
  size_t total = out.size();
  for (auto& p : parts) total += of(p).size();
  reserve_large(out, total);
  for (auto& p : parts) {
    std::vector<T>& v = of(p);
    out.insert(out.end(), v.begin(), v.end());
    std::vector<T>().swap(v);
  }
}

// Appends the running ends of each part, shifted by the bytes before it.
void concat_ends(std::vector<uint64_t>& out, uint64_t base, std::vector<LayerColumns>& parts,
                 std::vector<uint64_t>& (*ends)(LayerColumns&), size_t (*bytes)(LayerColumns&)) {
  if (out.empty() && base == 0 && parts.size() == 1) {
    out = std::move(ends(parts[0]));
    return;
  }
  size_t total = out.size();
  for (auto& p : parts) total += ends(p).size();
  reserve_large(out, total);
  for (auto& p : parts) {
    std::vector<uint64_t>& v = ends(p);
    for (uint64_t e : v) out.push_back(base + e);
    base += bytes(p);
    std::vector<uint64_t>().swap(v);
  }
}

}  // namespace

void LayerColumns::append_parts(std::vector<LayerColumns>& parts) {
  size_t width = values.size();
  for (auto& p : parts) width = std::max(width, p.values.size());
  values.resize(width);
  for (auto& p : parts) p.values.resize(width);
  // One task per column; each frees its part of the inputs as it goes.
  kxbase::global_pool().parallel_for(width + 3, [&](size_t task) {
    if (task == 0) {
      concat<uint64_t>(fids, parts, [](LayerColumns& p) -> std::vector<uint64_t>& { return p.fids; });
    } else if (task == 1) {
      concat<uint8_t>(has_geometry, parts, [](LayerColumns& p) -> std::vector<uint8_t>& { return p.has_geometry; });
    } else if (task == 2) {
      concat_ends(
          wkb_ends, wkb.size(), parts, [](LayerColumns& p) -> std::vector<uint64_t>& { return p.wkb_ends; },
          [](LayerColumns& p) { return p.wkb.size(); });
      concat<uint8_t>(wkb, parts, [](LayerColumns& p) -> std::vector<uint8_t>& { return p.wkb; });
    } else {
      const size_t k = task - 3;
      ValueColumn& out = values[k];
      if (out.kinds.empty() && out.bytes.empty() && parts.size() == 1) {
        out = std::move(parts[0].values[k]);
        parts[0].values[k] = ValueColumn();
        return;
      }
      size_t rows = out.kinds.size(), bytes = out.bytes.size();
      bool numbers = !out.numbers.empty(), ends = !out.ends.empty();
      for (auto& p : parts) {
        const ValueColumn& in = p.values[k];
        rows += in.kinds.size(), bytes += in.bytes.size();
        numbers = numbers || !in.numbers.empty();
        ends = ends || !in.ends.empty();
      }
      // Slots for every row once any part needs them.
      if (numbers) out.numbers.resize(out.kinds.size(), 0);
      if (ends) out.ends.resize(out.kinds.size(), out.bytes.size());
      reserve_large(out.kinds, rows);
      if (numbers) reserve_large(out.numbers, rows);
      if (ends) reserve_large(out.ends, rows);
      reserve_large(out.bytes, bytes);
      for (auto& p : parts) {
        ValueColumn& in = p.values[k];
        const uint64_t base = out.bytes.size();
        if (numbers) {
          if (in.numbers.empty()) out.numbers.resize(out.numbers.size() + in.kinds.size(), 0);
          else out.numbers.insert(out.numbers.end(), in.numbers.begin(), in.numbers.end());
        }
        if (ends) {
          if (in.ends.empty()) out.ends.resize(out.ends.size() + in.kinds.size(), base);
          else for (uint64_t e : in.ends) out.ends.push_back(base + e);
        }
        out.kinds.insert(out.kinds.end(), in.kinds.begin(), in.kinds.end());
        out.bytes += in.bytes;
        in = ValueColumn();
      }
    }
  });
  parts.clear();
}

namespace {

constexpr size_t kTextRun = 65536;

// Whether every row of the column is a null without bytes or a value of
// `want` whose text `made(row, text, buffer)` writes again (its length, or
// 0 for none), on the pool.
template <class Made>
bool texts_remade(const ValueColumn& c, FieldValueKind want, const Made& made) {
  const size_t n = c.size();
  std::atomic<bool> ok = true;
  kxbase::global_pool().parallel_for((n + kTextRun - 1) / kTextRun, [&](size_t r) {
    char b[24];
    for (size_t i = r * kTextRun; i < std::min(n, (r + 1) * kTextRun) && ok.load(std::memory_order_relaxed); ++i) {
      const FieldValueKind k = c.kind(i);
      const std::string_view t = c.text(i);
      const bool same = k == FieldValueKind::Null
                            ? t.empty()
                            : k == want && t.size() <= sizeof b && made(i, t, b) == t.size() &&
                                  std::memcmp(b, t.data(), t.size()) == 0;
      if (!same) ok = false;
    }
  });
  return ok;
}

// Frees a column's texts and their ends, their pages handed back first.
void free_texts(ValueColumn& c) {
  drop_pages(c.bytes.data(), c.bytes.size());
  drop_pages(c.ends.data(), c.ends.size() * sizeof(uint64_t));
  std::string().swap(c.bytes);
  std::vector<uint64_t>().swap(c.ends);
}

void drop_dates(ValueColumn& c) {
  if (!c.has_days()) return;
  const bool same = texts_remade(c, FieldValueKind::Date, [&](size_t i, std::string_view, char* b) -> size_t {
    const int32_t d = c.days[i];
    if (d < kxbase::dates::kFirstPlainDay || d > kxbase::dates::kLastPlainDay) return 0;
    kxbase::dates::write_plain_date(d, b);
    return 10;
  });
  if (!same) return;
  free_texts(c);
  c.texts = ValueColumn::Texts::FromDays;
}

void drop_date_times(ValueColumn& c) {
  const size_t n = c.size();
  // One form per column: zoned ("Z") when its first value is.
  size_t first = 0;
  while (first < n && c.kind(first) != FieldValueKind::DateTime) ++first;
  if (first == n) return;
  const bool zoned = c.text(first).ends_with('Z');
  const bool same = texts_remade(c, FieldValueKind::DateTime, [&](size_t, std::string_view t, char* b) -> size_t {
    const auto ms = kxbase::dates::parse_datetime(t);
    return ms ? write_datetime(*ms, zoned, b) : 0;
  });
  if (!same) return;
  // The numbers are made run by run, and each run's texts and ends leave
  // the resident set as soon as it has been read (pages wholly inside the
  // run only: its neighbours read theirs). The texts are known to come back.
  // Each run's numbers go to a buffer of the run's own, and into the column
  // once every text is gone: made in the column itself, its pages would be
  // held beside all the texts at the start (80 MB at 10,000,000 rows).
  const size_t runs = (n + kTextRun - 1) / kTextRun;
  std::vector<uint64_t> begin(runs);
  for (size_t r = 0; r < runs; ++r) begin[r] = r == 0 ? 0 : c.ends[r * kTextRun - 1];
  std::vector<std::vector<int64_t>> parts(runs);
  kxbase::global_pool().parallel_for(runs, [&](size_t r) {
    const size_t lo = r * kTextRun, hi = std::min(n, lo + kTextRun);
    std::vector<int64_t>& part = parts[r];
    part.assign(hi - lo, 0);
    for (size_t i = lo; i < hi; ++i)
      if (c.kind(i) == FieldValueKind::DateTime) {
        const uint64_t from = i == lo ? begin[r] : c.ends[i - 1];
        part[i - lo] = *kxbase::dates::parse_datetime(std::string_view(c.bytes).substr(from, c.ends[i] - from));
      }
    drop_pages(c.bytes.data() + begin[r], c.ends[hi - 1] - begin[r]);
    drop_pages(c.ends.data() + lo, (hi - lo) * sizeof(uint64_t));
  });
  free_texts(c);
  c.ms.resize(n);
  kxbase::global_pool().parallel_for(runs, [&](size_t r) {
    std::copy(parts[r].begin(), parts[r].end(), c.ms.begin() + static_cast<ptrdiff_t>(r * kTextRun));
    drop_pages(parts[r].data(), parts[r].size() * sizeof(int64_t));
    std::vector<int64_t>().swap(parts[r]);
  });
  c.texts = zoned ? ValueColumn::Texts::FromMsZoned : ValueColumn::Texts::FromMs;
}

}  // namespace

void drop_date_texts(LayerColumns& columns, const kxvector::Schema& schema) {
  for (size_t k = 0; k < columns.values.size() && k < schema.size(); ++k) {
    ValueColumn& c = columns.values[k];
    if (!c.texts_held() || c.size() == 0 || c.ends.size() != c.size() || !c.numbers.empty()) continue;
    const kxvector::FieldType type = schema.field(k).field_type;
    if (type == kxvector::FieldType::Date) drop_dates(c);
    else if (type == kxvector::FieldType::DateTime) drop_date_times(c);
  }
}

bool texts_held(const LayerColumns& columns) {
  return std::all_of(columns.values.begin(), columns.values.end(), [](const ValueColumn& c) { return c.texts_held(); });
}

ValueColumn with_texts(const ValueColumn& c) {
  ValueColumn out;
  out.kinds = c.kinds;
  out.numbers = c.numbers;
  out.days = c.days;
  if (c.texts_held()) {
    out.ends = c.ends;
    out.bytes = c.bytes;
    out.ms = c.ms;
    return out;
  }
  const size_t n = c.size();
  out.ends.resize(n);
  out.bytes.reserve(n * (c.texts == ValueColumn::Texts::FromDays ? 10 : 20));
  for (size_t i = 0; i < n; ++i) {
    if (c.kind(i) != FieldValueKind::Null) out.bytes += made_text(c, i);
    out.ends[i] = out.bytes.size();
  }
  return out;
}

std::shared_ptr<const LayerColumns> with_texts(std::shared_ptr<const LayerColumns> columns) {
  if (!columns || texts_held(*columns)) return columns;
  auto out = std::make_shared<LayerColumns>(*columns);
  for (ValueColumn& c : out->values)
    if (!c.texts_held()) c = with_texts(c);
  return out;
}

bool wkb_exact(const kxvector::Geometry& g) {
  bool any_z = false, any_plain = false, any_m = false;
  // map_coords takes the geometry for editing; this walk only reads it.
  auto r = map_coords(const_cast<kxvector::Geometry&>(g), [&](kxvector::Coord& c) -> Result<void> {
    (c.z ? any_z : any_plain) = true;
    any_m = any_m || c.m.has_value();
    return {};
  });
  (void)r;
  // An empty geometry that states m (LINESTRING M EMPTY) keeps it only in the
  // WKB written with measures, as one whose coordinates carry m.
  if (!any_z && !any_plain && g.has_m()) any_m = true;
  return !any_m && !(any_z && any_plain);
}

void drop_pages(const void* data, size_t bytes) {
#if defined(__linux__)
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  // A buffer of a page or two may hold no whole page.
  if (bytes < 2 * page) return;
  const uintptr_t lo = reinterpret_cast<uintptr_t>(data);
  const uintptr_t begin = (lo + page - 1) / page * page, end = (lo + bytes) / page * page;
  // Private anonymous pages: the range reads as zeros afterwards, which the
  // allocator, writing only its own headers, does not mind.
  if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
#else
  (void)data;
  (void)bytes;
#endif
}

void prefault_room(const std::vector<std::pair<uint8_t*, size_t>>& buffers, size_t min_bytes) {
  constexpr size_t kPiece = size_t{4} << 20;
  std::vector<std::pair<uint8_t*, size_t>> large, pieces;
  for (const auto& [data, bytes] : buffers) {
    if (bytes < min_bytes) continue;
    large.emplace_back(data, bytes);
    for (size_t at = 0; at < bytes; at += kPiece) pieces.emplace_back(data + at, std::min(kPiece, bytes - at));
  }
  if (pieces.size() < 2) return;
  // On huge pages when the kernel has free 2 MiB blocks for all of them:
  // a fault (and a TLB entry) per 2 MiB rather than per 4 KiB.
  kxbase::advise_huge_pages_if_free(large);
  kxbase::global_pool().parallel_for(pieces.size(), [&](size_t k) {
    kxbase::prefault_for_write(pieces[k].first, pieces[k].second);
  });
}

kxvector::Layer materialise(const LayerColumns& columns) {
  kxvector::Layer layer = columns.header;
  const size_t n = columns.size();
  std::vector<kxvector::Feature> features(n);
  constexpr size_t kRun = 4096;
  kxbase::global_pool().parallel_for((n + kRun - 1) / kRun, [&](size_t run) {
    for (size_t i = run * kRun; i < std::min(n, (run + 1) * kRun); ++i) {
      kxvector::Feature& f = features[i];
      f.fid = columns.fids[i];
      f.attributes.reserve(columns.values.size());
      for (const ValueColumn& c : columns.values) f.attributes.push_back(c.get(i));
      // The WKB was written from a geometry that reads back the same.
      if (columns.has_geometry[i]) {
        auto g = kxvector::Geometry::from_wkb(columns.wkb_of(i));
        if (g.ok()) f.geometry = std::move(g).value();
      }
    }
  });
  layer.features = std::move(features);
  return layer;
}

}  // namespace gorvex::vector
