#include <emmintrin.h>
#include <libdeflate.h>
#include <png.h>

#include <cstring>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/byte_order.h"
#include "raster_lib/image/codecs.h"

namespace kxraster::image {
namespace {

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

// Paeth for 3- and 4-byte pixels, one pixel per step in 16-bit SSE2 lanes:
// the predictor of all channels is chosen at once (pixel i needs pixel
// i - 1, so pixels stay sequential, but channels no longer are).
template <size_t B>
void paeth_pixels(uint8_t* __restrict out, const uint8_t* __restrict prev, size_t stride) {
  const __m128i zero = _mm_setzero_si128();
  auto load = [](const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, B);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), _mm_setzero_si128());
  };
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
        paeth_pixels<B>(out, prev, stride);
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
    bool ok = false;
    switch (bpp) {
      case 1: ok = unfilter_row<1>(filter, out, prev, stride); break;
      case 2: ok = unfilter_row<2>(filter, out, prev, stride); break;
      case 3: ok = unfilter_row<3>(filter, out, prev, stride); break;
      default: ok = unfilter_row<4>(filter, out, prev, stride); break;
    }
    if (!ok) return false;
    prev = out;
    out += stride;
  }
  return true;
}

// An 8-bit, non-interlaced image (gray, RGB, palette, gray-alpha, RGBA)
// inflated by libdeflate, which is several times faster than zlib on whole
// buffers, with its row filters undone. None for anything else, or anything
// unusual, which then goes to libpng with its complete checks and messages.
struct FastImage {
  uint32_t width = 0, height = 0;
  uint8_t colour = 0;
  size_t bpp = 0;
  std::vector<uint8_t> pixels;  // height rows of width x bpp bytes
  std::vector<uint8_t> plte, trns;
  bool has_trns = false;
};

std::optional<FastImage> inflate_fast(std::span<const uint8_t> b, uint32_t max_side) {
  if (b.size() < 8 + 25) return std::nullopt;
  size_t pos = 8;
  FastImage img;
  std::vector<uint8_t> idat;
  bool header = false, end = false;
  while (pos + 12 <= b.size()) {
    const uint32_t len = kxbase::load_be<uint32_t>(&b[pos]);
    if (len > b.size() - pos - 12) return std::nullopt;
    const uint8_t* type = &b[pos + 4];
    const uint8_t* body = &b[pos + 8];
    if (std::memcmp(type, "IHDR", 4) == 0) {
      if (header || len != 13) return std::nullopt;
      img.width = kxbase::load_be<uint32_t>(body);
      img.height = kxbase::load_be<uint32_t>(body + 4);
      // 8-bit samples, deflate, adaptive filters, no interlacing.
      if (body[8] != 8 || body[10] != 0 || body[11] != 0 || body[12] != 0) return std::nullopt;
      img.colour = body[9];
      if (img.colour != 0 && img.colour != 2 && img.colour != 3 && img.colour != 4 && img.colour != 6)
        return std::nullopt;
      header = true;
    } else if (!header) {
      return std::nullopt;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      idat.insert(idat.end(), body, body + len);
    } else if (std::memcmp(type, "PLTE", 4) == 0) {
      img.plte.assign(body, body + len);
    } else if (std::memcmp(type, "tRNS", 4) == 0) {
      img.trns.assign(body, body + len);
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
  img.bpp = size_t(kChannels[img.colour]);
  const size_t stride = size_t(img.width) * img.bpp;
  // Deflate expands at most about 1032 to 1: a header asking for more than
  // the data can hold is left to libpng's checks, never allocated here.
  if (size_t(img.height) > SIZE_MAX / (stride + 1) || size_t(img.height) * (stride + 1) / 1032 > idat.size() + 4096)
    return std::nullopt;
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
