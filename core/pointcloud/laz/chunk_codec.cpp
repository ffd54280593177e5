#include "core/pointcloud/laz/chunk_codec.h"

#include <cstring>
#include <string>

#include "base/thread_pool.h"

#include "core/pointcloud/laz/bytes.h"
#include "core/pointcloud/laz/layered_items.h"
#include "core/pointcloud/laz/pointwise_items.h"

namespace gorvex::pointcloud::laz {

namespace {

const char* item_name(uint16_t type) {
  switch (type) {
    case 0: return "BYTE";
    case 1: return "SHORT";
    case 2: return "INT";
    case 3: return "LONG";
    case 4: return "FLOAT";
    case 5: return "DOUBLE";
    case 6: return "POINT10";
    case 7: return "GPSTIME11";
    case 8: return "RGB12";
    case 9: return "WAVEPACKET13";
    case 10: return "POINT14";
    case 11: return "RGB14";
    case 12: return "RGBNIR14";
    case 13: return "WAVEPACKET14";
    case 14: return "BYTE14";
    default: return nullptr;
  }
}

std::string describe(const LaszipItem& item) {
  const char* name = item_name(item.type);
  return (name ? std::string(name) : "type " + std::to_string(item.type)) + " version " +
         std::to_string(item.version);
}

Error corrupt(const std::string& what) { return Error::invalid_data(what); }

// The fixed size of an item type, 0 for the byte items.
uint16_t fixed_size(uint16_t type) {
  switch (type) {
    case kPoint10: return 20;
    case kGpsTime11: return 8;
    case kRgb12: return 6;
    case kWavepacket13: return 29;
    case kPoint14: return 30;
    case kRgb14: return 6;
    case kRgbNir14: return 8;
    case kWavepacket14: return 29;
    default: return 0;
  }
}

}  // namespace

Result<void> check_items(uint16_t compressor, const std::vector<LaszipItem>& items) {
  if (compressor < 1 || compressor > 3) {
    return kxbase::Err(corrupt("compressor type " + std::to_string(compressor) + " is not supported"));
  }
  if (items.empty()) return kxbase::Err(corrupt("the LASzip record lists no items"));
  uint64_t total = 0;
  for (const LaszipItem& item : items) {
    bool ok;
    if (compressor == kLayeredChunked) {
      ok = (item.type >= kPoint14 && item.type <= kByte14) && (item.version == 3 || item.version == 4);
    } else {
      ok = (item.type == kByte && item.version == 2) ||
           ((item.type == kPoint10 || item.type == kGpsTime11 || item.type == kRgb12) && item.version == 2) ||
           (item.type == kWavepacket13 && (item.version == 1 || item.version == 2));
    }
    if (!ok) {
      return kxbase::Err(corrupt("the item " + describe(item) + " is not supported by " +
                                 (compressor == kLayeredChunked ? "the layered" : "the point-wise") + " compressor"));
    }
    const uint16_t fixed = fixed_size(item.type);
    if (fixed != 0 && item.size != fixed) {
      return kxbase::Err(corrupt("the item " + describe(item) + " has " + std::to_string(item.size) +
                                 " bytes instead of " + std::to_string(fixed)));
    }
    // An Extra Bytes item of no bytes codes nothing; refused like a wrong size.
    if (fixed == 0 && item.size == 0) return kxbase::Err(corrupt("the item " + describe(item) + " has 0 bytes"));
    total += item.size;
  }
  if (total == 0) return kxbase::Err(corrupt("the items add up to records of 0 bytes"));
  return {};
}

bool layered_items(const std::vector<LaszipItem>& items) { return !items.empty() && items[0].type >= kPoint14; }

std::vector<LaszipItem> standard_items(uint8_t f, uint16_t extra) {
  std::vector<LaszipItem> items;
  if (f <= 5) {
    items.push_back({kPoint10, 20, 2});
    if (f == 1 || f == 3 || f == 4 || f == 5) items.push_back({kGpsTime11, 8, 2});
    if (f == 2 || f == 3 || f == 5) items.push_back({kRgb12, 6, 2});
    if (f == 4 || f == 5) items.push_back({kWavepacket13, 29, 1});
    if (extra) items.push_back({kByte, extra, 2});
  } else {
    items.push_back({kPoint14, 30, 3});
    if (f == 7) items.push_back({kRgb14, 6, 3});
    if (f == 8 || f == 10) items.push_back({kRgbNir14, 8, 3});
    if (f == 9 || f == 10) items.push_back({kWavepacket14, 29, 3});
    if (extra) items.push_back({kByte14, extra, 3});
  }
  return items;
}

std::vector<uint8_t> laszip_payload(const std::vector<LaszipItem>& items, uint32_t chunk_size) {
  std::vector<uint8_t> p(34 + 6 * items.size(), 0);
  store<uint16_t>(p.data(), layered_items(items) ? kLayeredChunked : kPointwiseChunked);
  store<uint16_t>(p.data() + 2, 0);  // arithmetic coder
  p[4] = 3;                          // format version 3.4 release 3
  p[5] = 4;
  store<uint16_t>(p.data() + 6, 3);
  store<uint32_t>(p.data() + 8, 0);
  store<uint32_t>(p.data() + 12, chunk_size);
  store<int64_t>(p.data() + 16, -1);
  store<int64_t>(p.data() + 24, -1);
  store<uint16_t>(p.data() + 32, static_cast<uint16_t>(items.size()));
  for (size_t i = 0; i < items.size(); ++i) {
    uint8_t* q = p.data() + 34 + 6 * i;
    store<uint16_t>(q, items[i].type);
    store<uint16_t>(q + 2, items[i].size);
    store<uint16_t>(q + 4, items[i].version);
  }
  return p;
}

// ---- the item sets ----

struct ItemSet {
  std::vector<std::unique_ptr<PointwiseItem>> pointwise;
  std::vector<std::unique_ptr<LayeredItem>> layered;
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> sizes;
};

static ItemSet make_items(const std::vector<LaszipItem>& items, bool layered, bool decoder) {
  ItemSet set;
  uint32_t offset = 0;
  for (const LaszipItem& item : items) {
    set.offsets.push_back(offset);
    set.sizes.push_back(item.size);
    offset += item.size;
    if (layered) {
      switch (item.type) {
        case kPoint14: set.layered.push_back(make_point14(decoder)); break;
        case kRgb14: set.layered.push_back(make_rgb14(false, decoder)); break;
        case kRgbNir14: set.layered.push_back(make_rgb14(true, decoder)); break;
        case kWavepacket14: set.layered.push_back(make_wavepacket14(decoder)); break;
        default: set.layered.push_back(make_byte14(item.size, decoder)); break;
      }
    } else {
      switch (item.type) {
        case kPoint10: set.pointwise.push_back(make_point10(decoder)); break;
        case kGpsTime11: set.pointwise.push_back(make_gpstime11(decoder)); break;
        case kRgb12: set.pointwise.push_back(make_rgb12(decoder)); break;
        case kWavepacket13: set.pointwise.push_back(make_wavepacket13(decoder)); break;
        default: set.pointwise.push_back(make_byte(item.size, decoder)); break;
      }
    }
  }
  return set;
}

struct ChunkDecoder::Items {
  ItemSet set;
  ArithmeticDecoder dec;
};

ChunkDecoder::~ChunkDecoder() = default;

Result<std::unique_ptr<ChunkDecoder>> ChunkDecoder::make(const std::vector<LaszipItem>& items, bool layered) {
  KX_RETURN_IF_ERROR(check_items(layered ? kLayeredChunked : kPointwiseChunked, items));
  std::unique_ptr<ChunkDecoder> d(new ChunkDecoder());
  d->items_ = std::make_unique<Items>();
  d->items_->set = make_items(items, layered, true);
  d->layered_ = layered;
  for (const LaszipItem& item : items) d->record_size_ += item.size;
  return d;
}

void ChunkDecoder::start(std::span<const uint8_t> chunk, uint64_t count) {
  chunk_ = chunk;
  count_ = count;
  done_ = 0;
  context_ = 0;
}

Result<void> ChunkDecoder::next(uint8_t* out) {
  if (done_ >= count_) return kxbase::Err(corrupt("the chunk holds no more points"));
  ItemSet& set = items_->set;
  const size_t n = set.offsets.size();
  if (done_ == 0) {
    if (chunk_.size() < record_size_) return kxbase::Err(corrupt("the compressed data ends early"));
    std::memcpy(out, chunk_.data(), record_size_);
    if (!layered_) {
      for (size_t i = 0; i < n; ++i) set.pointwise[i]->init(out + set.offsets[i]);
      items_->dec.init(chunk_.subspan(record_size_));
    } else {
      // The record count, then every item's layer sizes, then the layers.
      size_t pos = record_size_ + 4;
      uint64_t layers_total = 0;
      std::vector<uint32_t> sizes;
      for (size_t i = 0; i < n; ++i) {
        for (size_t k = 0; k < set.layered[i]->layer_count(); ++k) {
          if (pos + 4 > chunk_.size()) return kxbase::Err(corrupt("the compressed data ends early"));
          sizes.push_back(load<uint32_t>(chunk_.data() + pos));
          layers_total += sizes.back();
          pos += 4;
        }
      }
      if (layers_total > chunk_.size() - pos) return kxbase::Err(corrupt("the layers of a chunk end early"));
      size_t s = 0;
      for (size_t i = 0; i < n; ++i) {
        for (size_t k = 0; k < set.layered[i]->layer_count(); ++k) {
          set.layered[i]->set_layer(k, chunk_.subspan(pos, sizes[s]));
          pos += sizes[s++];
        }
      }
      context_ = 0;
      for (size_t i = 0; i < n; ++i) set.layered[i]->init(out + set.offsets[i], context_);
    }
    ++done_;
    return {};
  }
  if (!layered_) {
    ArithmeticDecoder& dec = items_->dec;
    for (size_t i = 0; i < n; ++i) set.pointwise[i]->read(dec, out + set.offsets[i]);
    if (dec.overrun()) return kxbase::Err(corrupt("the compressed data ends early"));
  } else {
    // The other items follow the scanner channel only on records where it
    // changes; on every other record they see context 0 (as the format's
    // reference coders pass it), which the bytes depend on.
    context_ = 0;
    for (size_t i = 0; i < n; ++i) set.layered[i]->read(out + set.offsets[i], context_);
    for (size_t i = 0; i < n; ++i) {
      if (set.layered[i]->overrun()) return kxbase::Err(corrupt("the compressed data ends early"));
    }
  }
  ++done_;
  return {};
}

// Codes the first `used` items of the set over the records into their layers.
static void code_layered(ItemSet& set, size_t used, const uint8_t* records, uint64_t count, uint64_t stride) {
  uint32_t context = 0;
  for (size_t i = 0; i < used; ++i) {
    set.layered[i]->begin_layers();
    set.layered[i]->init(records + set.offsets[i], context);
  }
  for (uint64_t j = 1; j < count; ++j) {
    const uint8_t* rec = records + j * stride;
    context = 0;
    for (size_t i = 0; i < used; ++i) set.layered[i]->write(rec + set.offsets[i], context);
  }
  for (size_t i = 0; i < used; ++i) set.layered[i]->end_layers();
}

// A layered chunk: the first record, the count, every layer's size, then the
// layers; layer(i, k) is item i's layer k.
template <class LayerOf>
static void append_layered(const uint8_t* first, uint64_t record_size, uint64_t count, const ItemSet& set,
                    LayerOf layer_of, std::vector<uint8_t>& out) {
  out.insert(out.end(), first, first + record_size);
  uint8_t word[4];
  store<uint32_t>(word, static_cast<uint32_t>(count));
  out.insert(out.end(), word, word + 4);
  const size_t n = set.layered.size();
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    for (size_t k = 0; k < set.layered[i]->layer_count(); ++k) {
      const size_t size = layer_of(i, k).size();
      store<uint32_t>(word, static_cast<uint32_t>(size));
      out.insert(out.end(), word, word + 4);
      total += size;
    }
  }
  out.reserve(out.size() + total);
  for (size_t i = 0; i < n; ++i) {
    for (size_t k = 0; k < set.layered[i]->layer_count(); ++k) {
      const std::vector<uint8_t>& bytes = layer_of(i, k);
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
  }
}

struct ChunkEncoder::Items {
  std::vector<LaszipItem> items;
  ItemSet set;
  ArithmeticEncoder enc;
  // The split coding's copies of the items: POINT14 coding its x, y and z
  // layers; its other layers; none of its layers, followed by the other items.
  std::vector<ItemSet> parts;
};

ChunkEncoder::~ChunkEncoder() = default;

Result<std::unique_ptr<ChunkEncoder>> ChunkEncoder::make(const std::vector<LaszipItem>& items, bool layered) {
  KX_RETURN_IF_ERROR(check_items(layered ? kLayeredChunked : kPointwiseChunked, items));
  std::unique_ptr<ChunkEncoder> e(new ChunkEncoder());
  e->items_ = std::make_unique<Items>();
  e->items_->items = items;
  e->items_->set = make_items(items, layered, false);
  e->layered_ = layered;
  for (const LaszipItem& item : items) e->record_size_ += item.size;
  return e;
}

void ChunkEncoder::encode(const uint8_t* records, uint64_t count, uint64_t stride, std::vector<uint8_t>& out) {
  if (count == 0) return;
  ItemSet& set = items_->set;
  const size_t n = set.offsets.size();
  if (!layered_) {
    out.insert(out.end(), records, records + record_size_);
    for (size_t i = 0; i < n; ++i) set.pointwise[i]->init(records + set.offsets[i]);
    ArithmeticEncoder& enc = items_->enc;
    enc.init(&out);
    for (uint64_t j = 1; j < count; ++j) {
      const uint8_t* rec = records + j * stride;
      for (size_t i = 0; i < n; ++i) set.pointwise[i]->write(enc, rec + set.offsets[i]);
    }
    enc.done();
    return;
  }
  code_layered(set, n, records, count, stride);
  append_layered(records, record_size_, count, set,
                 [&](size_t i, size_t k) -> const std::vector<uint8_t>& { return set.layered[i]->layer(k); }, out);
}

void ChunkEncoder::encode_split(kxbase::ThreadPool& pool, const uint8_t* records, uint64_t count, uint64_t stride,
                                std::vector<uint8_t>& out) {
  Items& it = *items_;
  if (!layered_ || count < 2 || pool.size() < 2 || it.items[0].type != kPoint14) {
    encode(records, count, stride, out);
    return;
  }
  const size_t n = it.set.offsets.size();
  const size_t parts = n > 1 ? 3 : 2;
  if (it.parts.empty()) {
    for (size_t p = 0; p < parts; ++p) it.parts.push_back(make_items(it.items, true, false));
    it.parts[0].layered[0]->code_layers(kPoint14XyzLayers);
    it.parts[1].layered[0]->code_layers(kPoint14OtherLayers);
    if (parts == 3) it.parts[2].layered[0]->code_layers(0);
  }
  // Every part follows POINT14 through the records, for the scanner
  // channel the other items take as their context.
  pool.parallel_for(parts, [&](size_t p) { code_layered(it.parts[p], p == 2 ? n : 1, records, count, stride); });
  append_layered(records, record_size_, count, it.set,
                 [&](size_t i, size_t k) -> const std::vector<uint8_t>& {
                   if (i > 0) return it.parts[2].layered[i]->layer(k);
                   return it.parts[(kPoint14XyzLayers >> k) & 1 ? 0 : 1].layered[0]->layer(k);
                 },
                 out);
}

}  // namespace gorvex::pointcloud::laz
