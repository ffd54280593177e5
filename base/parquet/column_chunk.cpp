#include "base/parquet/column_chunk.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "base/parquet/codecs.h"
#include "base/thread_pool.h"

namespace kxbase::parquet {

namespace {

Error bad(const std::string& what) { return Error::invalid_data("Parquet: " + what); }

// Chunks from this size up decode several data pages at once, up to this
// many bytes of them.
constexpr size_t kBatchChunkBytes = size_t{1} << 20;
constexpr uint64_t kBatchBytes = uint64_t{64} << 20;

uint32_t le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A page's scratch of 32-bit slots (levels, dictionary indices), kept by
// each thread for its next pages rather than allocated and cleared for each.
std::span<uint32_t> page_scratch(size_t n) {
  thread_local std::vector<uint32_t> scratch;
  constexpr size_t kKept = size_t{1} << 20;
  if (scratch.capacity() > kKept && n <= kKept) std::vector<uint32_t>().swap(scratch);
  if (scratch.size() < n) scratch.resize(n);
  return std::span<uint32_t>(scratch.data(), n);
}

// Levels of one page into `out` (appended). `data` starts at the levels.
// Returns how many are the maximum.
Result<size_t> decode_levels(std::span<const uint8_t> data, int16_t max_level, size_t n,
                             std::vector<uint16_t>& out) {
  RleDecoder dec(data, bit_width_of(static_cast<uint64_t>(max_level)));
  const size_t start = out.size();
  const uint32_t max = static_cast<uint32_t>(max_level);
  // A page without nulls (or all nulls) is one run: filled at once.
  if (const std::optional<uint32_t> level = dec.leading_run(n)) {
    if (*level > max) return kxbase::Err(bad("level above the column's maximum"));
    // Cleared as one block, then four levels a store (a fill of n values
    // goes one at a time).
    out.resize(start + n);
    if (*level != 0) {
      uint16_t* dst = out.data() + start;
      const uint64_t four = uint64_t{*level} * 0x0001000100010001ull;
      size_t i = 0;
      for (; i + 4 <= n; i += 4) std::memcpy(dst + i, &four, 8);
      for (; i < n; ++i) dst[i] = static_cast<uint16_t>(*level);
    }
    return *level == max ? n : 0;
  }
  const std::span<uint32_t> tmp = page_scratch(n);
  KX_RETURN_IF_ERROR(dec.get(tmp));
  out.resize(start + n);
  uint16_t* dst = out.data() + start;
  // One pass, the check after it: the copy of a level too high is dropped
  // with the error.
  uint32_t top = 0;
  size_t at_max = 0;
  for (size_t i = 0; i < n; ++i) {
    top = std::max(top, tmp[i]);
    at_max += tmp[i] == max;
    dst[i] = static_cast<uint16_t>(tmp[i]);
  }
  if (top > max) {
    out.resize(start);
    return kxbase::Err(bad("level above the column's maximum"));
  }
  return at_max;
}

// Values of one page that holds `n` non-null values.
Result<void> decode_values(std::span<const uint8_t> data, size_t n, Encoding enc, const Leaf& leaf,
                           const ValueBuffer* dict, ValueBuffer& out) {
  switch (enc) {
    case Encoding::Plain: return decode_plain(data, n, leaf.physical, out);
    case Encoding::PlainDictionary: case Encoding::RleDictionary: {
      if (!dict) return kxbase::Err(bad("dictionary-encoded page without a dictionary"));
      if (n == 0) return {};
      if (data.empty()) return kxbase::Err(bad("dictionary page data is empty"));
      const int width = data[0];
      if (width > 32) return kxbase::Err(bad("bad dictionary index width"));
      const std::span<uint32_t> idx = page_scratch(n);
      RleDecoder dec(data.subspan(1), width);
      KX_RETURN_IF_ERROR(dec.get(idx));
      return out.gather(*dict, idx);
    }
    case Encoding::Rle: {
      if (leaf.physical != PhysicalType::Boolean) return kxbase::Err(bad("RLE values outside a boolean column"));
      if (data.size() < 4) return kxbase::Err(bad("encoded values end early"));
      const uint32_t len = le32(data.data());
      if (len > data.size() - 4) return kxbase::Err(bad("encoded values end early"));
      std::vector<uint32_t> bits(n);
      RleDecoder dec(data.subspan(4, len), 1);
      KX_RETURN_IF_ERROR(dec.get(bits));
      for (uint32_t b : bits) out.fixed.push_back(static_cast<uint8_t>(b));
      return {};
    }
    case Encoding::DeltaBinaryPacked:
      if (leaf.physical != PhysicalType::Int32 && leaf.physical != PhysicalType::Int64)
        return kxbase::Err(bad("DELTA_BINARY_PACKED outside an integer column"));
      return decode_delta_binary_packed(data, n, leaf.physical == PhysicalType::Int32, out);
    case Encoding::DeltaLengthByteArray: case Encoding::DeltaByteArray: {
      if (out.width == 0) {
        return enc == Encoding::DeltaByteArray ? decode_delta_byte_array(data, n, out)
                                               : decode_delta_length_byte_array(data, n, out);
      }
      // Fixed-length columns may use DELTA_BYTE_ARRAY too.
      ValueBuffer tmp;
      KX_RETURN_IF_ERROR(enc == Encoding::DeltaByteArray ? decode_delta_byte_array(data, n, tmp)
                                                         : decode_delta_length_byte_array(data, n, tmp));
      if (tmp.data.size() != n * static_cast<size_t>(out.width))
        return kxbase::Err(bad("fixed-length values of the wrong length"));
      append_copy(out.fixed, tmp.data.data(), tmp.data.size());
      return {};
    }
    case Encoding::ByteStreamSplit: return decode_byte_stream_split(data, n, out);
    default:
      return kxbase::Err(Error::unsupported("Parquet: value encoding " + std::to_string(static_cast<int>(enc)) +
                                            " is not supported"));
  }
}

// One data page of a chunk, found by the header walk: its header, its
// bytes, and the dictionary it may index (none when no dictionary page came
// before it).
struct DataPage {
  PageHeader header;
  std::span<const uint8_t> body;
  const ValueBuffer* dict = nullptr;
};

// Walks a chunk's pages in order: the dictionary page is kept, and each
// data page is handed out to be decoded, which several threads may do at
// once, each into buffers of its own.
class ChunkPages {
 public:
  ChunkPages(std::span<const uint8_t> chunk, const ColumnMetaData& meta, const Leaf& leaf)
      : chunk_(chunk), meta_(meta), leaf_(leaf), expected_(static_cast<uint64_t>(meta.num_values)) {}

  // The level slots of the data pages handed out so far.
  uint64_t seen() const { return seen_; }

  // Reads page headers up to and including the next data page, decoding a
  // dictionary page met on the way.
  Result<DataPage> next_page() {
    const int width = value_width(leaf_.physical, leaf_.type_length);
    for (;;) {
      if (pos_ >= chunk_.size()) return kxbase::Err(bad("column chunk ends before its values"));
      size_t hlen = 0;
      KX_ASSIGN_OR_RETURN(PageHeader h, parse_page_header(chunk_.subspan(pos_), &hlen));
      pos_ += hlen;
      if (static_cast<uint64_t>(h.compressed_size) > chunk_.size() - pos_)
        return kxbase::Err(bad("page runs past its column chunk"));
      const auto body = chunk_.subspan(pos_, static_cast<size_t>(h.compressed_size));
      pos_ += static_cast<size_t>(h.compressed_size);
      if (h.type == PageType::Dictionary) {
        if (dict_) return kxbase::Err(bad("second dictionary page in a column chunk"));
        KX_ASSIGN_OR_RETURN(auto raw, decompress(meta_.codec, body, static_cast<size_t>(h.uncompressed_size)));
        ValueBuffer d;
        d.width = width;
        if (h.encoding != Encoding::Plain && h.encoding != Encoding::PlainDictionary)
          return kxbase::Err(bad("dictionary page not PLAIN-encoded"));
        KX_RETURN_IF_ERROR(decode_plain(raw, static_cast<size_t>(h.num_values), leaf_.physical, d));
        dict_ = std::move(d);
        continue;
      }
      if (h.type != PageType::Data && h.type != PageType::DataV2) continue;  // index pages and unknown kinds
      const size_t n = static_cast<size_t>(h.num_values);
      if (n > expected_ - seen_) return kxbase::Err(bad("pages hold more values than their column chunk"));
      seen_ += n;
      return DataPage{h, body, dict_ ? &*dict_ : nullptr};
    }
  }

  // Decodes pages up to and including the next data page into `out`.
  Result<void> next(LeafData& out) {
    KX_ASSIGN_OR_RETURN(const DataPage page, next_page());
    return decode(page, out);
  }

  // A data page's levels and values appended to `out`. Touches nothing of
  // the walk, so pages decode at once.
  Result<void> decode(const DataPage& page, LeafData& out) const {
    // The decompressed page, in a buffer each thread keeps for its next
    // pages (and next reads: fresh pages cost the kernel's clearing of each);
    // nothing refers to it once the values are decoded. One that grew for a
    // giant page is let go.
    thread_local std::vector<uint8_t> raw;
    constexpr size_t kKeptRaw = size_t{8} << 20;
    struct Release {
      ~Release() {
        if (raw.capacity() > kKeptRaw) std::vector<uint8_t>().swap(raw);
      }
    } release;
    const PageHeader& h = page.header;
    const std::span<const uint8_t> body = page.body;
    const size_t n = static_cast<size_t>(h.num_values);
    size_t present = n;  // slots at the maximum definition level: the values the page holds
    std::span<const uint8_t> values;
    if (h.type == PageType::Data) {
      KX_RETURN_IF_ERROR(decompress_into(meta_.codec, body, static_cast<size_t>(h.uncompressed_size), raw));
      std::span<const uint8_t> p(raw);
      for (int pass = 0; pass < 2; ++pass) {
        const bool is_rep = pass == 0;
        const int16_t max = is_rep ? leaf_.max_rep : leaf_.max_def;
        if (max == 0) continue;
        if (p.size() < 4) return kxbase::Err(bad("page ends in its levels"));
        const uint32_t len = le32(p.data());
        if (len > p.size() - 4) return kxbase::Err(bad("page ends in its levels"));
        KX_ASSIGN_OR_RETURN(const size_t at_max, decode_levels(p.subspan(4, len), max, n, is_rep ? out.rep : out.def));
        if (!is_rep) present = at_max;
        p = p.subspan(4 + len);
      }
      values = p;
    } else {
      const uint64_t lv = static_cast<uint64_t>(h.rep_bytes) + static_cast<uint64_t>(h.def_bytes);
      if (lv > body.size() || lv > static_cast<uint64_t>(h.uncompressed_size))
        return kxbase::Err(bad("page levels run past the page"));
      if (leaf_.max_rep > 0) KX_RETURN_IF_ERROR(decode_levels(body.subspan(0, h.rep_bytes), leaf_.max_rep, n, out.rep));
      if (leaf_.max_def > 0) {
        KX_ASSIGN_OR_RETURN(present, decode_levels(body.subspan(h.rep_bytes, h.def_bytes), leaf_.max_def, n, out.def));
      }
      const auto rest = body.subspan(lv);
      const size_t usize = static_cast<size_t>(h.uncompressed_size) - lv;
      if (h.compressed && meta_.codec != Codec::Uncompressed) {
        KX_RETURN_IF_ERROR(decompress_into(meta_.codec, rest, usize, raw));
        values = raw;
      } else {
        values = rest;
      }
    }
    return decode_values(values, present, h.encoding, leaf_, page.dict, out.values);
  }

 private:
  std::span<const uint8_t> chunk_;
  const ColumnMetaData& meta_;
  const Leaf& leaf_;
  uint64_t expected_;
  std::optional<ValueBuffer> dict_;
  size_t pos_ = 0;
  uint64_t seen_ = 0;
};

// Empties a page's buffers for the next page; they keep their room.
void clear_page(LeafData& d) {
  d.def.clear();
  d.rep.clear();
  d.values.fixed.clear();
  d.values.offsets.resize(1);
  d.values.data.clear();
}

}  // namespace

Result<ChunkRange> chunk_range(const ColumnMetaData& meta, uint64_t file_size) {
  int64_t start = meta.data_page_offset;
  // A chunk of no values may hold only its dictionary page; writers then
  // leave the data page offset at 0.
  if (meta.dictionary_page_offset && *meta.dictionary_page_offset > 0 &&
      (*meta.dictionary_page_offset < start || (start == 0 && meta.num_values == 0)))
    start = *meta.dictionary_page_offset;
  // ...or no page at all.
  if (meta.num_values == 0 && meta.total_compressed_size == 0) return ChunkRange{0, 0};
  if (start < 4 || meta.total_compressed_size < 0 || static_cast<uint64_t>(start) > file_size ||
      static_cast<uint64_t>(meta.total_compressed_size) > file_size - static_cast<uint64_t>(start))
    return kxbase::Err(bad("column chunk lies outside the file"));
  return ChunkRange{static_cast<uint64_t>(start), static_cast<uint64_t>(meta.total_compressed_size)};
}

Result<LeafData> read_column_chunk(std::span<const uint8_t> chunk, const ColumnMetaData& meta, const Leaf& leaf) {
  LeafData out;
  out.values.width = value_width(leaf.physical, leaf.type_length);
  if (meta.num_values < 0) return kxbase::Err(bad("negative value count"));
  // Every level slot takes at least one bit on the page, so the count can be
  // bounded by the chunk size before anything is reserved.
  const uint64_t expected = static_cast<uint64_t>(meta.num_values);
  if (leaf.max_def > 0 && expected / 8 <= chunk.size()) out.def.reserve(expected);
  if (leaf.max_rep > 0 && expected / 8 <= chunk.size()) out.rep.reserve(expected);
  // Byte arrays stored plain take about the chunk's uncompressed size:
  // room for that up front spares the copies of a growing buffer (capped by
  // the bytes at hand, as the size is the file's word).
  if (out.values.width == 0 && meta.total_uncompressed_size > 0)
    out.values.data.reserve(static_cast<size_t>(
        std::min<uint64_t>(static_cast<uint64_t>(meta.total_uncompressed_size), 4 * uint64_t(chunk.size()))));
  // Fixed-width values take at most one slot per level: room for them up
  // front spares the copies of a doubling buffer. Dictionary indices may
  // pack many values into a byte, so the room stays bounded by the bytes
  // at hand.
  if (out.values.width > 0) {
    const uint64_t w = static_cast<uint64_t>(out.values.width);
    if (expected <= (256 * uint64_t(chunk.size()) + 4096) / w) out.values.fixed.reserve(static_cast<size_t>(expected * w));
  } else if (expected <= 8 * uint64_t(chunk.size()) + 1024) {
    out.values.offsets.reserve(static_cast<size_t>(expected) + 1);
  }
  ChunkPages pages(chunk, meta, leaf);
  while (pages.seen() < expected) KX_RETURN_IF_ERROR(pages.next(out));
  out.levels = static_cast<int64_t>(expected);
  if (out.values.size() > expected) return kxbase::Err(bad("more values than levels"));
  return out;
}

Result<void> for_each_page(std::span<const uint8_t> chunk, const ColumnMetaData& meta, const Leaf& leaf,
                           const std::function<Result<void>(LeafData&)>& page,
                           const std::function<void(LeafData&)>& ready) {
  if (meta.num_values < 0) return kxbase::Err(bad("negative value count"));
  const uint64_t expected = static_cast<uint64_t>(meta.num_values);
  ChunkPages pages(chunk, meta, leaf);
  ThreadPool& pool = global_pool();
  // A chunk of many pages decodes a batch of them at once on the pool (the
  // codec and the value decoding are most of a page's cost), into buffers
  // kept per slot; `page` then takes them one by one, in order. Small
  // chunks, and a pool of one, go page by page.
  const size_t batch = chunk.size() >= kBatchChunkBytes ? pool.size() : 1;
  std::vector<LeafData> slots(batch);
  std::vector<DataPage> refs;
  std::vector<Result<void>> decoded(batch, Result<void>());
  for (LeafData& d : slots) d.values.width = value_width(leaf.physical, leaf.type_length);
  while (pages.seen() < expected) {
    refs.clear();
    // A batch holds at most kBatchBytes of decompressed pages (and always one).
    uint64_t batch_bytes = 0;
    while (refs.size() < batch && pages.seen() < expected && batch_bytes < kBatchBytes) {
      KX_ASSIGN_OR_RETURN(DataPage p, pages.next_page());
      batch_bytes += static_cast<uint64_t>(std::max(p.header.uncompressed_size, 0));
      refs.push_back(p);
    }
    const auto one = [&](size_t k) {
      LeafData& d = slots[k];
      clear_page(d);
      decoded[k] = pages.decode(refs[k], d);
      d.levels = refs[k].header.num_values;
      if (decoded[k].ok() && d.values.size() > static_cast<size_t>(d.levels))
        decoded[k] = kxbase::Err(bad("more values than levels"));
      if (decoded[k].ok() && ready) ready(d);
    };
    if (refs.size() == 1) one(0);
    else pool.parallel_for(refs.size(), one);
    for (size_t k = 0; k < refs.size(); ++k) {
      KX_RETURN_IF_ERROR(std::move(decoded[k]));
      KX_RETURN_IF_ERROR(page(slots[k]));
    }
  }
  return {};
}

}  // namespace kxbase::parquet
