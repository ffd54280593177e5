#include <emmintrin.h>
#include <smmintrin.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <png.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/byte_order.h"
#include "base/huge_pages.h"
#include "base/thread_pool.h"
#include "raster_lib/image/codecs.h"

namespace kxraster::image {
namespace {

// The colour of an RGB image's tRNS chunk (its size already checked: three
// 16-bit samples, big-endian).
std::array<uint16_t, 3> trns_colour(std::span<const uint8_t> t) {
  return {uint16_t(t[0] << 8 | t[1]), uint16_t(t[2] << 8 | t[3]), uint16_t(t[4] << 8 | t[5])};
}

struct PngSink {
  std::vector<uint8_t>* out;
  std::string error;
};

void png_write(png_structp png, png_bytep data, png_size_t n) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + n);
}
void png_flush(png_structp) {}
void png_fail(png_structp png, png_const_charp message) {
  static_cast<PngSink*>(png_get_error_ptr(png))->error = message ? message : "PNG encoder failed";
  png_longjmp(png, 1);
}
void png_warn(png_structp, png_const_charp) {}

struct PngInput {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
  std::string error;
};

void png_read(png_structp png, png_bytep out, png_size_t n) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  if (n > in->bytes.size() - in->pos) png_error(png, "unexpected end of data");
  std::memcpy(out, in->bytes.data() + in->pos, n);
  in->pos += n;
}
void png_read_fail(png_structp png, png_const_charp message) {
  static_cast<PngInput*>(png_get_error_ptr(png))->error = message ? message : "PNG decoder failed";
  png_longjmp(png, 1);
}


inline uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return uint8_t((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
}

// The B bytes of a pixel as the low bytes of a word, put together in a
// register: a copy through memory of three bytes then read as four stalls
// the load on the stores before it, once per pixel.
template <size_t B>
inline uint32_t pixel_bits(const uint8_t* p) {
  if constexpr (B == 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  } else {
    uint32_t v = 0;
    for (size_t k = 0; k < B; ++k) v |= uint32_t(p[k]) << (8 * k);
    return v;
  }
}

// Paeth for 3- and 4-byte pixels, one pixel per step in 16-bit SSE2 lanes:
// the predictor of all channels is chosen at once (pixel i needs pixel
// i - 1, so pixels stay sequential, but channels no longer are).
template <size_t B>
void paeth_pixels(uint8_t* __restrict out, const uint8_t* __restrict prev, size_t stride) {
  const __m128i zero = _mm_setzero_si128();
  auto load = [](const uint8_t* p) { return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(pixel_bits<B>(p))), _mm_setzero_si128()); };
  auto abs16 = [&](__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(zero, x)); };
  __m128i a = load(out);       // left: the first pixel, already done
  __m128i c = load(prev);      // upper left
  for (size_t i = B; i + B <= stride; i += B) {
    const __m128i b = load(prev + i);
    const __m128i x = load(out + i);
    const __m128i pa = abs16(_mm_sub_epi16(b, c));
    const __m128i pb = abs16(_mm_sub_epi16(a, c));
    const __m128i pc = abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
    // a when pa <= pb and pa <= pc; else b when pb <= pc; else c.
    const __m128i use_a = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)),
                                           _mm_set1_epi16(-1));
    const __m128i use_b = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), _mm_set1_epi16(-1));
    const __m128i bc = _mm_or_si128(_mm_and_si128(use_b, b), _mm_andnot_si128(use_b, c));
    const __m128i pred = _mm_or_si128(_mm_and_si128(use_a, a), _mm_andnot_si128(use_a, bc));
    const __m128i sum = _mm_and_si128(_mm_add_epi16(x, pred), _mm_set1_epi16(0xff));
    const uint32_t v = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(sum, zero)));
    std::memcpy(out + i, &v, B);
    a = sum;
    c = b;
  }
}

// paeth_pixels with SSSE3's absolute values and SSE4.1's byte blends: the
// left pixel's result feeds the next pixel's prediction, so the length of
// that chain of instructions is the speed of the loop. The predictor is the
// same: a when |p - a| is the least, else b when |p - b| is, else c.
template <size_t B>
__attribute__((target("sse4.1"))) void paeth_pixels_sse41(uint8_t* __restrict out, const uint8_t* __restrict prev,
                                                          size_t stride) {
  auto load = [](const uint8_t* p) __attribute__((target("sse4.1"))) {
    return _mm_cvtepu8_epi16(_mm_cvtsi32_si128(int(pixel_bits<B>(p))));
  };
  __m128i a = load(out);   // left: the first pixel, already done
  __m128i c = load(prev);  // upper left
  for (size_t i = B; i + B <= stride; i += B) {
    const __m128i b = load(prev + i);
    const __m128i x = load(out + i);
    const __m128i p_a = _mm_sub_epi16(b, c);  // p - a, free of a
    const __m128i p_b = _mm_sub_epi16(a, c);  // p - b
    const __m128i pa = _mm_abs_epi16(p_a);
    const __m128i pb = _mm_abs_epi16(p_b);
    const __m128i pc = _mm_abs_epi16(_mm_add_epi16(p_a, p_b));  // p - c
    const __m128i least = _mm_min_epi16(pa, _mm_min_epi16(pb, pc));
    const __m128i bc = _mm_blendv_epi8(c, b, _mm_cmpeq_epi16(pb, least));
    const __m128i pred = _mm_blendv_epi8(bc, a, _mm_cmpeq_epi16(pa, least));
    const __m128i sum = _mm_and_si128(_mm_add_epi16(x, pred), _mm_set1_epi16(0xff));
    const uint32_t v = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
    std::memcpy(out + i, &v, B);
    a = sum;
    c = b;
  }
}

bool has_sse41() {
  static const bool yes = __builtin_cpu_supports("sse4.1");
  return yes;
}

// One row's filter undone against the previous row (zeros for the first),
// with the pixel size fixed so the channel loop unrolls.
template <size_t B>
bool unfilter_row(uint8_t filter, uint8_t* __restrict out, const uint8_t* __restrict prev, size_t stride) {
  switch (filter) {
    case 0: return true;
    case 1:
      if constexpr (B == 4) {
        // Four channels per 32-bit add, carries kept out of the next byte.
        uint32_t left = 0;
        std::memcpy(&left, out, 4);
        for (size_t i = 4; i + 4 <= stride; i += 4) {
          uint32_t x;
          std::memcpy(&x, out + i, 4);
          x = ((x & 0x7f7f7f7fu) + (left & 0x7f7f7f7fu)) ^ ((x ^ left) & 0x80808080u);
          std::memcpy(out + i, &x, 4);
          left = x;
        }
      } else {
        for (size_t i = B; i < stride; ++i) out[i] = uint8_t(out[i] + out[i - B]);
      }
      return true;
    case 2:
      for (size_t i = 0; i < stride; ++i) out[i] = uint8_t(out[i] + prev[i]);
      return true;
    case 3:
      for (size_t i = 0; i < B; ++i) out[i] = uint8_t(out[i] + (prev[i] >> 1));
      for (size_t i = B; i < stride; i += B)
        for (size_t k = 0; k < B; ++k) out[i + k] = uint8_t(out[i + k] + ((out[i + k - B] + prev[i + k]) >> 1));
      return true;
    case 4:
      for (size_t i = 0; i < B; ++i) out[i] = uint8_t(out[i] + prev[i]);
      if constexpr (B == 3 || B == 4) {
        if (has_sse41()) paeth_pixels_sse41<B>(out, prev, stride);
        else paeth_pixels<B>(out, prev, stride);
      } else {
        for (size_t i = B; i < stride; i += B)
          for (size_t k = 0; k < B; ++k)
            out[i + k] = uint8_t(out[i + k] + paeth(out[i + k - B], prev[i + k], prev[i + k - B]));
      }
      return true;
    default:
      return false;
  }
}

// unfilter_row for a pixel of `bpp` bytes (1 to 4 for 8-bit samples, 2 to
// 8 for 16-bit ones).
bool unfilter_row_any(uint8_t filter, uint8_t* __restrict out, const uint8_t* __restrict prev, size_t stride,
                      size_t bpp) {
  switch (bpp) {
    case 1: return unfilter_row<1>(filter, out, prev, stride);
    case 2: return unfilter_row<2>(filter, out, prev, stride);
    case 3: return unfilter_row<3>(filter, out, prev, stride);
    case 4: return unfilter_row<4>(filter, out, prev, stride);
    case 6: return unfilter_row<6>(filter, out, prev, stride);
    case 8: return unfilter_row<8>(filter, out, prev, stride);
    default: return false;
  }
}

// Undoes the row filters in place: rows of 1 + stride bytes become rows of
// stride bytes at the front of `raw`. False for an unknown filter type.
bool unfilter(std::vector<uint8_t>& raw, size_t stride, uint32_t rows, size_t bpp) {
  const std::vector<uint8_t> zeros(stride, 0);
  uint8_t* out = raw.data();
  const uint8_t* prev = zeros.data();
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t filter = raw[size_t(r) * (stride + 1)];
    // Each row moves up by r + 1 bytes; the destination trails the source,
    // so rows not yet read stay intact.
    std::memmove(out, raw.data() + size_t(r) * (stride + 1) + 1, stride);
    if (!unfilter_row_any(filter, out, prev, stride, bpp)) return false;
    prev = out;
    out += stride;
  }
  return true;
}

// The chunks of a non-interlaced 8-bit (or, where allowed, 16-bit) image
// in gray, RGB, palette, gray-alpha or RGBA, walked without copying: the
// IDAT bodies as views into the file. None for anything else, or anything
// unusual, which then goes to libpng with its complete checks and messages.
struct PngChunks {
  uint32_t width = 0, height = 0;
  uint8_t colour = 0, depth = 8;
  size_t bpp = 0;     // bytes per pixel
  size_t stride = 0;  // bytes per row, filter byte not counted
  std::vector<std::span<const uint8_t>> idat;
  size_t idat_bytes = 0;
  std::span<const uint8_t> plte, trns;
  bool has_trns = false;
};

std::optional<PngChunks> read_chunks(std::span<const uint8_t> b, uint32_t max_side, bool allow_16) {
  if (b.size() < 8 + 25) return std::nullopt;
  size_t pos = 8;
  PngChunks img;
  bool header = false, end = false;
  while (pos + 12 <= b.size()) {
    const uint32_t len = kxbase::load_be<uint32_t>(&b[pos]);
    if (len > b.size() - pos - 12) return std::nullopt;
    const uint8_t* type = &b[pos + 4];
    const std::span<const uint8_t> body = b.subspan(pos + 8, len);
    if (std::memcmp(type, "IHDR", 4) == 0) {
      if (header || len != 13) return std::nullopt;
      img.width = kxbase::load_be<uint32_t>(body.data());
      img.height = kxbase::load_be<uint32_t>(body.data() + 4);
      // 8-bit samples (16-bit where allowed), deflate, adaptive filters, no interlacing.
      if (!(body[8] == 8 || (allow_16 && body[8] == 16)) || body[10] != 0 || body[11] != 0 || body[12] != 0)
        return std::nullopt;
      img.depth = body[8];
      img.colour = body[9];
      if (img.colour != 0 && img.colour != 2 && img.colour != 3 && img.colour != 4 && img.colour != 6)
        return std::nullopt;
      if (img.colour == 3 && img.depth != 8) return std::nullopt;
      header = true;
    } else if (!header) {
      return std::nullopt;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      img.idat.push_back(body);
      img.idat_bytes += len;
    } else if (std::memcmp(type, "PLTE", 4) == 0) {
      img.plte = body;
    } else if (std::memcmp(type, "tRNS", 4) == 0) {
      img.trns = body;
      img.has_trns = true;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      end = true;
      break;
    } else if (!(type[0] & 0x20)) {
      return std::nullopt;  // an unknown critical chunk
    }
    pos += size_t(len) + 12;
  }
  if (!header || !end || img.width == 0 || img.height == 0 || img.width > max_side || img.height > max_side)
    return std::nullopt;
  if (img.colour == 3 && (img.plte.empty() || img.plte.size() % 3 != 0)) return std::nullopt;
  // Transparency chunks whose size the colour type forbids: libpng's verdict.
  if (img.has_trns && ((img.colour == 0 && img.trns.size() != 2) || (img.colour == 2 && img.trns.size() != 6) ||
                       img.colour == 4 || img.colour == 6 || (img.colour == 3 && img.trns.size() > img.plte.size() / 3)))
    return std::nullopt;
  static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  img.bpp = size_t(kChannels[img.colour]) * (img.depth / 8);
  img.stride = size_t(img.width) * img.bpp;
  // Deflate expands at most about 1032 to 1: a header asking for more than
  // the data can hold is left to libpng's checks, never allocated here.
  if (size_t(img.height) > SIZE_MAX / (img.stride + 1) ||
      size_t(img.height) * (img.stride + 1) / 1032 > img.idat_bytes + 4096)
    return std::nullopt;
  return img;
}

// An 8-bit, non-interlaced image inflated by libdeflate, which is several
// times faster than zlib on whole buffers, with its row filters undone.
struct FastImage {
  uint32_t width = 0, height = 0;
  uint8_t colour = 0;
  size_t bpp = 0;
  std::vector<uint8_t> pixels;  // height rows of width x bpp bytes
  std::vector<uint8_t> plte, trns;
  bool has_trns = false;
};

std::optional<FastImage> inflate_fast(std::span<const uint8_t> b, uint32_t max_side) {
  std::optional<PngChunks> chunks = read_chunks(b, max_side, false);
  if (!chunks) return std::nullopt;
  FastImage img;
  img.width = chunks->width;
  img.height = chunks->height;
  img.colour = chunks->colour;
  img.bpp = chunks->bpp;
  img.plte.assign(chunks->plte.begin(), chunks->plte.end());
  img.trns.assign(chunks->trns.begin(), chunks->trns.end());
  img.has_trns = chunks->has_trns;
  std::vector<uint8_t> idat;
  idat.reserve(chunks->idat_bytes);
  for (std::span<const uint8_t> part : chunks->idat) idat.insert(idat.end(), part.begin(), part.end());
  const size_t stride = chunks->stride;
  std::vector<uint8_t> raw(size_t(img.height) * (stride + 1));
  thread_local std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!inflater) return std::nullopt;
  size_t got = 0;
  if (libdeflate_zlib_decompress(inflater.get(), idat.data(), idat.size(), raw.data(), raw.size(), &got) !=
          LIBDEFLATE_SUCCESS ||
      got != raw.size())
    return std::nullopt;
  if (!unfilter(raw, stride, img.height, img.bpp)) return std::nullopt;
  raw.resize(stride * img.height);
  img.pixels = std::move(raw);
  return img;
}

std::optional<Decoded> decode_png_fast(std::span<const uint8_t> b, uint32_t max_side) {
  std::optional<FastImage> img = inflate_fast(b, max_side);
  if (!img) return std::nullopt;
  // Transparency of gray or RGB images becomes an alpha channel: libpng's job.
  if (img->has_trns && img->colour != 3) return std::nullopt;
  Decoded out;
  out.width = img->width;
  out.height = img->height;
  if (img->colour != 3) {
    out.channels = int(img->bpp);
    out.data = std::move(img->pixels);
    return out;
  }
  // Palette entries expand to RGB, or to RGBA when a transparency chunk exists.
  const std::vector<uint8_t>& plte = img->plte;
  const std::vector<uint8_t>& trns = img->trns;
  const size_t entries = plte.size() / 3;
  const int channels = img->has_trns ? 4 : 3;
  out.channels = channels;
  out.palette = true;
  out.data.resize(size_t(out.width) * out.height * channels);
  uint8_t* d = out.data.data();
  for (size_t i = 0; i < size_t(out.width) * out.height; ++i, d += channels) {
    const size_t k = img->pixels[i];
    if (k >= entries) return std::nullopt;  // libpng decides what an index past the palette means
    d[0] = plte[3 * k];
    d[1] = plte[3 * k + 1];
    d[2] = plte[3 * k + 2];
    if (channels == 4) d[3] = k < trns.size() ? trns[k] : 255;
  }
  return out;
}

}  // namespace

// Runs `body` on a libpng reader over `bytes`. Everything the error path
// reads lives on the heap behind pointers that do not change after setjmp,
// so a longjmp out of libpng (or out of `body`, after setting too_large)
// cannot leave it indeterminate.
template <class Out, class Body>
CodecResult<Out> with_png_reader(std::span<const uint8_t> bytes, Body&& body) {
  struct State {
    PngInput in;
    Out out;
    std::vector<png_bytep> rows;
    bool too_large = false;
    png_structp png = nullptr;
    png_infop info = nullptr;
  };
  const auto st = std::make_unique<State>();
  st->in.bytes = bytes;
  st->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st->in, png_read_fail, png_warn);
  if (!st->png) return kxbase::Err(std::string("cannot start the PNG decoder"));
  st->info = png_create_info_struct(st->png);
  if (!st->info || setjmp(png_jmpbuf(st->png))) {
    png_destroy_read_struct(&st->png, &st->info, nullptr);
    if (st->too_large) return kxbase::Err(std::string(kTooLarge));
    return kxbase::Err(st->in.error.empty() ? std::string("PNG decoder failed") : st->in.error);
  }
  png_set_read_fn(st->png, &st->in, png_read);
  body(*st);
  png_destroy_read_struct(&st->png, &st->info, nullptr);
  return std::move(st->out);
}

CodecResult<Decoded> decode_png(std::span<const uint8_t> bytes, uint32_t max_side) {
  if (auto fast = decode_png_fast(bytes, max_side)) return std::move(*fast);
  auto decoded = with_png_reader<Decoded>(bytes, [max_side](auto& st) {
    png_structp png = st.png;
    png_infop info = st.info;
    // Tiles are small; ancillary chunk CRC errors are not worth refusing.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (w > max_side || h > max_side) {
      st.too_large = true;
      png_longjmp(png, 1);
    }
    Decoded& out = st.out;
    out.palette = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE;
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    out.width = w;
    out.height = h;
    out.channels = png_get_channels(png, info);
    out.data.resize(row_bytes * h);
    st.rows.resize(h);
    for (png_uint_32 r = 0; r < h; ++r) st.rows[r] = out.data.data() + size_t(r) * row_bytes;
    png_read_image(png, st.rows.data());
  });
  if (!decoded) return decoded;
  // 8-bit samples after expansion: rows are exactly width x channels bytes.
  Decoded& out = *decoded;
  out.data.resize(std::min(out.data.size(), size_t(out.width) * out.height * size_t(out.channels)));
  return decoded;
}

CodecResult<RawPng> decode_png_raw(std::span<const uint8_t> bytes) {
  if (std::optional<FastImage> img = inflate_fast(bytes, UINT32_MAX)) {
    RawPng out;
    out.width = img->width;
    out.height = img->height;
    out.bit_depth = 8;
    out.colour_type = img->colour;
    out.channels = int(img->bpp);
    out.data = std::move(img->pixels);
    out.palette = std::move(img->plte);
    out.has_trns = img->has_trns;
    if (img->has_trns && img->colour == 0) out.trns_gray = uint16_t(img->trns[0] << 8 | img->trns[1]);
    if (img->has_trns && img->colour == 2) out.trns_rgb = trns_colour(img->trns);
    out.trns = std::move(img->trns);
    return out;
  }
  return with_png_reader<RawPng>(bytes, [&bytes](auto& st) {
    png_structp png = st.png;
    png_infop info = st.info;
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    RawPng& out = st.out;
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bit_depth = png_get_bit_depth(png, info);
    out.colour_type = png_get_color_type(png, info);
    out.channels = png_get_channels(png, info);
    png_colorp plte = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &plte, &entries) && plte)
      for (int i = 0; i < entries; ++i) out.palette.insert(out.palette.end(), {plte[i].red, plte[i].green, plte[i].blue});
    png_bytep alpha = nullptr;
    int n_alpha = 0;
    png_color_16p colour = nullptr;
    if (png_get_tRNS(png, info, &alpha, &n_alpha, &colour)) {
      out.has_trns = true;
      if (out.colour_type == PNG_COLOR_TYPE_PALETTE && alpha) out.trns.assign(alpha, alpha + n_alpha);
      if (out.colour_type == PNG_COLOR_TYPE_GRAY && colour) out.trns_gray = colour->gray;
      if (out.colour_type == PNG_COLOR_TYPE_RGB && colour)
        out.trns_rgb = std::array<uint16_t, 3>{colour->red, colour->green, colour->blue};
    }
    // The decoded size must fit a machine word and be reachable from the
    // compressed bytes before anything is allocated for it: the decoder's own
    // row buffers are allocated by png_read_update_info, so the check comes
    // first (no transform is set here, so the row size does not change).
    const size_t row_bytes = out.row_bytes();
    if (row_bytes != 0 && (size_t(out.height) > SIZE_MAX / row_bytes ||
                           row_bytes * out.height / 1032 > bytes.size() + 4096)) {
      st.too_large = true;
      png_longjmp(png, 1);
    }
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.data.resize(row_bytes * out.height);
    st.rows.resize(out.height);
    for (png_uint_32 r = 0; r < out.height; ++r) st.rows[r] = out.data.data() + size_t(r) * row_bytes;
    png_read_image(png, st.rows.data());
    png_read_end(png, nullptr);
  });
}

CodecResult<std::vector<uint8_t>> encode_png_trns(std::span<const uint8_t> samples, uint32_t width, uint32_t height,
                                                  int channels, int bit_depth, std::optional<uint16_t> trns_gray) {
  static const int kColour[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                 PNG_COLOR_TYPE_RGB_ALPHA};
  if (channels < 1 || channels > 4 || (bit_depth != 8 && bit_depth != 16))
    return kxbase::Err(std::string("unsupported PNG layout"));
  const size_t row_bytes = size_t(width) * channels * (bit_depth / 8);
  if (samples.size() != row_bytes * height) return kxbase::Err(std::string("sample count does not fit the image"));
  std::vector<uint8_t> out;
  PngSink sink{&out, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_fail, png_warn);
  if (!png) return kxbase::Err(std::string("cannot start the PNG encoder"));
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return kxbase::Err(sink.error.empty() ? std::string("PNG encoder failed") : sink.error);
  }
  png_set_write_fn(png, &sink, png_write, png_flush);
  png_set_IHDR(png, info, width, height, bit_depth, kColour[channels], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (trns_gray && channels == 1) {
    png_color_16 c{};
    c.gray = *trns_gray;
    png_set_tRNS(png, info, nullptr, 0, &c);
  }
  png_write_info(png, info);
  for (uint32_t r = 0; r < height; ++r)
    png_write_row(png, const_cast<png_bytep>(samples.data() + size_t(r) * row_bytes));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

CodecResult<std::vector<uint8_t>> encode_png(std::span<const uint8_t> samples, uint32_t width, uint32_t height,
                                             int channels, int bit_depth) {
  // Callers may hand a buffer longer than the image; only its head is coded.
  const size_t row_bytes = size_t(width) * size_t(std::max(channels, 0)) * size_t(bit_depth / 8);
  if (channels >= 1 && channels <= 4 && (bit_depth == 8 || bit_depth == 16) && samples.size() < row_bytes * height)
    return kxbase::Err(std::string("too few samples"));
  return encode_png_trns(samples.first(std::min(samples.size(), row_bytes * height)), width, height, channels,
                         bit_depth, std::nullopt);
}

}  // namespace kxraster::image

namespace kxraster::image {
namespace {

// Rows [r0, r1) of unfiltered stored pixels (each row behind its filter
// byte, `pitch` bytes apart) into band-sequential planes of w x h samples:
// bytes as they are, 16-bit samples from their big-endian pairs.
template <class T, size_t Bands>
void rows_to_planes(const uint8_t* raw, size_t pitch, size_t w, size_t h, size_t r0, size_t r1, void* planes) {
  T* out = static_cast<T*>(planes);
  for (size_t r = r0; r < r1; ++r) {
    const uint8_t* __restrict row = raw + r * pitch + 1;
    T* __restrict d[Bands];
    for (size_t b = 0; b < Bands; ++b) d[b] = out + (b * h + r) * w;
    for (size_t c = 0; c < w; ++c) {
      for (size_t b = 0; b < Bands; ++b) {
        if constexpr (sizeof(T) == 1) {
          d[b][c] = row[c * Bands + b];
        } else {
          const uint8_t* p = row + 2 * (c * Bands + b);
          d[b][c] = T(unsigned(p[0]) << 8 | p[1]);
        }
      }
    }
  }
}

using RowsToPlanes = void (*)(const uint8_t*, size_t, size_t, size_t, size_t, size_t, void*);

template <class T>
RowsToPlanes rows_to_planes_for(size_t bands) {
  switch (bands) {
    case 1: return rows_to_planes<T, 1>;
    case 2: return rows_to_planes<T, 2>;
    case 3: return rows_to_planes<T, 3>;
    default: return rows_to_planes<T, 4>;
  }
}

RawPng header_of(const PngChunks& c) {
  RawPng h;
  h.width = c.width;
  h.height = c.height;
  h.bit_depth = c.depth;
  h.colour_type = c.colour;
  h.channels = int(c.bpp / (c.depth / 8));
  h.palette.assign(c.plte.begin(), c.plte.end());
  h.has_trns = c.has_trns;
  h.trns.assign(c.trns.begin(), c.trns.end());
  if (c.has_trns && c.colour == 0) h.trns_gray = uint16_t(c.trns[0] << 8 | c.trns[1]);
  if (c.has_trns && c.colour == 2) h.trns_rgb = trns_colour(c.trns);
  return h;
}

// Rows are handed from stage to stage in batches of this many.
constexpr uint32_t kBatch = 32;

// The three stages of a whole-image decode: inflating (ISA-L, streaming
// over the IDAT chunks as they lie in the file), undoing the row filters in
// place, and spreading the rows over the planes. Each stage follows the one
// before it through a row counter, so on several threads they overlap and
// the rows are still in cache when the next stage reads them; on one thread
// they take turns, a batch at a time. ISA-L keeps the window of past output
// in its own state between calls, so rows already handed on may be changed
// in place while it inflates the next ones.
class PlanesDecode {
 public:
  PlanesDecode(const PngChunks& png, uint8_t* raw, void* planes, RowsToPlanes to_planes)
      : png_(png), raw_(raw), pitch_(png.stride + 1), planes_(planes), to_planes_(to_planes),
        total_(size_t(png.height) * pitch_), zeros_(png.stride, 0) {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_ZLIB;  // header checked, Adler-32 verified
    state_->next_out = raw_;
  }

  bool failed() const { return failed_.load(std::memory_order_acquire); }

  // Inflates until at least `rows` rows are out (or all of them). The
  // stream must end with the last row and its checksum must hold.
  void inflate(uint32_t rows) {
    inflate_state& st = *state_;
    uint8_t spare[64];
    while (!failed() && st.block_state != ISAL_BLOCK_FINISH) {
      while (st.avail_in == 0 && next_idat_ < png_.idat.size()) {  // empty IDAT chunks are allowed
        const std::span<const uint8_t> part = png_.idat[next_idat_++];
        st.next_in = const_cast<uint8_t*>(part.data());
        st.avail_in = uint32_t(part.size());
      }
      const size_t room = total_ - st.total_out;
      if (room == 0) {
        // Every row is out: only the end of the stream and its checksum
        // may follow, never more bytes.
        st.next_out = spare;
        st.avail_out = sizeof spare;
      } else {
        // Short steps keep the following stages fed.
        st.avail_out = uint32_t(std::min<size_t>(room, size_t{1} << 20));
      }
      const uint32_t in_before = st.avail_in, out_before = st.total_out;
      if (isal_inflate(&st) != ISAL_DECOMP_OK || st.total_out > total_) return fail();
      if (st.avail_in == in_before && st.total_out == out_before && st.block_state != ISAL_BLOCK_FINISH)
        return fail();  // the stream is cut short
      publish(inflated_, uint32_t(st.total_out / pitch_));
      if (st.total_out < total_ && st.total_out / pitch_ >= rows) return;
    }
    if (!failed() && st.total_out != total_) fail();  // the stream ended early
  }

  // Undoes the filters of the rows inflated so far, waiting for them until
  // `rows` are done.
  void unfilter(uint32_t rows) {
    while (unfiltered_rows_ < rows && !failed()) {
      const uint32_t need = std::min(rows, (unfiltered_rows_ / kBatch + 1) * kBatch);
      const uint32_t have = std::min(wait_for(inflated_, need), png_.height);
      if (failed()) return;
      for (uint32_t r = unfiltered_rows_; r < have; ++r) {
        uint8_t* row = raw_ + size_t(r) * pitch_;
        const uint8_t* prev = r == 0 ? zeros_.data() : row - pitch_ + 1;
        if (!unfilter_row_any(row[0], row + 1, prev, png_.stride, png_.bpp)) return fail();
      }
      unfiltered_rows_ = have;
      publish(unfiltered_, have);
    }
  }

  // Maps the pages of the inflated rows ahead of the inflater, block by
  // block on every spreading thread before it starts spreading: the kernel
  // clears a fresh page on its first write, which would otherwise all fall
  // to the inflating thread.
  void prefault() {
    constexpr size_t kBlock = size_t{2} << 20;
    const size_t blocks = (total_ + kBlock - 1) / kBlock;
    while (!failed()) {
      const size_t b = next_block_.fetch_add(1, std::memory_order_relaxed);
      if (b >= blocks) return;
      const size_t end = std::min(total_, (b + 1) * kBlock);
      if (end <= size_t(inflated_.load(std::memory_order_relaxed)) * pitch_) continue;  // already written
      if (!kxbase::prefault_for_write(raw_ + b * kBlock, end - b * kBlock)) return;
    }
  }

  // Spreads batches of unfiltered rows over the planes, taking the next
  // batch nobody has taken; `until` caps the batches taken on one thread.
  void spread(uint32_t until) {
    const uint32_t batches = (png_.height + kBatch - 1) / kBatch;
    while (!failed()) {
      uint32_t b = next_batch_.load(std::memory_order_relaxed);
      do {
        if (b >= batches || b * kBatch >= until) return;
      } while (!next_batch_.compare_exchange_weak(b, b + 1, std::memory_order_relaxed));
      const uint32_t r0 = b * kBatch, r1 = std::min(png_.height, r0 + kBatch);
      wait_for(unfiltered_, r1);
      if (failed()) return;
      to_planes_(raw_, pitch_, png_.width, png_.height, r0, r1, planes_);
    }
  }

 private:
  // Raises a counter, waking its waiters when it passes a batch boundary
  // (waiters always wait for one).
  void publish(std::atomic<uint32_t>& counter, uint32_t rows) {
    const uint32_t before = counter.load(std::memory_order_relaxed);
    if (rows <= before) return;
    counter.store(rows, std::memory_order_release);
    if (rows / kBatch != before / kBatch || rows == png_.height) counter.notify_all();
  }

  uint32_t wait_for(std::atomic<uint32_t>& counter, uint32_t rows) {
    uint32_t have = counter.load(std::memory_order_acquire);
    while (have < rows && !failed()) {
      counter.wait(have, std::memory_order_acquire);
      have = counter.load(std::memory_order_acquire);
    }
    return have;
  }

  void fail() {
    failed_.store(true, std::memory_order_release);
    for (std::atomic<uint32_t>* c : {&inflated_, &unfiltered_}) {
      c->store(UINT32_MAX, std::memory_order_release);
      c->notify_all();
    }
  }

  const PngChunks& png_;
  uint8_t* const raw_;
  const size_t pitch_;
  void* const planes_;
  const RowsToPlanes to_planes_;
  const size_t total_;
  const std::vector<uint8_t> zeros_;
  std::unique_ptr<inflate_state> state_ = std::make_unique<inflate_state>();
  size_t next_idat_ = 0;
  uint32_t unfiltered_rows_ = 0;  // the unfiltering thread's own count
  std::atomic<uint32_t> inflated_{0}, unfiltered_{0}, next_batch_{0};
  std::atomic<size_t> next_block_{0};
  std::atomic<bool> failed_{false};
};

// The planes of an 8- or 16-bit non-interlaced image; false when the image
// is anything else or anything in it is unusual (the caller then decodes it
// the long way, which gives the same samples or the full error).
bool decode_planes_fast(std::span<const uint8_t> bytes, const PngPlanesDestination& destination, RawPng& header) {
  std::optional<PngChunks> png = read_chunks(bytes, UINT32_MAX, true);
  if (!png || png->idat_bytes < 2) return false;
  // The zlib header as zlib checks it (ISA-L's own check is looser on the
  // window size): deflate, a window of at most 32 KiB, no preset dictionary.
  uint8_t head[2];
  for (size_t i = 0, part = 0, at = 0; i < 2; ++i, ++at) {
    while (at == png->idat[part].size()) ++part, at = 0;
    head[i] = png->idat[part][at];
  }
  if ((head[0] & 0x0F) != 8 || (head[0] >> 4) > 7 || (head[1] & 0x20) != 0 || ((head[0] << 8) | head[1]) % 31 != 0)
    return false;
  const size_t bytes_out = size_t(png->height) * (png->stride + 1);
  if (bytes_out > UINT32_MAX) return false;  // ISA-L counts in 32 bits
  header = header_of(*png);
  void* planes = destination(header);
  if (!planes) return false;
  std::unique_ptr<uint8_t[]> raw(new uint8_t[bytes_out]);  // every byte is inflated before it is read
  kxbase::advise_huge_pages(raw.get(), bytes_out);
  const RowsToPlanes to_planes = png->depth == 16 ? rows_to_planes_for<uint16_t>(size_t(header.channels))
                                                  : rows_to_planes_for<uint8_t>(size_t(header.channels));
  PlanesDecode decode(*png, raw.get(), planes, to_planes);
  kxbase::ThreadPool& pool = kxbase::global_pool();
  // Stages on their own threads pay off beyond a few rows' batches.
  if (pool.size() >= 3 && png->height > 4 * kBatch) {
    // One task inflates, one unfilters, the rest spread: tasks are taken
    // in index order and each waits only on lower ones, so a pool with
    // fewer free threads still runs them to the end.
    const size_t spreaders = std::min<size_t>(pool.size() - 2, (png->height + kBatch - 1) / kBatch);
    pool.parallel_for(2 + spreaders, [&](size_t task) {
      if (task == 0) decode.inflate(png->height);
      else if (task == 1) decode.unfilter(png->height);
      else {
        decode.prefault();
        decode.spread(png->height);
      }
    });
  } else {
    for (uint32_t rows = 0; rows < png->height && !decode.failed();) {
      rows = std::min(png->height, rows + kBatch);
      decode.inflate(rows);
      decode.unfilter(rows);
      decode.spread(rows);
    }
  }
  return !decode.failed();
}

// Stored samples of any depth (rows as RawPng holds them) into planes.
template <class T>
void raw_to_planes(const RawPng& img, T* out) {
  const size_t w = img.width, h = img.height, bands = size_t(img.channels), stride = img.row_bytes();
  kxbase::global_pool().parallel_for(h, [&](size_t r) {
    const uint8_t* row = img.data.data() + r * stride;
    for (size_t b = 0; b < bands; ++b) {
      T* d = out + (b * h + r) * w;
      if (img.bit_depth == 8) {
        for (size_t c = 0; c < w; ++c) d[c] = T(row[c * bands + b]);
      } else if (img.bit_depth == 16) {
        for (size_t c = 0; c < w; ++c) {
          const uint8_t* p = row + 2 * (c * bands + b);
          d[c] = T(unsigned(p[0]) << 8 | p[1]);
        }
      } else {
        // Packed samples, most significant bits first.
        const unsigned bits = unsigned(img.bit_depth);
        for (size_t c = 0; c < w; ++c) {
          const size_t bit = (c * bands + b) * bits;
          d[c] = T((row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1));
        }
      }
    }
  });
}

}  // namespace

CodecResult<RawPng> decode_png_planes(std::span<const uint8_t> bytes, const PngPlanesDestination& destination) {
  RawPng header;
  if (decode_planes_fast(bytes, destination, header)) return header;
  KX_ASSIGN_OR_RETURN(RawPng img, decode_png_raw(bytes));
  std::vector<uint8_t> data = std::move(img.data);
  img.data.clear();
  void* planes = destination(img);
  if (!planes) return kxbase::Err(std::string("no room for the PNG samples"));
  img.data = std::move(data);
  if (img.bit_depth == 16) raw_to_planes(img, static_cast<uint16_t*>(planes));
  else raw_to_planes(img, static_cast<uint8_t*>(planes));
  img.data = {};
  return img;
}

}  // namespace kxraster::image
