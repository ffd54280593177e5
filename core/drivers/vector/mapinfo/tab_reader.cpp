// Reading native and seamless tables: side files, the .dat records and their
// values, geometries through the .map and .id files.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "base/stack_room.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/drivers/vector/mapinfo/map_file.h"
#include "core/drivers/vector/mapinfo/tab.h"
#include "core/drivers/vector/mapinfo/text.h"
#include "core/drivers/common/set_replace.h"
#include "core/drivers/vector/text_common.h"
#include "core/par.h"

namespace gorvex::drivers::mapinfo::tab {

using kxvector::FieldType;
using kxvector::FieldValue;

namespace {

namespace fs = std::filesystem;

// Seamless tables may name seamless tables; this deep and no deeper.
constexpr int kMaxSeamlessDepth = 8;
constexpr size_t kRecordsPerTask = 2048;

template <class T>
T le(std::string_view b, size_t at = 0) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

FieldType field_type(Kind k) {
  switch (k) {
    case Kind::Char: return FieldType::Text;
    case Kind::Integer: case Kind::SmallInt: case Kind::LargeInt: return FieldType::Integer;
    case Kind::Float: case Kind::Decimal: return FieldType::Float;
    case Kind::Date: return FieldType::Date;
    case Kind::Time: return FieldType::Text;
    case Kind::DateTime: return FieldType::DateTime;
    case Kind::Logical: return FieldType::Boolean;
  }
  return FieldType::Text;
}

std::string date_text(std::string_view b) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(le<int16_t>(b)), unsigned(uint8_t(b[2])),
                unsigned(uint8_t(b[3])));
  return buf;
}

std::string time_text(uint64_t ms) {
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(ms / 3600000),
                        static_cast<unsigned long long>((ms / 60000) % 60),
                        static_cast<unsigned long long>((ms / 1000) % 60));
  if (ms % 1000 != 0) std::snprintf(buf + n, sizeof buf - n, ".%03llu", static_cast<unsigned long long>(ms % 1000));
  return buf;
}

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

std::string with_extension(const std::string& path, std::string_view ext) {
  fs::path p(path);
  p.replace_extension(std::string(ext));
  return p.string();
}

// Repeated column names would leave values under the wrong fields (the
// schema keeps a name once): later ones become name_2, name_3, ...
std::vector<std::string> unique_names(const std::vector<Column>& columns) {
  std::vector<std::string> out;
  std::set<std::string> taken;
  for (const Column& c : columns) taken.insert(c.name);
  std::set<std::string> used;
  for (const Column& c : columns) {
    std::string name = c.name;
    if (used.count(name)) {
      for (int k = 2;; ++k) {
        std::string candidate = c.name + "_" + std::to_string(k);
        if (!used.count(candidate) && !taken.count(candidate)) {
          name = std::move(candidate);
          break;
        }
      }
    }
    used.insert(name);
    out.push_back(std::move(name));
  }
  return out;
}

struct Context {
  int depth = 0;
  std::vector<std::string> reading;  // canonical paths of the tables being read
};

Result<kxvector::Layer> read_table(const std::string& path, Context& ctx);

// The files of the table at `path` as a replacement in progress (or cut
// off) makes them (set_replace.h).
drivers::common::SetView set_of(const std::string& path) {
  return drivers::common::SetView::of(fs::path(path).replace_extension().string());
}

// The member of an extension beside `path`, as the set makes it.
std::optional<std::string> member(const drivers::common::SetView& set, const std::string& path, std::string_view ext) {
  if (fs::path(path).replace_extension().string() == path) return sibling(path, ext);
  return set.sidecar(ext);
}

Result<kxvector::Layer> read_seamless(const std::string& path, std::string_view tab_bytes, Context& ctx) {
  const auto dat_path = member(set_of(path), path, "dat");
  if (!dat_path) return kxbase::Err(bad("no .dat file"));
  KX_ASSIGN_OR_RETURN(std::string dat, drivers::vector::read_file(*dat_path));
  KX_ASSIGN_OR_RETURN(kxvector::Layer index, parse(tab_bytes, dat, std::nullopt, std::nullopt, "index"));
  std::optional<size_t> field;
  for (size_t i = 0; i < index.schema.size(); ++i)
    if (ascii_lower(index.schema.field(i).name) == "table") {
      field = i;
      break;
    }
  if (!field) return kxbase::Err(bad("no Table column"));
  fs::path base = fs::path(path).parent_path();
  if (base.empty()) base = ".";
  std::optional<kxvector::Layer> out;
  uint64_t row = 0;
  for (const auto& f : index.features) {
    const uint64_t this_row = row++;
    const std::string* text = f.get(*field).if_text();
    if (!text) continue;
    std::string rel = *text;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    // Members are named relative to the index table and must stay in its
    // folder: an absolute name or one climbing out with ".." is refused.
    const fs::path rel_path = fs::path(rel).lexically_normal();
    if (rel_path.empty() || rel_path == ".")
      return kxbase::Err(bad("seamless member '" + *text + "' names no table"));
    if (rel_path.is_absolute() || *rel_path.begin() == "..")
      return kxbase::Err(bad("seamless member '" + *text + "' lies outside the table's folder"));
    std::string member = (base / rel_path).string();
    if (!exists(member)) member = with_extension(member, "tab");
    if (!kxbase::is_valid_utf8(member)) return kxbase::Err(bad("table path"));
    KX_ASSIGN_OR_RETURN(kxvector::Layer layer, read_table(member, ctx));
    if (!out) {
      out = layer;
      out->features.clear();
      out->name = drivers::vector::layer_name_from_path(path);
    }
    out->features.reserve(out->features.size() + layer.features.size());
    for (auto& feature : layer.features) {
      feature.fid = ((this_row + 1) << 32) | feature.fid;
      out->push(std::move(feature));
    }
  }
  if (!out) return kxbase::Err(bad("a seamless table without tables"));
  return std::move(*out);
}

Result<kxvector::Layer> read_table(const std::string& path, Context& ctx) {
  // The members are read while no writer of the folder is between two of
  // its renames: all of one version.
  KX_ASSIGN_OR_RETURN(kxbase::DatasetLock held, drivers::common::hold_set_for_reading(path));
  const drivers::common::SetView set = set_of(path);
  KX_ASSIGN_OR_RETURN(std::string tab_bytes, drivers::vector::read_file(set.file(path).value_or(path)));
  std::string folded = ascii_lower(utf8_lossy(tab_bytes));
  std::erase(folded, ' ');
  if (folded.find("\"\\isseamless\"=\"true\"") != std::string::npos) {
    std::error_code ec;
    const std::string canonical = fs::weakly_canonical(path, ec).string();
    if (std::find(ctx.reading.begin(), ctx.reading.end(), canonical) != ctx.reading.end())
      return kxbase::Err(bad("seamless table '" + path + "' includes itself"));
    if (ctx.depth >= kMaxSeamlessDepth || !kxbase::stack_has_room())
      return kxbase::Err(bad("seamless tables nested deeper than " + std::to_string(kMaxSeamlessDepth)));
    ctx.reading.push_back(canonical);
    ++ctx.depth;
    auto r = read_seamless(path, tab_bytes, ctx);
    --ctx.depth;
    ctx.reading.pop_back();
    return r;
  }
  // A view or a raster table has no .dat file: say what it is rather than
  // that the .dat file is missing.
  KX_RETURN_IF_ERROR(definition(utf8_lossy(tab_bytes)));
  const auto dat_path = member(set, path, "dat");
  if (!dat_path) return kxbase::Err(bad("no .dat file"));
  KX_ASSIGN_OR_RETURN(std::string dat, drivers::vector::read_file(*dat_path));
  std::optional<std::string> map, id;
  if (const auto p = member(set, path, "map")) {
    KX_ASSIGN_OR_RETURN(std::string b, drivers::vector::read_file(*p));
    map = std::move(b);
  }
  if (const auto p = member(set, path, "id")) {
    KX_ASSIGN_OR_RETURN(std::string b, drivers::vector::read_file(*p));
    id = std::move(b);
  }
  return parse(tab_bytes, dat, map ? std::optional<std::string_view>(*map) : std::nullopt,
               id ? std::optional<std::string_view>(*id) : std::nullopt, drivers::vector::layer_name_from_path(path));
}

}  // namespace

std::optional<std::string> sibling(const std::string& path, std::string_view ext) {
  for (const std::string& e : {kxbase::ascii_lower(ext), kxbase::ascii_upper(ext)}) {
    std::string p = with_extension(path, e);
    if (exists(p)) return p;
  }
  return std::nullopt;
}

FieldValue column_value(std::string_view b, Kind kind, Charset charset) {
  switch (kind) {
    case Kind::Char: {
      const size_t zero = b.find('\0');
      return FieldValue::text(decode(b.substr(0, zero), charset));
    }
    case Kind::Integer:
      return b.size() < 4 ? FieldValue() : FieldValue::integer(le<int32_t>(b));
    case Kind::SmallInt:
      return b.size() < 2 ? FieldValue() : FieldValue::integer(le<int16_t>(b));
    case Kind::LargeInt:
      return b.size() < 8 ? FieldValue() : FieldValue::integer(le<int64_t>(b));
    case Kind::Float:
      return b.size() < 8 ? FieldValue() : FieldValue::real(le<double>(b));
    case Kind::Decimal: {
      std::string t = utf8_lossy(b);
      std::string_view v = drivers::vector::trim_unicode(t);
      while (!v.empty() && v.back() == '\0') v.remove_suffix(1);
      if (auto d = parse_number(v, true)) return FieldValue::real(*d);
      return FieldValue();
    }
    case Kind::Date:
      if (b.size() < 4 || (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0)) return FieldValue();
      return FieldValue::date(date_text(b));
    case Kind::Time: {
      if (b.size() < 4) return FieldValue();
      const uint32_t ms = le<uint32_t>(b);
      if (ms >= 86400001u) return FieldValue();
      return FieldValue::text(time_text(ms));
    }
    case Kind::DateTime: {
      if (b.size() < 8 || (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0)) return FieldValue();
      const int32_t ms = le<int32_t>(b, 4);
      return FieldValue::date_time(date_text(b) + "T" + time_text(ms > 0 ? static_cast<uint64_t>(ms) : 0));
    }
    case Kind::Logical: {
      if (b.empty()) return FieldValue();
      const char c = b[0];
      return FieldValue::boolean(c == 'T' || c == 't' || c == 'Y' || c == 'y' || c == 1);
    }
  }
  return FieldValue();
}

Result<kxvector::Layer> parse(std::string_view tab, std::string_view dat, std::optional<std::string_view> map,
                              std::optional<std::string_view> id, std::string name) {
  KX_ASSIGN_OR_RETURN(Definition first, definition(utf8_lossy(tab)));
  KX_ASSIGN_OR_RETURN(Definition def, definition(decode(tab, first.charset)));
  const Charset charset = first.charset;
  if (dat.size() < 32) return kxbase::Err(bad("the .dat file is too short"));
  const uint32_t records = le<uint32_t>(dat, 4);
  const uint16_t header = le<uint16_t>(dat, 8);
  const uint16_t record_len = le<uint16_t>(dat, 10);
  std::vector<uint32_t> lengths;
  if (header >= 64) {
    const size_t most = (header - 64u) / 32u + 1;
    for (size_t k = 0; k < most; ++k) {
      const size_t at = 32 + 32 * k;
      if (at >= dat.size()) return kxbase::Err(bad("the .dat file is too short"));
      if (static_cast<uint8_t>(dat[at]) == 13) break;
      if (at + 16 >= dat.size()) return kxbase::Err(bad("the .dat file is too short"));
      lengths.push_back(static_cast<uint8_t>(dat[at + 16]));
    }
  }
  if (lengths.size() != def.columns.size())
    return kxbase::Err(bad("the .tab file declares " + std::to_string(def.columns.size()) +
                           " fields, the .dat file has " + std::to_string(lengths.size())));
  kxvector::Layer layer(std::move(name));
  const std::vector<std::string> names = unique_names(def.columns);
  for (size_t k = 0; k < def.columns.size(); ++k) {
    const Column& c = def.columns[k];
    const bool sized = c.kind == Kind::Char || c.kind == Kind::Decimal;
    layer.add_field(kxvector::FieldDef(names[k], field_type(c.kind), sized ? c.width : 0, sized ? c.decimals : 0,
                                       true));
  }
  std::optional<MapFile> mapfile;
  if (map && map->size() >= 512) {
    KX_ASSIGN_OR_RETURN(MapFile m, MapFile::open(*map, layer));
    mapfile = m;
  }
  if (records == 0) return layer;
  // Records of no bytes cannot hold the deletion flag; a count of them would
  // only make an endless list of empty features.
  if (record_len == 0) return kxbase::Err(bad("the .dat file has records of length 0"));
  const uint64_t available = dat.size() < header ? 0 : (dat.size() - header) / record_len;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(records, available));

  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // offset, length inside a record
  uint64_t offset = 1;
  for (uint32_t len : lengths) {
    if (offset + len <= record_len) ranges.emplace_back(static_cast<uint32_t>(offset), len);
    else ranges.emplace_back(0, 0);
    offset += len;
  }
  const std::string_view ids = id ? *id : std::string_view();
  const size_t tasks = (count + kRecordsPerTask - 1) / kRecordsPerTask;
  KX_ASSIGN_OR_RETURN(
      auto chunks, par::try_map(tasks, [&](size_t t) -> Result<std::vector<kxvector::Feature>> {
        std::vector<kxvector::Feature> out;
        const size_t end = std::min(count, (t + 1) * kRecordsPerTask);
        out.reserve(end - t * kRecordsPerTask);
        for (size_t r = t * kRecordsPerTask; r < end; ++r) {
          const std::string_view rec = dat.substr(header + r * size_t(record_len), record_len);
          if (rec[0] != ' ') continue;
          kxvector::Feature f;
          f.fid = r + 1;
          f.attributes.reserve(ranges.size());
          for (size_t k = 0; k < ranges.size(); ++k)
            f.attributes.push_back(
                column_value(rec.substr(ranges[k].first, ranges[k].second), def.columns[k].kind, charset));
          if (mapfile && id) {
            KX_ASSIGN_OR_RETURN(f.geometry, mapfile->object(ids, r));
          }
          out.push_back(std::move(f));
        }
        return out;
      }));
  size_t total = 0;
  for (const auto& c : chunks) total += c.size();
  layer.features.reserve(total);
  for (auto& c : chunks)
    for (auto& f : c) layer.push(std::move(f));
  return layer;
}

Result<kxvector::Layer> read(const std::string& path) {
  Context ctx;
  return read_table(path, ctx);
}

}  // namespace gorvex::drivers::mapinfo::tab
