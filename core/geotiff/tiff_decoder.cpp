// TIFF 6.0 structure (Adobe, 1992) and BigTIFF (the 2007 extension with
// version 43 and 8-byte offsets). The floating-point predictor follows Adobe's
// TIFF Technical Note 3 (2005): the bytes of a row are differenced, and the
// sample bytes are stored as byte planes, most significant plane first,
// whatever the file's byte order.
#include "core/geotiff/tiff_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <unordered_set>

#include "base/bytes.h"
#include "base/huge_pages.h"
#include "geotiff_lib/codecs/image_chunks.h"
#include "geotiff_lib/compression/byte_codecs.h"
#include "geotiff_lib/predictor/predictor.h"

namespace gorvex::geotiff {

namespace {

constexpr size_t kMaxDirectories = 65536;  // bound of the chain walk when seeking

DecodeError err(std::string m) { return DecodeError{std::move(m)}; }
DecodeError unsupported(std::string m) { return DecodeError{std::move(m), true}; }

struct Entry {
  uint16_t type = 0;
  uint64_t count = 0;
  uint8_t field[8] = {};  // value-or-offset field as stored
};

size_t type_size(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;   // BYTE ASCII SBYTE UNDEFINED
    case 3: case 8: return 2;                   // SHORT SSHORT
    case 4: case 9: case 11: case 13: return 4;  // LONG SLONG FLOAT IFD
    case 5: case 10: case 12: return 8;         // RATIONAL SRATIONAL DOUBLE
    case 16: case 17: case 18: return 8;        // LONG8 SLONG8 IFD8
    default: return 0;
  }
}

template <class T>
void swap_in_place(uint8_t* p, size_t count) {
  T* t = reinterpret_cast<T*>(p);
  for (size_t i = 0; i < count; ++i) {
    T v;
    std::memcpy(&v, &t[i], sizeof v);
    v = byte_swap(v);
    std::memcpy(&t[i], &v, sizeof v);
  }
}

}  // namespace

size_t chunk_sample_count(const ChunkSamples& s) {
  return std::visit(
      [](const auto& v) -> size_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, F16Samples>) return v.bits.size();
        else return v.size();
      },
      s);
}

struct TiffDecoder::Impl {
  std::shared_ptr<const ByteSource> src;
  bool le = true;
  bool big = false;
  uint64_t first_ifd = 0;
  // Offsets of the directories found so far, in chain order, so that
  // positioning on directory n after n - 1 reads one directory, not n.
  std::vector<uint64_t> chain;
  std::unordered_set<uint64_t> chain_seen;
  uint64_t ifd = 0;       // offset of the current directory
  uint64_t next_ifd = 0;  // offset of the one after it (0: none)
  std::map<uint16_t, Entry> entries;

  uint32_t width = 0, height = 0;
  uint16_t spp = 1;
  uint16_t bits = 8;
  uint16_t format = 1;
  uint16_t compression = 1;
  uint16_t predictor = 1;
  uint16_t photometric = 1;
  // The JPEGTables tag: tables shared by every JPEG chunk of the image.
  std::vector<uint8_t> jpeg_tables;
  bool planar = false;
  bool tiled = false;
  uint32_t cw = 0, ch = 0;
  uint64_t across = 0, down = 0;
  std::vector<uint64_t> offsets, counts;
  // Compressed bytes of the chunk being decoded. Readers open a decoder per
  // thread for every read, so the buffer belongs to the thread and serves
  // every decoder it runs (one chunk at a time): window after window then
  // allocates (and faults in) nothing. Only a buffer up to kKeptCoded stays
  // with the thread; a larger one lives as long as its decoder.
  static constexpr size_t kKeptCoded = size_t{16} << 20;
  std::unique_ptr<uint8_t[]> coded;
  size_t coded_size = 0;

  std::span<uint8_t> coded_buffer(size_t n) {
    if (n <= kKeptCoded) {
      thread_local std::unique_ptr<uint8_t[]> kept;
      thread_local size_t kept_size = 0;
      if (n > kept_size) {
        kept.reset(new uint8_t[n]);  // left uninitialised: every use fills it first
        kept_size = n;
      }
      return {kept.get(), n};
    }
    if (n > coded_size) {
      coded.reset(new uint8_t[n]);
      coded_size = n;
    }
    return {coded.get(), n};
  }

  uint16_t u16(const uint8_t* p) const {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return le == (std::endian::native == std::endian::little) ? v : byte_swap(v);
  }
  uint32_t u32(const uint8_t* p) const {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return le == (std::endian::native == std::endian::little) ? v : byte_swap(v);
  }
  uint64_t u64(const uint8_t* p) const {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return le == (std::endian::native == std::endian::little) ? v : byte_swap(v);
  }

  DecodeResult<void> read(uint64_t off, uint8_t* out, size_t n) const {
    auto r = src->read_exact_at(off, std::span<uint8_t>(out, n));
    if (!r.ok()) return kxbase::Err(err("cannot read " + std::to_string(n) + " bytes at offset " +
                                        std::to_string(off) + ": " + r.error().text()));
    return {};
  }

  // Reads a directory's entries and its next-directory offset.
  DecodeResult<void> load_directory(uint64_t off) {
    const size_t count_size = big ? 8 : 2;
    const size_t entry_size = big ? 20 : 12;
    uint8_t buf[8];
    KX_RETURN_IF_ERROR(read(off, buf, count_size));
    const uint64_t n = big ? u64(buf) : u16(buf);
    const uint64_t fsize = src->size();
    if (n > fsize / entry_size) return kxbase::Err(err("the directory at offset " + std::to_string(off) +
                                                     " declares more entries than the file holds"));
    std::vector<uint8_t> table(static_cast<size_t>(n) * entry_size + (big ? 8 : 4));
    KX_RETURN_IF_ERROR(read(off + count_size, table.data(), table.size()));
    entries.clear();
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* e = table.data() + i * entry_size;
      Entry en;
      en.type = u16(e + 2);
      en.count = big ? u64(e + 4) : u32(e + 4);
      std::memcpy(en.field, e + (big ? 12 : 8), big ? 8 : 4);
      entries.emplace(u16(e), en);  // the first entry of a tag wins
    }
    const uint8_t* tail = table.data() + n * entry_size;
    next_ifd = big ? u64(tail) : u32(tail);
    ifd = off;
    return {};
  }

  // All values of a numeric entry as unsigned integers.
  DecodeResult<std::vector<uint64_t>> values(uint16_t tag, const Entry& e,
                                             uint64_t limit = UINT64_MAX) const {
    const size_t sz = type_size(e.type);
    if (sz == 0 || e.type == 2 || e.type == 5 || e.type == 10 || e.type == 11 || e.type == 12 ||
        e.type == 13) {
      return kxbase::Err(err("tag " + std::to_string(tag) + " has the unexpected type " +
                             std::to_string(e.type)));
    }
    if (e.count > src->size() / sz)
      return kxbase::Err(err("tag " + std::to_string(tag) + " declares more values than the file holds"));
    const uint64_t take = std::min(e.count, limit);
    const size_t bytes = static_cast<size_t>(take) * sz;
    std::vector<uint8_t> raw(bytes);
    const size_t inline_cap = big ? 8 : 4;
    if (e.count * sz <= inline_cap) {
      kxbase::copy_bytes(raw.data(), e.field, bytes);
    } else {
      const uint64_t off = big ? u64(e.field) : u32(e.field);
      KX_RETURN_IF_ERROR(read(off, raw.data(), bytes));
    }
    std::vector<uint64_t> out(static_cast<size_t>(take));
    for (size_t i = 0; i < out.size(); ++i) {
      const uint8_t* p = raw.data() + i * sz;
      switch (sz) {
        case 1: out[i] = p[0]; break;
        case 2: out[i] = u16(p); break;
        case 4: out[i] = u32(p); break;
        default: out[i] = u64(p); break;
      }
    }
    return out;
  }

  DecodeResult<std::optional<uint64_t>> first(uint16_t tag) const {
    auto it = entries.find(tag);
    if (it == entries.end()) return std::optional<uint64_t>();
    if (it->second.count == 0) return std::optional<uint64_t>();
    KX_ASSIGN_OR_RETURN(auto v, values(tag, it->second, 1));
    return std::optional<uint64_t>(v[0]);
  }

  // Chunks coded as images (JPEG, WebP, JPEG XL): their codecs deliver
  // samples in the host's order and take no predictor.
  bool image_coded() const {
    return compression == 7 || compression == 50001 || compression == 50002 || compression == 52546;
  }
  // Samples stored as a bit stream, most significant bit first, and unpacked
  // after decoding: every depth that is not a whole number of bytes, and 24
  // bits, which has no three-byte type to be read into.
  bool bit_packed() const { return bits % 8 != 0 || bits == 24; }

  DecodeResult<void> setup_image() {
    auto need = [&](uint16_t tag, const char* name) -> DecodeResult<uint64_t> {
      KX_ASSIGN_OR_RETURN(auto v, first(tag));
      if (!v) return kxbase::Err(err(std::string("the image has no ") + name + " tag"));
      return *v;
    };
    auto get = [&](uint16_t tag, uint64_t dflt) -> DecodeResult<uint64_t> {
      KX_ASSIGN_OR_RETURN(auto v, first(tag));
      return v.value_or(dflt);
    };
    KX_ASSIGN_OR_RETURN(uint64_t w, need(256, "ImageWidth"));
    KX_ASSIGN_OR_RETURN(uint64_t h, need(257, "ImageLength"));
    if (w == 0 || h == 0 || w > UINT32_MAX || h > UINT32_MAX)
      return kxbase::Err(err("invalid image size " + std::to_string(w) + " x " + std::to_string(h)));
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    KX_ASSIGN_OR_RETURN(uint64_t s, get(277, 1));
    if (s > 65535) return kxbase::Err(err("SamplesPerPixel " + std::to_string(s) + " is out of range"));
    spp = s == 0 ? 1 : static_cast<uint16_t>(s);
    KX_ASSIGN_OR_RETURN(uint64_t pc, get(284, 1));
    planar = pc == 2 && spp > 1;
    KX_ASSIGN_OR_RETURN(uint64_t b, get(258, 1));
    KX_ASSIGN_OR_RETURN(uint64_t f, get(339, 1));
    KX_ASSIGN_OR_RETURN(uint64_t c, get(259, 1));
    KX_ASSIGN_OR_RETURN(uint64_t p, get(317, 1));
    bits = static_cast<uint16_t>(std::min<uint64_t>(b, 65535));
    format = static_cast<uint16_t>(std::min<uint64_t>(f, 65535));
    compression = static_cast<uint16_t>(std::min<uint64_t>(c, 65535));
    predictor = static_cast<uint16_t>(std::min<uint64_t>(p, 65535));
    KX_ASSIGN_OR_RETURN(uint64_t ph, get(262, 1));
    photometric = static_cast<uint16_t>(std::min<uint64_t>(ph, 65535));
    jpeg_tables.clear();
    // Every sample must have the same depth and format.
    for (uint16_t tag : {uint16_t{258}, uint16_t{339}}) {
      auto it = entries.find(tag);
      if (it != entries.end() && it->second.count > 1) {
        KX_ASSIGN_OR_RETURN(auto all, values(tag, it->second));
        for (uint64_t v : all)
          if (v != all[0]) return kxbase::Err(err("samples of different depths or formats are not supported"));
      }
    }
    const bool is_float = format == 3;
    // Unsigned samples of any depth up to 32 bits are unpacked into the next
    // byte-sized type (12 bits into UInt16, as the reference reader has them).
    const bool supported_bits = is_float ? (bits == 16 || bits == 32 || bits == 64)
                                         : (bits == 8 || bits == 16 || bits == 32 || bits == 64 ||
                                            (bits >= 1 && bits < 32 && format != 2));
    if (!supported_bits || format == 0 || format > 4 || (format == 3 && bits < 16))
      return kxbase::Err((format >= 1 && format <= 6 ? unsupported : err)(
          "BitsPerSample " + std::to_string(bits) + " with SampleFormat " +
                             std::to_string(format) + " is not supported"));
    if (!(compression == 1 || compression == 5 || compression == 8 || compression == 32946 ||
          compression == 32773 || compression == 50000 || image_coded()))
      return kxbase::Err(unsupported("compression " + std::to_string(compression) + " is not supported"));
    if ((compression == 7 || compression == 50001) && bits != 8)
      return kxbase::Err(err("compression " + std::to_string(compression) + " with BitsPerSample " +
                             std::to_string(bits) + " is not supported"));
    if (compression == 7) {
      if (auto it = entries.find(347); it != entries.end() && it->second.count > 0) {
        KX_ASSIGN_OR_RETURN(auto t, values(347, it->second));
        jpeg_tables.assign(t.begin(), t.end());
      }
    }
    if (!(predictor == 1 || predictor == 2 || predictor == 3))
      return kxbase::Err(err("predictor " + std::to_string(predictor) + " is not supported"));
    if (predictor == 3 && !is_float)
      return kxbase::Err(err("the floating-point predictor needs floating-point samples"));
    if (predictor == 2 && (bits % 8 != 0 || bits == 24))
      return kxbase::Err(err("the horizontal predictor needs samples of 8, 16, 32 or 64 bits"));

    tiled = entries.count(322) || entries.count(324);
    uint16_t off_tag = tiled ? 324 : 273, cnt_tag = tiled ? 325 : 279;
    if (tiled) {
      KX_ASSIGN_OR_RETURN(uint64_t tw, need(322, "TileWidth"));
      KX_ASSIGN_OR_RETURN(uint64_t tl, need(323, "TileLength"));
      if (tw == 0 || tl == 0 || tw > UINT32_MAX || tl > UINT32_MAX)
        return kxbase::Err(err("invalid tile size " + std::to_string(tw) + " x " + std::to_string(tl)));
      cw = static_cast<uint32_t>(tw);
      ch = static_cast<uint32_t>(tl);
    } else {
      KX_ASSIGN_OR_RETURN(uint64_t rps, get(278, UINT32_MAX));
      if (rps == 0) return kxbase::Err(err("RowsPerStrip is 0"));
      cw = width;
      ch = static_cast<uint32_t>(std::min<uint64_t>(rps, height));
    }
    across = (uint64_t{width} + cw - 1) / cw;
    down = (uint64_t{height} + ch - 1) / ch;
    const uint64_t expected = across * down * (planar ? spp : 1);
    auto oit = entries.find(off_tag);
    auto cit = entries.find(cnt_tag);
    if (oit == entries.end() || cit == entries.end())
      return kxbase::Err(err("the image has no chunk offsets or byte counts"));
    KX_ASSIGN_OR_RETURN(offsets, values(off_tag, oit->second));
    KX_ASSIGN_OR_RETURN(counts, values(cnt_tag, cit->second));
    if (offsets.size() < expected || counts.size() < expected)
      return kxbase::Err(err("the image has " + std::to_string(std::min(offsets.size(), counts.size())) +
                             " chunks, expected " + std::to_string(expected)));
    offsets.resize(static_cast<size_t>(expected));
    counts.resize(static_cast<size_t>(expected));
    return {};
  }

};

TiffDecoder::TiffDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TiffDecoder::TiffDecoder(TiffDecoder&&) noexcept = default;
TiffDecoder& TiffDecoder::operator=(TiffDecoder&&) noexcept = default;
TiffDecoder::~TiffDecoder() = default;

DecodeResult<TiffDecoder> TiffDecoder::open(std::shared_ptr<const ByteSource> source) {
  auto impl = std::make_unique<Impl>();
  impl->src = std::move(source);
  uint8_t h[16];
  const size_t got = std::min<uint64_t>(impl->src->size(), 16);
  if (got < 8) return kxbase::Err(err("not a TIFF file: too short"));
  KX_RETURN_IF_ERROR(impl->read(0, h, got));
  if (h[0] == 'I' && h[1] == 'I') impl->le = true;
  else if (h[0] == 'M' && h[1] == 'M') impl->le = false;
  else return kxbase::Err(err("not a TIFF file: bad byte-order mark"));
  const uint16_t version = impl->u16(h + 2);
  if (version == 42) {
    impl->first_ifd = impl->u32(h + 4);
  } else if (version == 43) {
    if (got < 16) return kxbase::Err(err("not a TIFF file: BigTIFF header is too short"));
    if (impl->u16(h + 4) != 8) return kxbase::Err(err("BigTIFF offsets of " + std::to_string(impl->u16(h + 4)) + " bytes are not supported"));
    impl->big = true;
    impl->first_ifd = impl->u64(h + 8);
  } else {
    return kxbase::Err(err("not a TIFF file: version " + std::to_string(version)));
  }
  if (impl->first_ifd == 0 || impl->first_ifd >= impl->src->size())
    return kxbase::Err(err("the first image directory lies outside the file"));
  KX_RETURN_IF_ERROR(impl->load_directory(impl->first_ifd));
  KX_RETURN_IF_ERROR(impl->setup_image());
  return TiffDecoder(std::move(impl));
}

DecodeResult<void> TiffDecoder::seek_to_image(size_t index) {
  Impl& m = *impl_;
  if (m.chain.empty()) {
    m.chain.push_back(m.first_ifd);
    m.chain_seen.insert(m.first_ifd);
  }
  while (m.chain.size() <= index) {
    KX_RETURN_IF_ERROR(m.load_directory(m.chain.back()));
    const uint64_t off = m.next_ifd;
    if (off == 0 || off >= m.src->size()) return kxbase::Err(err("image " + std::to_string(index) + " does not exist"));
    if (!m.chain_seen.insert(off).second || m.chain.size() >= kMaxDirectories)
      return kxbase::Err(err("the image directory chain loops"));
    m.chain.push_back(off);
  }
  KX_RETURN_IF_ERROR(m.load_directory(m.chain[index]));
  return m.setup_image();
}

bool TiffDecoder::more_images() const { return impl_->next_ifd != 0; }
bool TiffDecoder::bigtiff() const { return impl_->big; }
bool TiffDecoder::little_endian() const { return impl_->le; }
DecodeResult<std::optional<uint64_t>> TiffDecoder::tag_u64(uint16_t tag) const { return impl_->first(tag); }
uint32_t TiffDecoder::width() const { return impl_->width; }
uint32_t TiffDecoder::height() const { return impl_->height; }
uint16_t TiffDecoder::samples_per_pixel() const { return impl_->spp; }
uint16_t TiffDecoder::bits_per_sample() const { return impl_->bits; }
bool TiffDecoder::planar() const { return impl_->planar; }
bool TiffDecoder::tiled() const { return impl_->tiled; }
uint32_t TiffDecoder::chunk_width() const { return impl_->cw; }
uint32_t TiffDecoder::chunk_height() const { return impl_->ch; }
size_t TiffDecoder::chunk_count() const { return impl_->offsets.size(); }
uint64_t TiffDecoder::chunk_offset(uint32_t index) const { return impl_->offsets[index]; }
uint64_t TiffDecoder::chunk_byte_count(uint32_t index) const { return impl_->counts[index]; }

std::pair<uint32_t, uint32_t> TiffDecoder::chunk_data_dims(uint32_t index) const {
  const Impl& m = *impl_;
  const uint64_t per_plane = m.across * m.down;
  const uint64_t rest = per_plane ? index % per_plane : 0;
  const uint64_t col = rest % m.across, row = rest / m.across;
  const uint32_t w = static_cast<uint32_t>(std::min<uint64_t>(m.cw, m.width - col * m.cw));
  const uint32_t h = static_cast<uint32_t>(std::min<uint64_t>(m.ch, m.height - row * m.ch));
  return {w, h};
}

DecodeResult<DecodedChunk> TiffDecoder::read_chunk(uint32_t index) {
  DecodedChunk out;
  KX_RETURN_IF_ERROR(read_chunk_into(index, out));
  return out;
}

DecodeResult<void> TiffDecoder::read_chunk_into(uint32_t index, DecodedChunk& out) {
  try {
    return read_chunk_unguarded(index, out);
  } catch (const std::bad_alloc&) {
    return kxbase::Err(err("chunk " + std::to_string(index) + " does not fit in memory"));
  }
}

namespace {

// One JPEG, WebP or JPEG XL chunk of `rows` rows into `out`.
template <class Impl>
DecodeResult<size_t> decode_image_chunk(const Impl& m, uint32_t index, std::span<const uint8_t> coded, uint32_t rows,
                                        uint16_t samples, std::span<uint8_t> out) {
  namespace ic = kxgeotiff::codecs;
  const ic::ChunkShape shape{m.cw, rows, samples, m.bits, m.format == 3};
  ic::ChunkResult<size_t> r = size_t{0};
  switch (m.compression) {
    case 7: {
      // Colour transform as the directory says (TIFF Technical Note 2):
      // YCbCr (6) chunks are converted to RGB, RGB (2) ones read as stored.
      const ic::JpegColour colour = samples != 3 ? ic::JpegColour::kAsStored
                                    : m.photometric == 6 ? ic::JpegColour::kYCbCr
                                    : m.photometric == 2 ? ic::JpegColour::kRgb
                                                         : ic::JpegColour::kAsStored;
      r = ic::decode_jpeg_chunk(coded, m.jpeg_tables, colour, shape, out);
      break;
    }
    case 50001: r = ic::decode_webp_chunk(coded, shape, out); break;
    default: r = ic::decode_jxl_chunk(coded, shape, out); break;
  }
  if (!r.ok()) return kxbase::Err(err("chunk " + std::to_string(index) + ": " + r.error()));
  return *r;
}

}  // namespace

DecodeResult<size_t> TiffDecoder::chunk_room(uint32_t index) const {
  const Impl& m = *impl_;
  if (index >= m.offsets.size()) return kxbase::Err(err("chunk " + std::to_string(index) + " does not exist"));
  const uint32_t dh = chunk_data_dims(index).second;
  const uint64_t spp = m.planar ? 1 : m.spp;
  const uint64_t row_bytes = (uint64_t{m.cw} * spp * m.bits + 7) / 8;
  // Tiles are coded at full size; strips hold their own rows only.
  const uint64_t coded_rows = m.tiled ? m.ch : dh;
  if (row_bytes == 0 || coded_rows > (uint64_t{1} << 40) / row_bytes)
    return kxbase::Err(err("chunk " + std::to_string(index) + " is too large"));
  const size_t expect = static_cast<size_t>(coded_rows * row_bytes);
  const size_t need = static_cast<size_t>(uint64_t{dh} * row_bytes);
  const uint64_t off = m.offsets[index], cnt = m.counts[index];
  // A sparse chunk needs only its own rows, an uncompressed one no more
  // than it stores, and no codec here expands data more than 2^16-fold
  // (Zstandard about 32768-fold at most); deflate, the common case, about
  // 1032-fold.
  if (cnt == 0) return need;
  if (off > m.src->size() || cnt > m.src->size() - off)
    return kxbase::Err(err("chunk " + std::to_string(index) + " lies beyond the end of the file"));
  if (m.compression == 1) {
    if (cnt < need)
      return kxbase::Err(err("chunk " + std::to_string(index) + " holds " + std::to_string(cnt) +
                             " bytes, expected " + std::to_string(need)));
    return static_cast<size_t>(std::min<uint64_t>(cnt, expect));
  }
  const uint64_t ratio = m.compression == 8 || m.compression == 32946 ? 1040 : 65536;
  const uint64_t most = cnt > (UINT64_MAX >> 17) ? UINT64_MAX : cnt * ratio + (1u << 20);
  if (need > most)
    return kxbase::Err(err("chunk " + std::to_string(index) + " cannot unpack to " + std::to_string(need) +
                           " bytes from " + std::to_string(cnt)));
  return static_cast<size_t>(std::min<uint64_t>(expect, most));
}

DecodeResult<void> TiffDecoder::read_chunk_unguarded(uint32_t index, DecodedChunk& chunk) {
  Impl& m = *impl_;
  // Bounds every allocation below by what the stored bytes can hold.
  KX_ASSIGN_OR_RETURN(const size_t room, chunk_room(index));
  const auto [dw, dh] = chunk_data_dims(index);
  const uint64_t spp = m.planar ? 1 : m.spp;
  const uint64_t row_samples = uint64_t{m.cw} * spp;
  const uint64_t row_bytes = (row_samples * m.bits + 7) / 8;
  const uint64_t coded_rows = m.tiled ? m.ch : dh;
  const size_t need = static_cast<size_t>(uint64_t{dh} * row_bytes);
  const uint64_t off = m.offsets[index], cnt = m.counts[index];

  // Samples are decoded straight into the storage handed out, so a chunk
  // is copied once (by the codec) on its way from the file. A caller that
  // passes the same chunk again gets its storage reused.
  const size_t n = static_cast<size_t>(uint64_t{dh} * row_samples);
  const bool host_le = std::endian::native == std::endian::little;
  auto decode = [&](auto tag, auto& buf) -> DecodeResult<void> {
    using T = decltype(tag);
    using V = std::decay_t<decltype(buf)>;
    try {
      const size_t want = (room + sizeof(T) - 1) / sizeof(T);
      if (buf.capacity() < want) {
        // Fresh storage (what it held is of no use: every byte is decoded
        // over) has its pages mapped in one call instead of a fault per
        // page while it is cleared.
        V().swap(buf);
        buf.reserve(want);
        kxbase::prefault_for_write(buf.data(), want * sizeof(T));
      }
      buf.resize(want);
    } catch (const std::bad_alloc&) {
      return kxbase::Err(err("chunk " + std::to_string(index) + " does not fit in memory"));
    }
    std::span<uint8_t> out(reinterpret_cast<uint8_t*>(buf.data()), room);
    size_t produced = room;
    if (cnt == 0) std::memset(out.data(), 0, room);  // a sparse chunk reads as zeros
    if (cnt != 0) {
      if (m.compression == 1) {
        produced = room;
        KX_RETURN_IF_ERROR(m.read(off, out.data(), produced));
        m.src->done_with(off, produced);  // a mapping's pages of the chunk leave the resident set
      } else {
        // A source holding the file in memory (a mapping) is decoded from in
        // place: no copy of the stored bytes, and the mapped pages leave the
        // resident set once decoded.
        const std::optional<std::span<const uint8_t>> in_place = m.src->view(off, cnt);
        std::span<const uint8_t> coded;
        if (in_place) {
          coded = *in_place;
        } else {
          std::span<uint8_t> copy = m.coded_buffer(static_cast<size_t>(cnt));
          KX_RETURN_IF_ERROR(m.read(off, copy.data(), copy.size()));
          coded = copy;
        }
        struct Done {
          const ByteSource* src;
          uint64_t off, cnt;
          ~Done() {
            if (src) src->done_with(off, cnt);
          }
        } done{in_place ? m.src.get() : nullptr, off, cnt};
        if (m.image_coded()) {
          KX_ASSIGN_OR_RETURN(produced, decode_image_chunk(m, index, coded, static_cast<uint32_t>(coded_rows),
                                                           static_cast<uint16_t>(spp), out));
        } else {
          kxgeotiff::compression::CodecResult<size_t> r = size_t{0};
          switch (m.compression) {
            case 5: r = kxgeotiff::compression::lzw_decode_into(coded, out); break;
            case 8: case 32946: r = kxgeotiff::compression::zlib_decode_into(coded, out); break;
            case 32773: r = kxgeotiff::compression::packbits_decode_into(coded, out); break;
            default: r = kxgeotiff::compression::zstd_decode_into(coded, out); break;
          }
          if (!r.ok()) return kxbase::Err(err("chunk " + std::to_string(index) + ": " + r.error().message));
          produced = *r;
        }
      }
    }
    if (produced < need)
      return kxbase::Err(err("chunk " + std::to_string(index) + " holds " + std::to_string(produced) +
                             " bytes, expected " + std::to_string(need)));
    uint8_t* raw = out.data();
    const size_t rows = dh;
    const size_t bps = m.bits / 8;
    if (m.image_coded()) {
      // Already in the host's order, and image codecs take no predictor.
    } else if (m.predictor == 3) {
      kxgeotiff::undo_floating_point(raw, rows, static_cast<size_t>(row_bytes), static_cast<size_t>(row_samples),
                                     spp, bps, m.coded_buffer(static_cast<size_t>(row_bytes)).data());
    } else if (bps > 1 && m.le != host_le && !m.bit_packed()) {
      switch (bps) {
        case 2: swap_in_place<uint16_t>(raw, need / 2); break;
        case 4: swap_in_place<uint32_t>(raw, need / 4); break;
        case 8: swap_in_place<uint64_t>(raw, need / 8); break;
      }
    }
    if (m.predictor == 2 && !m.image_coded())
      kxgeotiff::undo_horizontal(raw, rows, static_cast<size_t>(row_bytes), static_cast<size_t>(row_samples), spp,
                                 bps);
    if (!m.bit_packed()) buf.resize(n);
    else buf.resize(need);  // packed rows, unpacked by the caller
    return {};
  };

  chunk.data_width = dw;
  chunk.data_height = dh;
  // The storage of the chunk passed in, when it holds samples of type T.
  auto reuse = [&](auto tag) -> ChunkVector<decltype(tag)>& {
    using V = ChunkVector<decltype(tag)>;
    if (!std::holds_alternative<V>(chunk.samples)) chunk.samples = V();
    return std::get<V>(chunk.samples);
  };
  auto store = [&](auto tag) -> DecodeResult<void> { return decode(tag, reuse(tag)); };
  if (m.bit_packed()) {
    // Samples packed most significant bit first, each row starting on a
    // byte, whatever the file's byte order.
    ChunkVector<uint8_t> packed;
    KX_RETURN_IF_ERROR(decode(uint8_t{}, packed));
    auto unpack = [&](auto tag) -> DecodeResult<void> {
      using T = decltype(tag);
      ChunkVector<T>& v = reuse(T{});
      v.resize(n);
      const unsigned bits = m.bits;
      for (size_t r = 0; r < dh; ++r) {
        const uint8_t* row = packed.data() + r * row_bytes;
        uint64_t bit = 0;
        for (size_t i = 0; i < row_samples; ++i, bit += bits) {
          uint32_t value = 0;
          size_t byte = static_cast<size_t>(bit >> 3);
          unsigned used = static_cast<unsigned>(bit & 7), left = bits;
          while (left > 0) {
            const unsigned avail = 8 - used, take = std::min(avail, left);
            value = (value << take) | ((row[byte] >> (avail - take)) & ((1u << take) - 1));
            left -= take;
            used = 0;
            ++byte;
          }
          v[r * row_samples + i] = static_cast<T>(value);
        }
      }
      return {};
    };
    if (m.bits < 8) return unpack(uint8_t{});
    if (m.bits < 16) return unpack(uint16_t{});
    return unpack(uint32_t{});
  }
  const bool sgn = m.format == 2;
  if (m.format == 3) {
    if (m.bits == 16) {
      if (!std::holds_alternative<F16Samples>(chunk.samples)) chunk.samples = F16Samples{};
      return decode(uint16_t{}, std::get<F16Samples>(chunk.samples).bits);
    }
    return m.bits == 32 ? store(float{}) : store(double{});
  }
  switch (m.bits) {
    case 8: return sgn ? store(int8_t{}) : store(uint8_t{});
    case 16: return sgn ? store(int16_t{}) : store(uint16_t{});
    case 32: return sgn ? store(int32_t{}) : store(uint32_t{});
    default: return sgn ? store(int64_t{}) : store(uint64_t{});
  }
}

}  // namespace gorvex::geotiff
