#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/memory_limit.h"
#include "core/drivers/common/raw_layout.h"
#include "core/drivers/common/side_files.h"
#include "base/utf8.h"
#include "core/drivers/hfa/hfa.h"
#include "core/drivers/nodata.h"
#include "core/par.h"
#include "raster_lib/formats/hfa/layer_nodes.h"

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

double wrap(double v, DataType t) {
  const int64_t i = int64_t(v);
  switch (t) {
    case DataType::I8: return double(int8_t(uint8_t(i)));
    case DataType::U8: return double(uint8_t(i));
    case DataType::I16: return double(int16_t(uint16_t(i)));
    case DataType::U16: return double(uint16_t(i));
    case DataType::I32: return double(int32_t(uint32_t(i)));
    case DataType::U32: return double(uint32_t(i));
    default: return v;
  }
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

Result<std::vector<double>> uncompress(std::span<const uint8_t> b, size_t count) {
  if (b.size() <= 12) return kxbase::Err(bad("truncated block"));
  const int32_t minimum = load<int32_t>(b.data()), runs = load<int32_t>(b.data() + 4);
  const int32_t data_pos = load<int32_t>(b.data() + 8);
  const int bits = b[12];
  const std::span<const uint8_t> values =
      data_pos >= 0 && size_t(data_pos) <= b.size() ? b.subspan(size_t(data_pos)) : std::span<const uint8_t>();
  std::vector<double> out;
  out.reserve(count);
  if (runs == -1) {
    for (size_t i = 0; i < count; ++i) out.push_back(double(packed(values, i, bits)) + minimum);
    return out;
  }
  size_t pos = 13;
  for (int32_t j = 0; j < std::max(runs, 0) && out.size() < count; ++j) {
    KX_ASSIGN_OR_RETURN(auto run, run_count(b, pos));
    const double v = double(packed(values, size_t(j), bits)) + minimum;
    out.insert(out.end(), std::min<size_t>(run.first, count - out.size()), v);
    pos = run.second;
  }
  out.resize(count, double(minimum));
  return out;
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

Result<RasterDataset> read(const std::string& path) {
  auto bytes = par::read_file(path);
  if (!bytes.ok()) return kxbase::Err(Error(std::move(bytes).error()));
  const std::vector<uint8_t>& b = *bytes;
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
  if (!common::fits_in_memory(cells, sizeof(double) * layers.size())) return kxbase::Err(bad("raster too large"));

  std::vector<double> out;
  std::optional<double> nodata;
  std::optional<Node> map_info;
  for (const Layer& l : layers) {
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
      } else if (k.type == "Edms_State" && !state) {
        state = &k;
      }
    }
    if (!state) return kxbase::Err(bad("a layer has no block index"));
    KX_ASSIGN_OR_RETURN(uint32_t virtual_blocks, file.u32(state->data));
    KX_ASSIGN_OR_RETURN(uint32_t entries, file.u32(uint64_t(state->data) + 14));
    const uint32_t blocks = std::min(virtual_blocks, entries);
    // Each block-info entry must lie in the file: a hostile count cannot
    // make the loop run past it.
    if (uint64_t(state->data) + 22 + 14 * uint64_t(blocks) > b.size()) return kxbase::Err(bad("truncated"));

    if (out.empty()) out.reserve(cells * layers.size());
    const size_t band0 = out.size();
    out.resize(band0 + cells, nodata.value_or(0));
    double* band = out.data() + band0;
    const size_t bw = l.block_width, bh = l.block_height;
    if (width == 0 || bw == 0 || bh == 0) continue;
    const size_t per_row = (width + bw - 1) / bw;
    // Imagine blocks are at most a few hundred cells wide; a block that
    // could not be held is refused before one is decoded.
    if (bw > (size_t(1) << 28) / bh) return kxbase::Err(bad("block too large"));
    const size_t block_cells = bw * bh;
    for (uint32_t k = 0; k < blocks; ++k) {
      const uint64_t e = uint64_t(state->data) + 22 + 14 * uint64_t(k);
      KX_ASSIGN_OR_RETURN(uint32_t pos, file.u32(e + 2));
      KX_ASSIGN_OR_RETURN(uint32_t size, file.u32(e + 6));
      KX_ASSIGN_OR_RETURN(uint16_t valid, file.u16(e + 10));
      KX_ASSIGN_OR_RETURN(uint16_t compression, file.u16(e + 12));
      if (valid == 0) continue;
      if (uint64_t(pos) + size > b.size()) return kxbase::Err(bad("block out of the file"));
      const std::span<const uint8_t> data(b.data() + pos, size);
      const size_t brow = k / per_row, bcol = k % per_row;
      std::vector<double> samples;
      if (compression != 0) {
        if (type == DataType::F32 || type == DataType::F64)
          return kxbase::Err(Error::unsupported("compressed floating-point Imagine blocks are not supported"));
        KX_ASSIGN_OR_RETURN(samples, uncompress(data, block_cells));
        // Writers pack signed samples as their two's-complement bit patterns
        // relative to the minimum: the sum wraps in the layer's sample width
        // (saturating it would turn -24000 into 32767).
        for (double& v : samples) v = wrap(v, type);
      } else if (l.bits < 8) {
        samples.resize(block_cells);
        for (size_t i = 0; i < block_cells; ++i) samples[i] = packed(data, i, l.bits);
      } else {
        const size_t need = block_cells * bytes_per_sample(type);
        if (size < need) return kxbase::Err(bad("short block"));
        common::RawLayout layout;
        layout.columns = block_cells;
        layout.rows = 1;
        layout.bands = 1;
        layout.data_type = type;
        layout.little_endian = true;
        KX_ASSIGN_OR_RETURN(kxraster::RasterData decoded, common::decode(data, layout));
        samples = decoded.to_f64_vec();
      }
      for (size_t r = 0; r < bh; ++r) {
        const size_t y = brow * bh + r;
        if (y >= height) break;
        for (size_t c = 0; c < bw; ++c) {
          const size_t x = bcol * bw + c;
          if (x >= width) continue;
          band[y * width + x] = samples[r * bw + c];
        }
      }
    }
  }

  common::GeoTransform gt{0, 1, 0, 0, 0, 1};
  if (map_info) {
    KX_ASSIGN_OR_RETURN(uint32_t n, file.u32(map_info->data));
    const uint64_t base = uint64_t(map_info->data) + n;
    KX_ASSIGN_OR_RETURN(double ulx, file.f64(base + 16));
    KX_ASSIGN_OR_RETURN(double uly, file.f64(base + 24));
    KX_ASSIGN_OR_RETURN(double lry, file.f64(base + 48));
    KX_ASSIGN_OR_RETURN(double pw, file.f64(base + 64));
    KX_ASSIGN_OR_RETURN(double ph, file.f64(base + 72));
    // The pixel size is unsigned: a grid whose first row is its south edge
    // (as GDAL writes a south-up source) says so by a lower-right centre
    // north of the upper-left one.
    const bool south_up = height > 1 && lry > uly;
    gt = {ulx - pw / 2, pw, 0, south_up ? uly - ph / 2 : uly + ph / 2, 0, south_up ? ph : -ph};
  }
  kxraster::RasterData data = kxraster::RasterData::from_f64_vec(type, std::move(out));
  // Row 0 is always north, as in every other reader.
  common::make_north_up(data, width, height, layers.size(), gt);
  kxraster::CrsInfo crs = nodata::hfa_pe_string(path).value_or(kxraster::CrsInfo{});
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster,
                      common::make_raster(width, height, layers.size(), std::move(data), gt, nodata, std::move(crs)));
  return RasterDataset{std::move(raster), nodata.has_value(), formats::RasterDriver::HFA};
}

}  // namespace gorvex::drivers::hfa
