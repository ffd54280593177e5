#include "core/drivers/jp2/codec.h"

#include <openjpeg.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "base/byte_order.h"
#include "base/pool_prefault.h"
#include "base/thread_pool.h"
#include "core/drivers/common/memory_limit.h"
#include "core/par.h"
#include "core/sample_buffer.h"

namespace gorvex::drivers::jp2::codec {

namespace {

// The stream steps over bytes at `data`, shared by the writer's growing
// stream and the decoders' read-only views: a read past the end gives the
// codec's end mark, a move before the start stops at 0.
size_t read_bytes(const uint8_t* data, size_t size, uint64_t& pos, void* dest, size_t count) {
  if (!dest || pos >= size) return size_t(-1);
  const size_t n = std::min<uint64_t>(count, size - pos);
  std::memcpy(dest, data + pos, n);
  pos += n;
  return n;
}

void move_to(uint64_t& pos, int64_t to) { pos = to < 0 ? 0 : uint64_t(to); }

}  // namespace

size_t read_fn(void* dest, size_t count, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  return read_bytes(s->bytes.data(), s->bytes.size(), s->pos, dest, count);
}

int64_t skip_fn(int64_t count, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  move_to(s->pos, int64_t(s->pos) + count);
  return count;
}

int seek_fn(int64_t offset, void* user) {
  move_to(static_cast<MemoryStream*>(user)->pos, offset);
  return 1;
}

size_t write_fn(void* src, size_t count, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  const uint64_t end = s->pos + count;
  if (end > s->bytes.size()) s->bytes.resize(end, 0);
  std::memcpy(s->bytes.data() + s->pos, src, count);
  s->pos = end;
  return count;
}

namespace {

OPJ_OFF_T opj_skip(OPJ_OFF_T n, void* u) { return skip_fn(n, u); }
OPJ_BOOL opj_seek(OPJ_OFF_T n, void* u) { return seek_fn(n, u); }
OPJ_SIZE_T opj_write(void* b, OPJ_SIZE_T n, void* u) { return write_fn(b, n, u); }

// Releases, in order, the image, the codec and the stream of one call.
struct Handles {
  opj_image_t* image = nullptr;
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  bool image_first = true;
  ~Handles() {
    if (image_first && image) opj_image_destroy(image);
    if (codec) opj_destroy_codec(codec);
    if (stream) opj_stream_destroy(stream);
    if (!image_first && image) opj_image_destroy(image);
  }
};

}  // namespace

namespace {

// A read-only stream over bytes shared by several decoders, each with its
// own position.
struct View {
  const uint8_t* data;
  size_t size;
  uint64_t pos = 0;
};
OPJ_SIZE_T view_read(void* b, OPJ_SIZE_T n, void* u) {
  auto* v = static_cast<View*>(u);
  return read_bytes(v->data, v->size, v->pos, b, n);
}
OPJ_OFF_T view_skip(OPJ_OFF_T n, void* u) {
  auto* v = static_cast<View*>(u);
  move_to(v->pos, int64_t(v->pos) + n);
  return n;
}
OPJ_BOOL view_seek(OPJ_OFF_T n, void* u) {
  move_to(static_cast<View*>(u)->pos, n);
  return OPJ_TRUE;
}

// A decoder positioned after the main header of `view`.
bool open_header(View& view, bool j2k, int threads, Handles& h) {
  h.stream = opj_stream_default_create(OPJ_TRUE);
  if (!h.stream) return false;
  opj_stream_set_read_function(h.stream, view_read);
  opj_stream_set_skip_function(h.stream, view_skip);
  opj_stream_set_seek_function(h.stream, view_seek);
  opj_stream_set_user_data_length(h.stream, view.size);
  opj_stream_set_user_data(h.stream, &view, nullptr);
  h.codec = opj_create_decompress(j2k ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
  if (!h.codec) return false;
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  if (!opj_setup_decoder(h.codec, &params)) return false;
  // A library built without threads refuses, and decodes on this one.
  if (threads > 1) opj_codec_set_threads(h.codec, threads);
  return opj_read_header(h.stream, h.codec, &h.image) && h.image;
}

using Origins = std::vector<std::pair<uint32_t, uint32_t>>;

// Copies the components of a decoded tile (or of the whole image) into
// band-sequential planes of width x height samples of T (the low bits of
// each value: decoded values fit); `origin` holds the whole image's
// component origins.
template <class T>
void place(const opj_image_t& part, const Origins& origin, size_t width, size_t height, T* out) {
  for (OPJ_UINT32 c = 0; c < part.numcomps; ++c) {
    const opj_image_comp_t& comp = part.comps[c];
    const size_t col = comp.x0 - origin[c].first, row = comp.y0 - origin[c].second;
    const size_t w = std::min<size_t>(comp.w, width - std::min<size_t>(col, width));
    const size_t rows = std::min<size_t>(comp.h, height - std::min<size_t>(row, height));
    T* plane = out + c * width * height;
    for (size_t r = 0; r < rows; ++r) {
      const int32_t* s = comp.data + r * comp.w;
      T* d = plane + (row + r) * width + col;
      for (size_t i = 0; i < w; ++i) d[i] = static_cast<T>(s[i]);
    }
  }
}

const Error& failed() {
  static const Error e = Error::invalid_data("cannot decode the JPEG 2000 codestream");
  return e;
}

// What the main header says, with the decoder that read it.
struct Header {
  bool j2k = false;
  size_t width = 0, height = 0;
  std::vector<Component> components;  // precision and sign only
  Origins origin;
  uint32_t tiles = 1;
};

static const uint8_t kCodestream[4] = {0xFF, 0x4F, 0xFF, 0x51};  // SOC, then SIZ

// Where the codestream starts: at 0 for a bare codestream, else the content
// of the top-level "jp2c" box; none when there is no such box.
std::optional<size_t> codestream_start(const std::vector<uint8_t>& file, bool j2k) {
  if (j2k) return size_t{0};
  size_t at = 0;
  while (file.size() - at >= 8) {
    uint64_t length = kxbase::load_be<uint32_t>(file.data() + at);
    size_t header = 8;
    if (length == 1) {
      if (file.size() - at < 16) return std::nullopt;
      length = kxbase::load_be<uint64_t>(file.data() + at + 8);
      header = 16;
    } else if (length == 0) {
      length = file.size() - at;
    }
    if (std::memcmp(file.data() + at + 4, "jp2c", 4) == 0) return at + header;
    if (length < header || length > file.size() - at) return std::nullopt;
    at += static_cast<size_t>(length);
  }
  return std::nullopt;
}

// A codestream must hold at least one tile part (SOT and SOD markers, 14
// bytes) per tile its SIZ marker states; the decoder's main header alone
// costs several KB a tile, so a tiny damaged file stating tens of
// thousands of tiles is refused before it is handed over.
Result<void> check_tile_count(const std::vector<uint8_t>& file, bool j2k) {
  const std::optional<size_t> start = codestream_start(file, j2k);
  if (!start || file.size() - *start < 40 || std::memcmp(file.data() + *start, kCodestream, 4) != 0) return {};
  const uint8_t* siz = file.data() + *start + 8;  // after SOC, SIZ, Lsiz and Rsiz
  const uint64_t x = kxbase::load_be<uint32_t>(siz), y = kxbase::load_be<uint32_t>(siz + 4);
  const uint64_t tw = kxbase::load_be<uint32_t>(siz + 16), th = kxbase::load_be<uint32_t>(siz + 20);
  const uint64_t tx0 = kxbase::load_be<uint32_t>(siz + 24), ty0 = kxbase::load_be<uint32_t>(siz + 28);
  if (tw == 0 || th == 0 || tx0 >= x || ty0 >= y) return {};  // the decoder gives its own error
  const uint64_t tiles = ((x - tx0 + tw - 1) / tw) * ((y - ty0 + th - 1) / th);
  const uint64_t bytes = file.size() - *start;
  if (tiles > bytes / 14)
    return kxbase::Err(Error::invalid_data("the JPEG 2000 codestream states " + std::to_string(tiles) +
                                           " tiles, more than its " + std::to_string(bytes) + " bytes can hold"));
  return {};
}

Result<Header> read_header(const std::vector<uint8_t>& file) {
  Header out;
  out.j2k = file.size() >= 4 && std::memcmp(file.data(), kCodestream, 4) == 0;
  KX_RETURN_IF_ERROR(check_tile_count(file, out.j2k));
  View view{file.data(), file.size()};
  Handles h;
  if (!open_header(view, out.j2k, 1, h)) return kxbase::Err(failed());
  if (h.image->numcomps == 0 || !h.image->comps) return kxbase::Err(failed());
  out.width = h.image->comps[0].w;
  out.height = h.image->comps[0].h;
  for (OPJ_UINT32 c = 0; c < h.image->numcomps; ++c) {
    const opj_image_comp_t& comp = h.image->comps[c];
    if (comp.w != out.width || comp.h != out.height)
      return kxbase::Err(Error::unsupported("JPEG 2000 components with different sizes are not supported"));
    out.origin.emplace_back(comp.x0, comp.y0);
    Component k;
    k.precision = comp.prec;
    k.is_signed = comp.sgnd != 0;
    out.components.push_back(std::move(k));
  }
  if (opj_codestream_info_v2_t* info = opj_get_cstr_info(h.codec)) {
    out.tiles = info->tw * info->th;
    opj_destroy_cstr_info(&info);
  }
  return out;
}

// Decodes every component into band-sequential planes of T at `out`.
template <class T>
Result<void> decode_into(const std::vector<uint8_t>& file, const Header& hd, T* out) {
  const size_t threads = kxbase::global_pool().size();
  const size_t comps = hd.components.size();
  // Every decoder holds the library's coding parameters of every tile (some
  // KB a tile and component), so the decoders alive at once are bounded by
  // memory; a codestream too short to hold a tile part (SOT and SOD, 14
  // bytes) per tile is damaged and decoded by one decoder.
  constexpr uint64_t kDecodersBudget = uint64_t{512} << 20;
  const uint64_t per_decoder = uint64_t{hd.tiles} * (8192 + 2560 * uint64_t{std::max<size_t>(comps, 1)});
  const size_t at_once = static_cast<size_t>(std::min<uint64_t>(threads, kDecodersBudget / per_decoder));
  const bool every_tile_stored = hd.tiles <= file.size() / 14;
  if (hd.tiles > 1 && at_once >= 1 && every_tile_stored) {
    // Runs of tiles decode on the pool, each run by a decoder of its own
    // over the shared bytes, straight into place: tiles scale better than
    // the library's threads inside one tile. A decoder goes on from one
    // tile to the next, so it never walks the tile parts before its run
    // more than once, however many tiles there are. Fewer decoders than
    // threads take one run each. On one thread too, tiles go straight into
    // place: the library's whole-image decode would hold every component
    // as int32 besides (350 MiB at the peak for 4096² RGB uint16, 175 so).
    const size_t runs = at_once < threads ? at_once : std::min<size_t>(hd.tiles, threads * 4);
    // Runs are taken in index order, so the last runs % threads of them
    // are a round too short to keep every thread busy (four tiles on eight
    // threads): their code blocks decode on the threads left over.
    const size_t tail = runs % threads, tail_from = runs - tail;
    const int tail_threads = tail == 0 ? 1 : static_cast<int>(threads / tail);
    auto decoded = par::try_map(runs, [&](size_t run) -> Result<bool> {
      const size_t begin = run * hd.tiles / runs, end = (run + 1) * hd.tiles / runs;
      View v{file.data(), file.size()};
      Handles t;
      if (!open_header(v, hd.j2k, run >= tail_from ? tail_threads : 1, t)) return kxbase::Err(failed());
      for (size_t k = begin; k < end; ++k) {
        if (!opj_get_decoded_tile(t.codec, t.stream, t.image, OPJ_UINT32(k))) return kxbase::Err(failed());
        if (t.image->numcomps != comps) return kxbase::Err(failed());
        for (OPJ_UINT32 c = 0; c < t.image->numcomps; ++c)
          if (!t.image->comps[c].data) return kxbase::Err(failed());
        place(*t.image, hd.origin, hd.width, hd.height, out);
      }
      return true;
    });
    if (!decoded.ok()) return kxbase::Err(std::move(decoded).error());
    return {};
  }
  // One tile: its code blocks decode on the pool's thread count (one under
  // a single-processor affinity mask), which the library takes only before
  // the header is read.
  View view{file.data(), file.size()};
  Handles whole;
  if (!open_header(view, hd.j2k, static_cast<int>(threads), whole)) return kxbase::Err(failed());
  if (!opj_decode(whole.codec, whole.stream, whole.image) || !opj_end_decompress(whole.codec, whole.stream))
    return kxbase::Err(failed());
  if (whole.image->numcomps != comps) return kxbase::Err(failed());
  for (OPJ_UINT32 c = 0; c < whole.image->numcomps; ++c)
    if (!whole.image->comps[c].data) return kxbase::Err(failed());
  place(*whole.image, hd.origin, hd.width, hd.height, out);
  return {};
}

}  // namespace

Result<Image> decode(std::vector<uint8_t> file) {
  KX_ASSIGN_OR_RETURN(Header hd, read_header(file));
  const size_t n = hd.width * hd.height;
  std::vector<int32_t> all(n * hd.components.size());
  KX_RETURN_IF_ERROR(decode_into<int32_t>(file, hd, all.data()));
  Image out;
  out.width = hd.width;
  out.height = hd.height;
  out.components = std::move(hd.components);
  for (size_t c = 0; c < out.components.size(); ++c)
    out.components[c].samples.assign(all.begin() + std::ptrdiff_t(c * n), all.begin() + std::ptrdiff_t((c + 1) * n));
  return out;
}

namespace {

Shape shape_of(const Header& hd) {
  uint32_t precision = 0;
  for (const auto& c : hd.components) precision = std::max(precision, c.precision);
  const bool is_signed = !hd.components.empty() && hd.components[0].is_signed;
  using kxraster::DataType;
  Shape out;
  out.width = hd.width;
  out.height = hd.height;
  out.bands = hd.components.size();
  out.type = precision <= 8    ? (is_signed ? DataType::I8 : DataType::U8)
             : precision <= 16 ? (is_signed ? DataType::I16 : DataType::U16)
                               : (is_signed ? DataType::I32 : DataType::U32);
  return out;
}

}  // namespace

Result<Shape> read_shape(const std::vector<uint8_t>& file) {
  KX_ASSIGN_OR_RETURN(Header hd, read_header(file));
  return shape_of(hd);
}

Result<Samples> decode_samples(std::vector<uint8_t> file) {
  KX_ASSIGN_OR_RETURN(Header hd, read_header(file));
  const Shape shape = shape_of(hd);
  const uint64_t cells = uint64_t(hd.width) * uint64_t(hd.height);
  // The image the main header states is refused before it is allocated
  // when it could never be held (the decoder needs it whole, and a few KB of
  // file can state billions of cells).
  if (hd.height != 0 && (cells / hd.height != hd.width ||
                         !common::fits_in_memory(cells, shape.type.size_bytes() *
                                                            std::max<uint64_t>(shape.bands, 1))))
    return kxbase::Err(Error::invalid_data("the JPEG 2000 image of " + std::to_string(hd.width) + " × " +
                                           std::to_string(hd.height) + " cells does not fit in memory"));
  const kxraster::DataType type = shape.type;
  Samples out;
  out.width = hd.width;
  out.height = hd.height;
  out.bands = hd.components.size();
  out.data = zeroed_samples(type, hd.width * hd.height * out.bands);
  KX_RETURN_IF_ERROR(out.data.visit([&](auto& v) -> Result<void> {
    using T = typename std::decay_t<decltype(v)>::value_type;
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 4) return decode_into<T>(file, hd, v.data());
    else return kxbase::Err(failed());
  }));
  // A 1-bit last component beside deeper ones (gray or RGB with a 1-bit
  // alpha, as writers store a binary mask) is an alpha band: its 0/1 are
  // promoted to 0/255, as the other readers of these files give it.
  const size_t n = hd.components.size();
  uint32_t precision = 0;
  for (const auto& c : hd.components) precision = std::max(precision, c.precision);
  if ((n == 2 || n == 4) && hd.components[n - 1].precision == 1 && precision == 8 &&
      type == kxraster::DataType::U8) {
    auto* samples = out.data.get_if<uint8_t>();
    if (samples) {
      const size_t plane = hd.width * hd.height;
      for (size_t i = (n - 1) * plane; i < n * plane; ++i) (*samples)[i] = (*samples)[i] ? 255 : 0;
    }
  }
  return out;
}

namespace {

constexpr uint32_t kTileSide = 1024;

// The fixed coding parameters for an image of width x height cells
// (decomposition levels follow the whole image's size, so that every tile
// of it is coded alike).
opj_cparameters_t coding_parameters(size_t width, size_t height, const std::vector<Component>& components) {
  const size_t n = components.size();
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = 1;
  p.tcp_rates[0] = 0;
  p.cp_disto_alloc = 1;
  p.irreversible = 0;
  const size_t side = std::min(width, height);
  p.numresolution = side >= 32 ? 6 : side >= 16 ? 5 : side >= 8 ? 4 : side >= 4 ? 3 : side >= 2 ? 2 : 1;
  p.tcp_mct = n >= 3 && components[0].precision == components[1].precision &&
                      components[1].precision == components[2].precision
                  ? 1
                  : 0;
  if (width > kTileSide || height > kTileSide) {
    p.tile_size_on = OPJ_TRUE;
    p.cp_tx0 = p.cp_ty0 = 0;
    p.cp_tdx = p.cp_tdy = kTileSide;
  }
  return p;
}

const Error& encode_failed() {
  static const Error e = Error::invalid_data("JPEG 2000 encoding failed");
  return e;
}

// The cells [x0, x1) x [y0, y1) of the canvas coded by one encoder with
// parameters `p`, as a bare codestream.
Result<std::vector<uint8_t>> encode_area(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                                         const std::vector<Component>& components, opj_cparameters_t p,
                                         const TileSource& source, int threads = 1) {
  const size_t n = components.size();
  std::vector<opj_image_cmptparm_t> parms(n);
  for (size_t i = 0; i < n; ++i) {
    std::memset(&parms[i], 0, sizeof parms[i]);
    parms[i].dx = parms[i].dy = 1;
    parms[i].x0 = x0;
    parms[i].y0 = y0;
    parms[i].w = x1 - x0;
    parms[i].h = y1 - y0;
    parms[i].prec = components[i].precision;
    parms[i].sgnd = components[i].is_signed ? 1 : 0;
  }
  auto mem = std::make_unique<MemoryStream>();
  Handles h;
  h.image_first = false;  // compressor, stream, then image
  h.image = opj_image_create(OPJ_UINT32(n), parms.data(), n == 3 || n == 4 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
  if (!h.image) return kxbase::Err(Error::invalid_data("cannot create the JPEG 2000 image"));
  h.image->x0 = x0;
  h.image->y0 = y0;
  h.image->x1 = x1;
  h.image->y1 = y1;
  for (size_t i = 0; i < std::min<size_t>(n, h.image->numcomps); ++i)
    source(i, x0, y0, x1 - x0, y1 - y0, h.image->comps[i].data);
  h.codec = opj_create_compress(OPJ_CODEC_J2K);
  h.stream = opj_stream_default_create(OPJ_FALSE);
  if (!h.stream || !h.codec) return kxbase::Err(encode_failed());
  opj_stream_set_write_function(h.stream, opj_write);
  opj_stream_set_skip_function(h.stream, opj_skip);
  opj_stream_set_seek_function(h.stream, opj_seek);
  opj_stream_set_user_data(h.stream, mem.get(), nullptr);
  const bool setup = opj_setup_encoder(h.codec, &p, h.image);
  // A library built without threads refuses, and codes on this one.
  if (setup && threads > 1) opj_codec_set_threads(h.codec, threads);
  const bool ok = setup && opj_start_compress(h.codec, h.image, h.stream) &&
                  opj_encode(h.codec, h.stream) && opj_end_compress(h.codec, h.stream);
  if (!ok) return kxbase::Err(encode_failed());
  opj_destroy_codec(h.codec);
  h.codec = nullptr;
  opj_stream_destroy(h.stream);
  h.stream = nullptr;
  return std::move(mem->bytes);
}

// Where the first tile-part (SOT marker) of a codestream starts: after SOC,
// the main header's marker segments are stepped over by their lengths.
std::optional<size_t> first_tile_part(const std::vector<uint8_t>& cs) {
  size_t at = 2;
  while (at + 4 <= cs.size() && cs[at] == 0xFF) {
    if (cs[at + 1] == 0x90) return at;
    at += 2 + kxbase::load_be<uint16_t>(cs.data() + at + 2);
  }
  return std::nullopt;
}

void store_be32(uint8_t* at, uint32_t v) {
  for (int k = 0; k < 4; ++k) at[k] = uint8_t(v >> (24 - 8 * k));
}

}  // namespace

Result<std::vector<uint8_t>> encode_one_pass(size_t width, size_t height, const std::vector<Component>& components,
                                             const TileSource& source) {
  // One tile: its code blocks are coded on the pool's thread count.
  return encode_area(0, 0, OPJ_UINT32(width), OPJ_UINT32(height), components,
                     coding_parameters(width, height, components), source,
                     static_cast<int>(kxbase::global_pool().size()));
}

Result<void> encode_into(size_t width, size_t height, const std::vector<Component>& components,
                         const TileSource& source, std::vector<uint8_t>& out) {
  if (width <= kTileSide && height <= kTileSide) {
    KX_ASSIGN_OR_RETURN(const std::vector<uint8_t> one, encode_one_pass(width, height, components, source));
    out.insert(out.end(), one.begin(), one.end());
    return {};
  }
  // Every tile is coded by an encoder of its own on the pool: an image of
  // just that tile's cells at their place on the canvas, on a tile grid
  // starting at the tile, so that its code blocks, wavelet and markers come
  // out as the whole image's encoder codes that tile. Its tile-part, given
  // the tile's index, goes after the main header of the first tile's
  // codestream with the whole image's size put into SIZ; the bytes are
  // those of one encoder coding every tile in turn.
  const uint32_t w = OPJ_UINT32(width), hgt = OPJ_UINT32(height);
  const uint32_t across = (w + kTileSide - 1) / kTileSide, down = (hgt + kTileSide - 1) / kTileSide;
  if (uint64_t{across} * down > 65535) return kxbase::Err(encode_failed());  // a codestream's tile index is 16 bits
  const opj_cparameters_t whole = coding_parameters(width, height, components);
  // At most four tiles are coded at once, each with its share of the
  // pool's threads for its code blocks: eight encoders at once (one per
  // thread) each hold a tile's components, wavelet bands and code-block
  // buffers in fresh memory and took 1.6-1.8 times as long on eight cores.
  constexpr size_t kMaxEncoders = 4;
  const size_t tiles = size_t{across} * down;
  kxbase::ThreadPool& pool = kxbase::global_pool();
  const size_t lanes = std::min({tiles, pool.size(), kMaxEncoders});
  const int per_lane = static_cast<int>(std::max<size_t>(1, pool.size() / lanes));
  std::vector<Result<std::vector<uint8_t>>> results(tiles, kxbase::Err(encode_failed()));
  std::atomic<size_t> next{0};  // tiles are taken in index order
  pool.parallel_for(lanes, [&](size_t) {
    for (size_t k = next.fetch_add(1); k < tiles; k = next.fetch_add(1)) {
      const uint32_t x0 = uint32_t(k % across) * kTileSide, y0 = uint32_t(k / across) * kTileSide;
      opj_cparameters_t p = whole;
      p.cp_tx0 = x0;
      p.cp_ty0 = y0;
      results[k] = encode_area(x0, y0, std::min(w, x0 + kTileSide), std::min(hgt, y0 + kTileSide), components, p,
                               source, per_lane);
    }
  });
  std::vector<std::vector<uint8_t>> coded(tiles);
  for (size_t k = 0; k < tiles; ++k) {
    if (!results[k].ok()) return kxbase::Err(std::move(results[k]).error());
    coded[k] = std::move(results[k]).value();
  }
  size_t total = out.size() + 2;
  std::vector<std::pair<size_t, size_t>> parts(coded.size());  // each tile-part's start and end
  for (size_t k = 0; k < coded.size(); ++k) {
    const std::vector<uint8_t>& cs = coded[k];
    const std::optional<size_t> sot = first_tile_part(cs);
    // One tile-part, then EOC; its SOT states the tile index 0.
    if (!sot || cs.size() < *sot + 14 || kxbase::load_be<uint16_t>(cs.data() + *sot + 4) != 0 ||
        cs[cs.size() - 2] != 0xFF || cs[cs.size() - 1] != 0xD9)
      return kxbase::Err(encode_failed());
    parts[k] = {*sot, cs.size() - 2};
    total += parts[k].second - parts[k].first + (k == 0 ? *sot : 0);
  }
  if (parts[0].first < 16) return kxbase::Err(encode_failed());  // SOC and SIZ up to Ysiz
  const size_t start = out.size();
  out.reserve(total);
  kxbase::prefault_for_write_on_pool(out.data() + start, total - start);
  out.insert(out.end(), coded[0].begin(), coded[0].begin() + std::ptrdiff_t(parts[0].first));
  store_be32(out.data() + start + 8, w);  // Xsiz, Ysiz after SOC, SIZ, Lsiz and Rsiz
  store_be32(out.data() + start + 12, hgt);
  for (size_t k = 0; k < coded.size(); ++k) {
    const size_t at = out.size();
    out.insert(out.end(), coded[k].begin() + std::ptrdiff_t(parts[k].first),
               coded[k].begin() + std::ptrdiff_t(parts[k].second));
    out[at + 4] = uint8_t(k >> 8);  // Isot
    out[at + 5] = uint8_t(k);
    std::vector<uint8_t>().swap(coded[k]);
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return {};
}

Result<std::vector<uint8_t>> encode(size_t width, size_t height, const std::vector<Component>& components,
                                    const TileSource& source) {
  std::vector<uint8_t> out;
  KX_RETURN_IF_ERROR(encode_into(width, height, components, source, out));
  return out;
}

Result<std::vector<uint8_t>> encode(size_t width, size_t height, const std::vector<Component>& components) {
  return encode(width, height, components, samples_of(width, components));
}

TileSource samples_of(size_t width, const std::vector<Component>& components) {
  return [width, &components](size_t c, size_t x, size_t y, size_t w, size_t h, int32_t* out) {
    for (size_t r = 0; r < h; ++r)
      std::memcpy(out + r * w, components[c].samples.data() + (y + r) * width + x, w * sizeof(int32_t));
  };
}

}  // namespace gorvex::drivers::jp2::codec
