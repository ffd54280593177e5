#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/memory_limit.h"
#include "core/drivers/common/raw_layout.h"
#include "core/drivers/common/side_files.h"
#include "base/utf8.h"
#include "core/drivers/hfa/hfa.h"
#include "core/drivers/nodata.h"
#include "base/thread_pool.h"
#include "core/par.h"
#include "core/sample_buffer.h"
#include "base/mapped_file.h"
#include "raster_lib/formats/hfa/layer_nodes.h"
#include "raster_lib/sample_convert.h"

namespace gorvex::drivers::hfa {
namespace {

using kxraster::DataType;

constexpr std::string_view kSignature = "EHFA_HEADER_TAG";
constexpr size_t kMaxSiblings = 100000;

Error bad(const std::string& reason) { return Error::invalid_data("Imagine: " + reason); }

size_t bytes_per_sample(DataType t) {
  switch (t) {
    case DataType::U8: case DataType::I8: return 1;
    case DataType::U16: case DataType::I16: return 2;
    case DataType::F64: return 8;
    default: return 4;
  }
}

template <class T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);  // the host is little-endian (checked in raw_layout)
  return v;
}

// A run count: the top two bits of the first byte give the number of further
// bytes, its low six bits the high part; the further bytes follow most
// significant first.
Result<std::pair<uint32_t, size_t>> run_count(std::span<const uint8_t> b, size_t pos) {
  if (pos >= b.size()) return kxbase::Err(bad("truncated runs"));
  const size_t more = b[pos] >> 6;
  if (pos + more >= b.size()) return kxbase::Err(bad("truncated runs"));
  uint32_t n = b[pos] & 0x3f;
  for (size_t i = 1; i <= more; ++i) n = n << 8 | b[pos + i];
  return std::pair{n, pos + 1 + more};
}

// A sum of a packed value and the block minimum, in the layer's sample
// type: integers wrap in the sample width, as writers pack signed samples
// as their two's-complement bit patterns relative to the minimum
// (saturating would turn -24000 into 32767).
template <class T>
T wrap(int64_t v) {
  if constexpr (std::is_floating_point_v<T>) return static_cast<T>(v);
  else return static_cast<T>(static_cast<std::make_unsigned_t<T>>(v));
}

// A fixed-width, NUL-padded text field of a tree entry; bytes that are not
// UTF-8 become U+FFFD.
std::string entry_text(const uint8_t* p, size_t width) {
  const char* t = reinterpret_cast<const char*>(p);
  std::string text(t, strnlen(t, width));
  if (kxbase::is_valid_utf8(text)) return text;
  std::string out;
  for (unsigned char c : text) out += c < 0x80 ? std::string(1, char(c)) : std::string("\xEF\xBF\xBD");
  return out;
}

// The top-level entries that become bands: only those of type Eimg_Layer,
// whose data this reader decodes as a layer record. Entries merely named
// "Layer_..." hold other records, and reduced-resolution layers are
// overviews rather than bands.
constexpr kxraster::formats::hfa::LayerNodeRule kBandRule{
    .legacy_type = false, .subsample_type = false, .layer_name = false};

struct Layer {
  Node node;
  uint32_t width = 0, height = 0, block_width = 0, block_height = 0;
  DataType type;
  int bits = 0;
};

}  // namespace

Result<uint16_t> File::u16(uint64_t pos) const {
  if (pos > b_.size() || b_.size() - pos < 2) return kxbase::Err(bad("truncated"));
  return load<uint16_t>(b_.data() + pos);
}
Result<uint32_t> File::u32(uint64_t pos) const {
  if (pos > b_.size() || b_.size() - pos < 4) return kxbase::Err(bad("truncated"));
  return load<uint32_t>(b_.data() + pos);
}
Result<double> File::f64(uint64_t pos) const {
  if (pos > b_.size() || b_.size() - pos < 8) return kxbase::Err(bad("truncated"));
  return load<double>(b_.data() + pos);
}

Result<Node> File::node(uint64_t pos) const {
  if (pos > b_.size() || b_.size() - pos < 20) return kxbase::Err(bad("truncated"));
  Node n;
  n.next = load<uint32_t>(b_.data() + pos);
  n.child = load<uint32_t>(b_.data() + pos + 12);
  n.data = load<uint32_t>(b_.data() + pos + 16);
  if (b_.size() - pos >= 120) {
    n.name = entry_text(b_.data() + pos + 24, 64);
    n.type = entry_text(b_.data() + pos + 88, 32);
  }
  return n;
}

Result<std::vector<Node>> File::children(uint32_t first) const {
  std::vector<Node> out;
  for (uint32_t pos = first; pos != 0 && out.size() < kMaxSiblings;) {
    KX_ASSIGN_OR_RETURN(Node n, node(pos));
    pos = n.next;
    out.push_back(std::move(n));
  }
  return out;
}

Result<std::pair<DataType, int>> pixel_type(uint32_t code) {
  static const std::pair<DataType::Value, int> kTypes[] = {
      {DataType::U8, 1},   {DataType::U8, 2},   {DataType::U8, 4},   {DataType::U8, 8},
      {DataType::I8, 8},   {DataType::U16, 16}, {DataType::I16, 16}, {DataType::U32, 32},
      {DataType::I32, 32}, {DataType::F32, 32}, {DataType::F64, 64}};
  if (code > 10)
    return kxbase::Err(Error::unsupported("Imagine pixel type " + std::to_string(code) + " (complex) is not supported"));
  return std::pair<DataType, int>{kTypes[code].first, kTypes[code].second};
}

uint32_t packed(std::span<const uint8_t> b, size_t i, int bits) {
  auto at = [&](size_t k) -> uint32_t { return k < b.size() ? b[k] : 0; };
  switch (bits) {
    case 0: return 0;
    case 1: return (at(i / 8) >> (i % 8)) & 1;
    case 2: return (at(i / 4) >> (2 * (i % 4))) & 3;
    case 4: return i % 2 == 0 ? at(i / 2) & 0xf : at(i / 2) >> 4;
    case 8: return at(i);
    case 16: return at(2 * i) << 8 | at(2 * i + 1);
    default: return at(4 * i) << 24 | at(4 * i + 1) << 16 | at(4 * i + 2) << 8 | at(4 * i + 3);
  }
}

namespace {

// Decodes one run-length or bit-packed block of `count` samples into `out`.
template <class T>
Result<void> uncompress(std::span<const uint8_t> b, size_t count, T* out) {
  if (b.size() <= 12) return kxbase::Err(bad("truncated block"));
  const int32_t minimum = load<int32_t>(b.data()), runs = load<int32_t>(b.data() + 4);
  const int32_t data_pos = load<int32_t>(b.data() + 8);
  const int bits = b[12];
  const std::span<const uint8_t> values =
      data_pos >= 0 && size_t(data_pos) <= b.size() ? b.subspan(size_t(data_pos)) : std::span<const uint8_t>();
  if (runs == -1) {
    for (size_t i = 0; i < count; ++i) out[i] = wrap<T>(int64_t(packed(values, i, bits)) + minimum);
    return {};
  }
  size_t pos = 13, filled = 0;
  for (int32_t j = 0; j < std::max(runs, 0) && filled < count; ++j) {
    KX_ASSIGN_OR_RETURN(auto run, run_count(b, pos));
    const T v = wrap<T>(int64_t(packed(values, size_t(j), bits)) + minimum);
    const size_t n = std::min<size_t>(run.first, count - filled);
    std::fill(out + filled, out + filled + n, v);
    filled += n;
    pos = run.second;
  }
  std::fill(out + filled, out + count, wrap<T>(minimum));
  return {};
}

// One block-info entry of a layer.
struct Block {
  uint32_t pos = 0, size = 0;
  uint16_t valid = 0, compression = 0;
};

// Decodes a layer's blocks into `band` (width x height samples, already
// filled with the nodata value) on the pool; the failure of the first
// block in file order is reported.
template <class T>
Result<void> decode_blocks(std::span<const uint8_t> b, const std::vector<Block>& blocks, int bits, size_t width,
                           size_t height, size_t bw, size_t bh, T* band) {
  const size_t per_row = (width + bw - 1) / bw;
  const size_t block_cells = bw * bh;
  auto one = [&](size_t k) -> Result<bool> {
    std::vector<uint8_t> scratch;
    const Block& e = blocks[k];
    if (e.valid == 0) return true;
    if (uint64_t(e.pos) + e.size > b.size()) return kxbase::Err(bad("block out of the file"));
    const std::span<const uint8_t> data(b.data() + e.pos, e.size);
    const size_t brow = k / per_row, bcol = k % per_row;
    const size_t y0 = brow * bh, x0 = bcol * bw;
    if (y0 >= height || x0 >= width) return true;
    const size_t rows = std::min(bh, height - y0), cols = std::min(bw, width - x0);
    const T* samples;
    if (e.compression != 0) {
      if constexpr (std::is_same_v<T, float>) {
        // Run-length 32-bit floats are their bit patterns: each packed value
        // plus the block minimum (itself a float's bits) in 32-bit unsigned
        // arithmetic, read back as a float.
        std::vector<uint32_t> bits32(block_cells);
        KX_RETURN_IF_ERROR(uncompress<uint32_t>(data, block_cells, bits32.data()));
        scratch.resize(block_cells * sizeof(float));
        std::memcpy(scratch.data(), bits32.data(), scratch.size());
        samples = reinterpret_cast<const T*>(scratch.data());
      } else if constexpr (std::is_floating_point_v<T>) {
        return kxbase::Err(Error::unsupported("compressed 64-bit floating-point Imagine blocks are not supported"));
      } else {
        scratch.resize(block_cells * sizeof(T));
        KX_RETURN_IF_ERROR(uncompress<T>(data, block_cells, reinterpret_cast<T*>(scratch.data())));
        samples = reinterpret_cast<const T*>(scratch.data());
      }
    } else if (bits < 8) {
      scratch.resize(block_cells * sizeof(T));
      T* s = reinterpret_cast<T*>(scratch.data());
      for (size_t i = 0; i < block_cells; ++i) s[i] = static_cast<T>(packed(data, i, bits));
      samples = s;
    } else {
      if (e.size < block_cells * sizeof(T)) return kxbase::Err(bad("short block"));
      // Little-endian samples as stored (the host is little-endian).
      for (size_t r = 0; r < rows; ++r)
        std::memcpy(band + (y0 + r) * width + x0, data.data() + r * bw * sizeof(T), cols * sizeof(T));
      return true;
    }
    for (size_t r = 0; r < rows; ++r)
      std::memcpy(band + (y0 + r) * width + x0, samples + r * bw, cols * sizeof(T));
    return true;
  };
  // Blocks of ordinary size (64 x 64 to 512 x 512) decode on every thread;
  // huge ones, which only a strange or hostile file has, one at a time, so
  // their buffers are never held by every thread at once.
  kxbase::ThreadPool serial(1);
  kxbase::ThreadPool& pool = block_cells * sizeof(T) > (64u << 20) ? serial : kxbase::global_pool();
  KX_ASSIGN_OR_RETURN(auto done, par::try_map(pool, blocks.size(), one));
  (void)done;
  return {};
}

}  // namespace

Result<std::vector<double>> uncompress(std::span<const uint8_t> block, size_t count) {
  std::vector<int64_t> v(count);
  KX_RETURN_IF_ERROR(uncompress<int64_t>(block, count, v.data()));
  return std::vector<double>(v.begin(), v.end());
}

bool is_hfa(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char sig[15];
  size_t got = 0;
  while (got < sizeof sig) {
    const ssize_t r = ::read(fd, sig + got, sizeof sig - got);
    if (r <= 0) break;
    got += size_t(r);
  }
  ::close(fd);
  return got == sizeof sig && std::string_view(sig, sizeof sig) == kSignature;
}

namespace {

// The CRS of the first PE string in the bytes outside `blocks` (the raster
// data, sorted by position): the string is the data of a tree entry, and
// scanning the pixels for it cost a pass over the whole file. The first
// stretch holding the start of one decides, as a scan of the whole file
// would.
std::optional<kxraster::CrsInfo> pe_string_outside(std::span<const uint8_t> b,
                                                   const std::vector<std::pair<uint64_t, uint64_t>>& blocks) {
  const std::string_view all(reinterpret_cast<const char*>(b.data()), b.size());
  uint64_t at = 0;
  for (size_t i = 0; i <= blocks.size(); ++i) {
    const uint64_t end = i < blocks.size() ? std::min<uint64_t>(blocks[i].first, b.size()) : b.size();
    if (end > at) {
      const std::string_view gap = all.substr(at, end - at);
      if (gap.find("PROJCS[") != std::string_view::npos || gap.find("GEOGCS[") != std::string_view::npos)
        return nodata::pe_string_in(gap);
    }
    if (i < blocks.size()) at = std::max(at, std::min<uint64_t>(blocks[i].second, b.size()));
  }
  return std::nullopt;
}

Result<RasterDataset> read_bytes_of(std::span<const uint8_t> b) {
  if (b.size() < 15 || std::string_view(reinterpret_cast<const char*>(b.data()), 15) != kSignature)
    return kxbase::Err(bad("not an Imagine file"));
  if (b.size() <= 19) return kxbase::Err(bad("truncated"));
  const File file(b);
  KX_ASSIGN_OR_RETURN(uint32_t header, file.u32(16));
  if (uint64_t(header) + 12 > b.size()) return kxbase::Err(bad("truncated"));
  KX_ASSIGN_OR_RETURN(uint32_t root_pos, file.u32(uint64_t(header) + 8));
  KX_ASSIGN_OR_RETURN(Node root, file.node(root_pos));
  KX_ASSIGN_OR_RETURN(std::vector<Node> top, file.children(root.child));
  std::vector<kxraster::formats::hfa::NodeHdr> headers;
  headers.reserve(top.size());
  for (const Node& n : top) headers.push_back({n.name, n.type});
  std::vector<Layer> layers;
  for (size_t index : kxraster::formats::hfa::select_layer_nodes(headers, kBandRule)) {
    Node& n = top[index];
    Layer l;
    KX_ASSIGN_OR_RETURN(l.width, file.u32(n.data));
    KX_ASSIGN_OR_RETURN(l.height, file.u32(uint64_t(n.data) + 4));
    KX_ASSIGN_OR_RETURN(uint16_t code, file.u16(uint64_t(n.data) + 10));
    KX_ASSIGN_OR_RETURN(l.block_width, file.u32(uint64_t(n.data) + 12));
    KX_ASSIGN_OR_RETURN(l.block_height, file.u32(uint64_t(n.data) + 16));
    KX_ASSIGN_OR_RETURN(auto pt, pixel_type(code));
    l.type = pt.first;
    l.bits = pt.second;
    l.node = std::move(n);
    layers.push_back(std::move(l));
  }
  if (layers.empty()) return kxbase::Err(bad("no raster layer"));
  const size_t width = layers[0].width, height = layers[0].height;
  const DataType type = layers[0].type;
  // The output is refused before it is allocated when its size overflows or
  // exceeds what the file could describe; an empty layer has no blocks.
  const size_t cells = width * height;
  if (height != 0 && cells / height != width) return kxbase::Err(bad("raster too large"));
  if (!common::fits_in_memory(cells, bytes_per_sample(type) * layers.size())) return kxbase::Err(bad("raster too large"));

  // Samples go straight into the layer type, band after band.
  kxraster::RasterData data = kxraster::RasterData::new_filled(type, 0, 0.0);
  std::vector<std::pair<uint64_t, uint64_t>> block_ranges;  // where the pixels lie, for the PE search
  std::optional<double> nodata;
  std::optional<Node> map_info, projection;
  for (size_t li = 0; li < layers.size(); ++li) {
    const Layer& l = layers[li];
    if (l.width != width || l.height != height)
      return kxbase::Err(Error::unsupported("Imagine layers of different sizes are not supported"));
    if (l.type != type) return kxbase::Err(Error::unsupported("Imagine layers of different types are not supported"));
    KX_ASSIGN_OR_RETURN(std::vector<Node> kids, file.children(l.node.child));
    const Node* state = nullptr;
    bool seen_nodata = false;
    for (const Node& k : kids) {
      if (k.type == "Eimg_NonInitializedValue" && !seen_nodata) {
        seen_nodata = true;
        KX_ASSIGN_OR_RETURN(uint16_t code, file.u16(uint64_t(k.data) + 16));
        KX_ASSIGN_OR_RETURN(auto pt, pixel_type(code));
        const uint64_t at = uint64_t(k.data) + 20;
        const size_t n = bytes_per_sample(pt.first);
        if (at > b.size() || b.size() - at < n) return kxbase::Err(bad("truncated"));
        const uint8_t* p = b.data() + at;
        switch (pt.first) {
          case DataType::U8: nodata = p[0]; break;
          case DataType::I8: nodata = int8_t(p[0]); break;
          case DataType::U16: nodata = load<uint16_t>(p); break;
          case DataType::I16: nodata = load<int16_t>(p); break;
          case DataType::U32: nodata = load<uint32_t>(p); break;
          case DataType::I32: nodata = load<int32_t>(p); break;
          case DataType::F32: nodata = load<float>(p); break;
          default: nodata = load<double>(p); break;
        }
      } else if (k.type == "Eprj_MapInfo" && !map_info) {
        map_info = k;
      } else if (k.type == "Eprj_ProParameters" && !projection) {
        projection = k;
      } else if (k.type == "Edms_State" && !state) {
        state = &k;
      }
    }
    if (!state) return kxbase::Err(bad("a layer has no block index"));
    KX_ASSIGN_OR_RETURN(uint32_t virtual_blocks, file.u32(state->data));
    KX_ASSIGN_OR_RETURN(uint32_t entries, file.u32(uint64_t(state->data) + 14));
    const uint32_t count = std::min(virtual_blocks, entries);
    // Each block-info entry must lie in the file: a hostile count cannot
    // make the loop run past it.
    if (uint64_t(state->data) + 22 + 14 * uint64_t(count) > b.size()) return kxbase::Err(bad("truncated"));

    if (li == 0) data = zeroed_samples(type, cells * layers.size());
    const size_t bw = l.block_width, bh = l.block_height;
    // Imagine blocks are at most a few hundred cells wide; a block that
    // could not be held is refused before one is decoded.
    const bool tiled = width != 0 && bw != 0 && bh != 0;
    if (tiled && bw > (size_t(1) << 28) / bh) return kxbase::Err(bad("block too large"));
    std::vector<Block> blocks(tiled ? count : 0);
    for (uint32_t k = 0; k < blocks.size(); ++k) {
      const uint64_t e = uint64_t(state->data) + 22 + 14 * uint64_t(k);
      blocks[k].pos = load<uint32_t>(b.data() + e + 2);
      blocks[k].size = load<uint32_t>(b.data() + e + 6);
      blocks[k].valid = load<uint16_t>(b.data() + e + 10);
      blocks[k].compression = load<uint16_t>(b.data() + e + 12);
      if (blocks[k].valid != 0) block_ranges.emplace_back(blocks[k].pos, uint64_t(blocks[k].pos) + blocks[k].size);
    }
    // The band starts as the nodata value known by now (a value first seen
    // in this layer holds from this band on), unless its blocks write every
    // cell of it.
    const size_t needed = tiled ? ((width + bw - 1) / bw) * ((height + bh - 1) / bh) : 1;
    bool whole = tiled && blocks.size() >= needed;
    for (size_t k = 0; whole && k < needed; ++k) whole = blocks[k].valid != 0;
    if (!whole && nodata)
      data.visit([&](auto& v) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        std::fill(v.begin() + std::ptrdiff_t(li * cells), v.begin() + std::ptrdiff_t((li + 1) * cells),
                  kxraster::sample_from_f64<T>(*nodata));
      });
    if (!tiled) continue;
    KX_RETURN_IF_ERROR(data.visit([&](auto& v) -> Result<void> {
      return decode_blocks(std::span<const uint8_t>(b), blocks, l.bits, width, height, bw, bh, v.data() + li * cells);
    }));
  }

  common::GeoTransform gt{0, 1, 0, 0, 0, 1};
  std::string map_name, map_units;
  if (map_info) {
    KX_ASSIGN_OR_RETURN(uint32_t n, file.u32(map_info->data));
    const uint64_t base = uint64_t(map_info->data) + n;
    KX_ASSIGN_OR_RETURN(double ulx, file.f64(base + 16));
    KX_ASSIGN_OR_RETURN(double uly, file.f64(base + 24));
    KX_ASSIGN_OR_RETURN(double lry, file.f64(base + 48));
    KX_ASSIGN_OR_RETURN(double pw, file.f64(base + 64));
    KX_ASSIGN_OR_RETURN(double ph, file.f64(base + 72));
    // The CRS's name and the map units: text fields at the record's start
    // and after the pixel size.
    if (n <= 256 && uint64_t(map_info->data) + 8 + n <= b.size())
      map_name.assign(reinterpret_cast<const char*>(b.data() + map_info->data + 8), n);
    if (auto count = file.u32(base + 80); count.ok() && count.value() <= 256 &&
                                         base + 88 + count.value() <= b.size())
      map_units.assign(reinterpret_cast<const char*>(b.data() + base + 88), count.value());
    map_name.resize(std::strlen(map_name.c_str()));
    map_units.resize(std::strlen(map_units.c_str()));
    // The pixel size is unsigned: a grid whose first row is its south edge
    // (as GDAL writes a south-up source) says so by a lower-right centre
    // north of the upper-left one.
    const bool south_up = height > 1 && lry > uly;
    gt = {ulx - pw / 2, pw, 0, south_up ? uly - ph / 2 : uly + ph / 2, 0, south_up ? ph : -ph};
  }
  // Row 0 is always north, as in every other reader.
  common::make_north_up(data, width, height, layers.size(), gt);
  // The ESRI PE string when the file has one (it states every CRS ESRI
  // can), else the projection and datum records of the layer.
  std::sort(block_ranges.begin(), block_ranges.end());
  std::optional<kxraster::CrsInfo> pe = pe_string_outside(b, block_ranges);
  if (!pe && projection) {
    const Node* datum = nullptr;
    std::vector<Node> below;
    if (projection->child) {
      if (auto kids = file.children(projection->child); kids.ok()) below = std::move(kids).value();
    }
    for (const Node& k : below)
      if (k.type == "Eprj_Datum") {
        datum = &k;
        break;
      }
    pe = projection_crs(file, *projection, datum, map_name, map_units);
  }
  kxraster::CrsInfo crs = pe.value_or(kxraster::CrsInfo{});
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster,
                      common::make_raster(width, height, layers.size(), std::move(data), gt, nodata, std::move(crs)));
  raster.grid_stated = map_info.has_value();
  RasterDataset out{std::move(raster), nodata.has_value(), formats::RasterDriver::HFA};
  // A layer's name is what its band is called ("Layer_1" unless renamed).
  if (std::any_of(layers.begin(), layers.end(), [](const Layer& l) { return !l.node.name.empty(); })) {
    out.band_attributes.resize(layers.size());
    for (size_t i = 0; i < layers.size(); ++i) out.band_attributes[i].description = layers[i].node.name;
  }
  return out;
}

}  // namespace

Result<RasterDataset> read(const std::string& path) {
  // A mapping of the file, where it can be made: blocks are copied from it
  // into the bands, with no copy of the file in between. A file truncated
  // meanwhile reads as zeros, which the watch turns into an error.
  const kxbase::MappingWatch watch(path);
  std::optional<std::shared_ptr<const kxbase::MappedFile>> mapping = kxbase::MappedFile::open(path);
  std::vector<uint8_t> read_bytes;
  if (!mapping) {
    auto bytes = par::read_file(path);
    if (!bytes.ok()) return kxbase::Err(Error(std::move(bytes).error()));
    read_bytes = std::move(*bytes);
  }
  const std::span<const uint8_t> b = mapping ? (*mapping)->bytes() : std::span<const uint8_t>(read_bytes);
  Result<RasterDataset> out = read_bytes_of(b);
  if (watch.faulted())
    return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::UnexpectedEof,
                                             path + " was truncated while it was read")));
  return out;
}

}  // namespace gorvex::drivers::hfa
