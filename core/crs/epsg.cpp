#include "core/crs/epsg.h"

#include "base/thread_pool.h"
#include "base/white_space.h"

#include <zstd.h>

#include <algorithm>

#include "base/utf8.h"
#include "core/crs/params.h"

// The compressed table, placed in the program by epsg_table_data.S.
extern "C" const unsigned char gorvex_epsg_table_begin[];
extern "C" const unsigned char gorvex_epsg_table_end[];

namespace gorvex::crs::epsg {

namespace {

// Far above the table's real size; a larger declared size means damage.
constexpr size_t kMaxTextBytes = size_t{256} << 20;

std::optional<std::string> decompress_one_shot(std::string_view in) {
  unsigned long long size = ZSTD_getFrameContentSize(in.data(), in.size());
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR || size > kMaxTextBytes) return std::nullopt;
  std::string out(static_cast<size_t>(size), '\0');
  size_t got = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
  if (ZSTD_isError(got) || got != size) return std::nullopt;
  return out;
}

// The streaming decoder keeps whatever it decoded before an error.
std::string decompress_streaming(std::string_view in) {
  std::string out;
  ZSTD_DStream* ds = ZSTD_createDStream();
  if (!ds) return out;
  ZSTD_initDStream(ds);
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  std::vector<char> chunk(ZSTD_DStreamOutSize());
  for (;;) {
    ZSTD_outBuffer output{chunk.data(), chunk.size(), 0};
    size_t r = ZSTD_decompressStream(ds, &output, &input);
    if (ZSTD_isError(r)) break;
    out.append(chunk.data(), output.pos);
    if (out.size() > kMaxTextBytes) {
      out.resize(kMaxTextBytes);
      break;
    }
    if (r == 0 && input.pos == input.size) break;                     // frame complete
    if (output.pos == 0 && input.pos == input.size) break;            // truncated input: no progress left
  }
  ZSTD_freeDStream(ds);
  return out;
}

// The fields of `s` split at `sep`, empty ones kept.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

uint64_t pair_key(uint32_t source, uint32_t target) { return (uint64_t{source} << 32) | target; }

datum::OpRef parse_op(std::string_view row) {
  size_t t1 = row.find('\t');
  if (t1 == std::string_view::npos) return nullptr;
  size_t t2 = row.find('\t', t1 + 1);
  if (t2 == std::string_view::npos) return nullptr;
  size_t t3 = row.find('\t', t2 + 1);
  std::string_view area = row.substr(0, t1);
  std::string_view accuracy = row.substr(t1 + 1, t2 - t1 - 1);
  std::string_view flags = t3 == std::string_view::npos ? row.substr(t2 + 1) : row.substr(t2 + 1, t3 - t2 - 1);
  std::string_view pipeline;
  if (t3 != std::string_view::npos) {
    pipeline = row.substr(t3 + 1);
    if (size_t t4 = pipeline.find('\t'); t4 != std::string_view::npos) pipeline = pipeline.substr(0, t4);
  }

  auto op = std::make_shared<datum::Op>();
  std::vector<double> bounds;
  for (std::string_view piece : split(area, ','))
    if (auto v = parse_number(piece)) bounds.push_back(*v);
  if (bounds.size() != 4) return nullptr;
  op->area = {bounds[0], bounds[1], bounds[2], bounds[3]};
  op->accuracy = parse_number(accuracy).value_or(-1.0);
  op->flag_o = flags.find('o') != std::string_view::npos;
  op->flag_u = flags.find('u') != std::string_view::npos;
  op->flag_b = flags.find('b') != std::string_view::npos;
  op->flag_c = flags.find('c') != std::string_view::npos;

  for (std::string_view piece : split(pipeline, ';')) {
    std::string_view step = kxbase::trim_white_space(piece);
    if (step.empty()) continue;
    bool inverted = step.substr(0, 4) == "inv ";
    if (inverted) step.remove_prefix(4);
    size_t space = step.find(' ');
    std::string_view name = step.substr(0, space);
    std::string_view rest = space == std::string_view::npos ? std::string_view() : step.substr(space + 1);
    auto built = datum::Step::build(name, inverted, Params::parse(rest));
    if (!built) return nullptr;
    op->steps.push_back(*built);
  }
  return op;
}

}  // namespace

Table::Table(std::string text) : text_(std::move(text)) {
  if (text_.size() > kMaxTextBytes) text_.clear();  // offsets are 32-bit
  std::string_view all(text_);
  entries_.reserve(8192);
  ops_.reserve(2048);
  pairs_.reserve(1024);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t lf = all.find('\n', pos);
    size_t next = lf == std::string_view::npos ? all.size() : lf + 1;
    size_t end = lf == std::string_view::npos ? all.size() : lf;
    while (end > pos && (all[end - 1] == '\r' || all[end - 1] == '\n')) --end;
    std::string_view line = all.substr(pos, end - pos);
    size_t line_start = pos;
    pos = next;

    size_t t1 = line.find('\t');
    if (t1 != 1) continue;  // no TAB, or a kind that is not one byte
    char kind = line[0];
    size_t t2 = line.find('\t', t1 + 1);
    auto key = parse_u32(line.substr(t1 + 1, t2 == std::string_view::npos ? std::string_view::npos : t2 - t1 - 1));
    if (!key) continue;
    auto offset = [&](size_t in_line) { return static_cast<uint32_t>(line_start + in_line); };
    const uint32_t line_end = offset(line.size());
    if (kind == 'C' || kind == 'O') {
      uint32_t begin = t2 == std::string_view::npos ? line_end : offset(t2 + 1);
      if (kind == 'C') {
        auto& cell = entries_[*key];
        cell.begin = begin, cell.end = line_end;
      } else {
        auto& cell = ops_[*key];
        cell.begin = begin, cell.end = line_end;
      }
    } else if (kind == 'P') {
      if (t2 == std::string_view::npos) continue;
      size_t t3 = line.find('\t', t2 + 1);
      auto target = parse_u32(line.substr(t2 + 1, t3 == std::string_view::npos ? std::string_view::npos : t3 - t2 - 1));
      if (!target) continue;
      auto& cell = pairs_[pair_key(*key, *target)];
      cell.begin = t3 == std::string_view::npos ? line_end : offset(t3 + 1);
      cell.end = line_end;
    }
  }
}

const Entry* Table::entry(uint32_t code) const {
  auto it = entries_.find(code);
  if (it == entries_.end()) return nullptr;
  const auto& cell = it->second;
  std::call_once(cell.once, [&] {
    auto fields = split(range(cell.begin, cell.end), '\t');
    if (fields.size() != 6) return;
    Entry e;
    e.name = std::string(fields[0]);
    e.datum = parse_u32(fields[1]).value_or(0);
    e.geog = parse_u32(fields[2]).value_or(0);
    e.ops = resolve(fields[3]);
    e.proj = std::string(fields[4]);
    e.wkt = std::string(fields[5]);
    cell.value = std::move(e);
  });
  return cell.value ? &*cell.value : nullptr;
}

datum::OpRef Table::op(uint32_t id) const {
  auto it = ops_.find(id);
  if (it == ops_.end()) return nullptr;
  const auto& cell = it->second;
  std::call_once(cell.once, [&] { cell.value = parse_op(range(cell.begin, cell.end)); });
  return *cell.value;
}

const std::vector<datum::OpRef>* Table::pair(uint32_t source, uint32_t target) const {
  auto it = pairs_.find(pair_key(source, target));
  if (it == pairs_.end()) return nullptr;
  const auto& cell = it->second;
  std::call_once(cell.once, [&] { cell.value = resolve(range(cell.begin, cell.end)); });
  return &*cell.value;
}

std::vector<datum::OpRef> Table::resolve(std::string_view ids) const {
  std::vector<datum::OpRef> out;
  for (std::string_view piece : split(ids, ','))
    if (auto id = parse_u32(piece))
      if (auto o = op(*id)) out.push_back(std::move(o));
  return out;
}

std::vector<uint32_t> Table::entry_codes() const {
  std::vector<uint32_t> out;
  out.reserve(entries_.size());
  for (const auto& kv : entries_) out.push_back(kv.first);
  return out;
}

std::vector<std::pair<uint32_t, uint32_t>> Table::pair_keys() const {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  out.reserve(pairs_.size());
  for (const auto& kv : pairs_) out.emplace_back(static_cast<uint32_t>(kv.first >> 32), static_cast<uint32_t>(kv.first));
  return out;
}

std::string_view embedded_bytes() {
  return std::string_view(reinterpret_cast<const char*>(gorvex_epsg_table_begin),
                          static_cast<size_t>(gorvex_epsg_table_end - gorvex_epsg_table_begin));
}

std::string decompress(std::string_view compressed) {
  if (auto text = decompress_one_shot(compressed); text && kxbase::is_valid_utf8(*text)) return std::move(*text);
  std::string text = decompress_streaming(compressed);
  if (!kxbase::is_valid_utf8(text)) return {};
  return text;
}

std::string decompress() { return decompress(embedded_bytes()); }

const Table& table() {
  // Built by the first caller; concurrent callers wait, later ones read freely.
  static const Table* instance = new Table(decompress());  // never destroyed: readers may outlive statics
  return *instance;
}

void prefetch() {
  kxbase::global_pool().submit([] { (void)table(); });
}

const Entry* get(uint32_t code) { return table().entry(code); }

}  // namespace gorvex::crs::epsg
