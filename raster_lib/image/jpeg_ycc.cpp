#include "raster_lib/image/jpeg_ycc.h"

#include "raster_lib/image/jpeg_error.h"

#include <jerror.h>

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "base/thread_pool.h"

// libjpeg-turbo's 16 x 16 inverse DCT from one 8 x 8 block of coefficients
// (the transform its decoder runs at a scale of 16/8); exported by the
// library, not declared in its public header. It reads only the component's
// multiplier table and the decoder's range-limit table.
extern "C" void jpeg_idct_16x16(j_decompress_ptr cinfo, jpeg_component_info* compptr, JCOEFPTR coef_block,
                                JSAMPARRAY output_buf, JDIMENSION output_col);

namespace kxraster::image {
namespace {

// The element of that multiplier table (the library's MULTIPLIER, which its
// public headers leave to its own modules): 16 bits in a build with SIMD.
#ifdef WITH_SIMD
using IdctMultiplier = short;
#else
using IdctMultiplier = int;
#endif

// A destination growing in a buffer of ours (malloc/realloc), so the error
// path knows what to free; libjpeg's own memory destination leaves a
// pointer to a freed buffer behind when it fails after growing.
struct GrowingDest {
  jpeg_destination_mgr pub;
  unsigned char** data = nullptr;
  unsigned long* size = nullptr;
  size_t cap = 0;
};

[[noreturn]] void out_of_memory(j_compress_ptr c) {
  c->err->msg_code = JERR_OUT_OF_MEMORY;
  (*c->err->error_exit)(reinterpret_cast<j_common_ptr>(c));
  std::abort();  // error_exit does not return
}

void dest_init(j_compress_ptr c) {
  auto* g = reinterpret_cast<GrowingDest*>(c->dest);
  g->cap = size_t{1} << 16;
  *g->data = static_cast<unsigned char*>(std::malloc(g->cap));
  if (!*g->data) out_of_memory(c);
  g->pub.next_output_byte = *g->data;
  g->pub.free_in_buffer = g->cap;
}

boolean dest_grow(j_compress_ptr c) {
  auto* g = reinterpret_cast<GrowingDest*>(c->dest);
  auto* bigger = static_cast<unsigned char*>(std::realloc(*g->data, g->cap * 2));
  if (!bigger) out_of_memory(c);
  *g->data = bigger;
  g->pub.next_output_byte = bigger + g->cap;
  g->pub.free_in_buffer = g->cap;
  g->cap *= 2;
  return TRUE;
}

void dest_term(j_compress_ptr c) {
  auto* g = reinterpret_cast<GrowingDest*>(c->dest);
  *g->size = static_cast<unsigned long>(g->cap - g->pub.free_in_buffer);
}

// One component's coefficients coded as a grayscale stream of its own: its
// quantisation table, nothing decoded. Held on the heap and free of
// destructors between setjmp and the jump.
struct Proxy {
  jpeg_compress_struct enc;
  GrowingDest dest;
  JpegError err;
  bool live = false;
  unsigned char* coded = nullptr;
  unsigned long size = 0;

  Proxy() { err.message[0] = '\0'; }
  ~Proxy() {
    if (live) jpeg_destroy_compress(&enc);
    std::free(coded);
  }
};

// Codes component `c` of `d` into p with a restart marker every
// `restart_rows` block rows (none for 0), so that runs of block rows can be
// decoded apart. False with p.err.message set on failure.
bool encode_component(Proxy& p, const jpeg_decompress_struct& d, jvirt_barray_ptr coefs, int c,
                      unsigned restart_rows) {
  if (setjmp(p.err.jump)) return false;
  const jpeg_component_info& comp = d.comp_info[c];
  p.enc.err = jpeg_error_hooks(p.err);
  jpeg_create_compress(&p.enc);
  p.live = true;
  JpegBlockArrays::let_read(p.enc);
  p.dest.data = &p.coded;
  p.dest.size = &p.size;
  p.dest.pub.init_destination = dest_init;
  p.dest.pub.empty_output_buffer = dest_grow;
  p.dest.pub.term_destination = dest_term;
  p.enc.dest = &p.dest.pub;
  p.enc.image_width = static_cast<JDIMENSION>(
      (uint64_t(d.image_width) * comp.h_samp_factor + d.max_h_samp_factor - 1) / d.max_h_samp_factor);
  p.enc.image_height = static_cast<JDIMENSION>(
      (uint64_t(d.image_height) * comp.v_samp_factor + d.max_v_samp_factor - 1) / d.max_v_samp_factor);
  p.enc.input_components = 1;
  p.enc.in_color_space = JCS_GRAYSCALE;
  // The standard Huffman tables (set here) code every coefficient an 8-bit
  // stream can hold; one out of range fails and the caller decodes the
  // usual way.
  jpeg_set_defaults(&p.enc);
  p.enc.restart_in_rows = int(restart_rows);
  JQUANT_TBL* q = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(&p.enc));
  std::memcpy(q->quantval, comp.quant_table->quantval, sizeof q->quantval);
  q->sent_table = FALSE;
  p.enc.quant_tbl_ptrs[0] = q;
  p.enc.comp_info[0].quant_tbl_no = 0;
  // The source's coefficient array, read through this encoder's memory
  // manager (as lossless transcoders do); each encoder reads its own
  // component's array only.
  jvirt_barray_ptr arrays[1] = {coefs};
  jpeg_write_coefficients(&p.enc, arrays);
  jpeg_finish_compress(&p.enc);
  jpeg_destroy_compress(&p.enc);
  p.live = false;
  return true;
}

// The layout of a proxy stream: the header up to the scan data,
// the frame's height field in it, and the coded data of each restart
// interval (markers left out).
struct ProxyLayout {
  size_t header_end = 0;
  size_t height_at = 0;
  std::vector<std::pair<size_t, size_t>> intervals;  // begin, end
};

// The layout of a stream our encoder wrote (one baseline frame, one scan);
// false for anything else.
bool layout_of(const uint8_t* p, size_t n, ProxyLayout& out) {
  size_t at = 2;
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
  bool frame = false;
  while (true) {
    if (at + 4 > n || p[at] != 0xFF) return false;
    const uint8_t marker = p[at + 1];
    const size_t length = size_t(p[at + 2]) << 8 | p[at + 3];
    if (length < 2 || at + 2 + length > n) return false;
    if (marker == 0xC0) {
      if (length < 8) return false;
      out.height_at = at + 5;
      frame = true;
    }
    at += 2 + length;
    if (marker == 0xDA) break;
  }
  if (!frame) return false;
  out.header_end = at;
  // Coded data stuffs every 0xFF with a zero byte, so a 0xFF followed by
  // anything else is a marker: RST0-7 between intervals, EOI at the end.
  size_t begin = at;
  while (true) {
    const void* ff = std::memchr(p + at, 0xFF, n - at);
    if (!ff) return false;
    at = size_t(static_cast<const uint8_t*>(ff) - p);
    if (at + 1 >= n) return false;
    const uint8_t m = p[at + 1];
    if (m == 0x00) {
      at += 2;
      continue;
    }
    if (m >= 0xD0 && m <= 0xD7) {
      out.intervals.emplace_back(begin, at);
      begin = at += 2;
      continue;
    }
    if (m != 0xD9) return false;
    out.intervals.emplace_back(begin, at);
    return true;
  }
}

// libjpeg 9's YCbCr to RGB conversion: 16-bit fixed point, rounded, with
// the transform's exact green constants.
constexpr int kFixBits = 16;
constexpr int kHalf = 1 << (kFixBits - 1);
constexpr int fix(double x) { return static_cast<int>(x * (1 << kFixBits) + 0.5); }
constexpr int kCrR = fix(1.40200), kCbB = fix(1.77200), kCrG = fix(0.714136286), kCbG = fix(0.344136286);

inline uint8_t clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

inline void convert(int y, int cb, int cr, uint8_t* r, uint8_t* g, uint8_t* b) {
  cb -= 128;
  cr -= 128;
  *r = clamp8(y + ((kCrR * cr + kHalf) >> kFixBits));
  *g = clamp8(y + ((-kCbG * cb - kCrG * cr + kHalf) >> kFixBits));
  *b = clamp8(y + ((kCbB * cb + kHalf) >> kFixBits));
}

// 16 pixels of a row in AVX2 registers: the same integer arithmetic as
// convert(), the clamping done by the saturating packs.
__attribute__((target("avx2"))) inline __m256i ycc_channel(__m256i y, __m256i u, __m256i v, int ku, int kv) {
  __m256i t = _mm256_add_epi32(_mm256_mullo_epi32(u, _mm256_set1_epi32(ku)), _mm256_set1_epi32(kHalf));
  t = _mm256_add_epi32(t, _mm256_mullo_epi32(v, _mm256_set1_epi32(kv)));
  return _mm256_add_epi32(y, _mm256_srai_epi32(t, kFixBits));
}

__attribute__((target("avx2"))) inline __m128i to_bytes(__m256i lo, __m256i hi) {
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
  return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

__attribute__((target("avx2"))) size_t convert_planes_avx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                                           size_t n, uint8_t* r, uint8_t* g, uint8_t* b) {
  const __m256i bias = _mm256_set1_epi32(128);
  size_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    const __m128i u8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x));
    const __m128i v8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x));
    __m256i rr[2], gg[2], bb[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i ys = h ? _mm_srli_si128(y8, 8) : y8, us = h ? _mm_srli_si128(u8, 8) : u8,
                    vs = h ? _mm_srli_si128(v8, 8) : v8;
      const __m256i yy = _mm256_cvtepu8_epi32(ys);
      const __m256i u = _mm256_sub_epi32(_mm256_cvtepu8_epi32(us), bias);
      const __m256i v = _mm256_sub_epi32(_mm256_cvtepu8_epi32(vs), bias);
      rr[h] = ycc_channel(yy, u, v, 0, kCrR);
      gg[h] = ycc_channel(yy, u, v, -kCbG, -kCrG);
      bb[h] = ycc_channel(yy, u, v, kCbB, 0);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r + x), to_bytes(rr[0], rr[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g + x), to_bytes(gg[0], gg[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + x), to_bytes(bb[0], bb[1]));
  }
  return x;
}

// A row of planar YCbCr into R, G and B `step` bytes apart.
void convert_row(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t n, uint8_t* r, uint8_t* g,
                 uint8_t* b, size_t step) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  size_t x = 0;
  if (step == 1 && avx2) x = convert_planes_avx2(y, cb, cr, n, r, g, b);
  for (; x < n; ++x) convert(y[x], cb[x], cr[x], r + x * step, g + x * step, b + x * step);
}

// Rows handed from the decoders to the conversion at a time: a few
// hundred KiB of a wide image, still in cache when converted.
constexpr JDIMENSION kChunkRows = 16;

// Rows [row0, row1) of the image: a run of whole restart intervals of the
// two chroma streams, decoded at twice their size and converted with the
// luma already in place. Held on the heap and free of destructors between
// setjmp and the jump.
struct Strip {
  jpeg_decompress_struct dec[2];
  bool live[2] = {false, false};
  JpegError err;
  std::vector<uint8_t> stream[2];
  std::vector<uint8_t> rows[2];

  Strip() { err.message[0] = '\0'; }
  ~Strip() {
    for (int c = 0; c < 2; ++c)
      if (live[c]) jpeg_destroy_decompress(&dec[c]);
  }
};

// Reads `n` rows of `dec` into `buffer`, `pitch` bytes apart; the decoder
// may give fewer per call. Errors jump to `err`.
void read_rows(jpeg_decompress_struct& dec, JpegError& err, uint8_t* buffer, size_t pitch, JDIMENSION n) {
  JSAMPROW ptrs[kChunkRows];
  for (JDIMENSION k = 0; k < n; ++k) ptrs[k] = buffer + k * pitch;
  for (JDIMENSION got = 0; got < n;) {
    const JDIMENSION more = jpeg_read_scanlines(&dec, ptrs + got, n - got);
    if (more == 0) {
      std::snprintf(err.message, sizeof err.message, "a colour component ended early");
      std::longjmp(err.jump, 1);
    }
    got += more;
  }
}

// What every strip shares.
struct StripPlan {
  const Proxy* proxies[2];
  ProxyLayout layouts[2];
  unsigned rows_per_interval;  // chroma rows of a strip
  JDIMENSION width;
  const uint8_t* luma;  // image rows of luma, `luma_stride` bytes apart
  size_t luma_stride;
  RgbTarget out;
};

// Decodes interval `k` of each chroma stream and converts rows [row0,
// row1). False with s.err.message set on failure.
bool run_strip(Strip& s, const StripPlan& plan, size_t k, JDIMENSION row0, JDIMENSION row1) {
  if (setjmp(s.err.jump)) return false;
  for (int c = 0; c < 2; ++c) {
    // The stream's header with this strip's height, the interval's data
    // and the end marker: a stream of its own.
    const uint8_t* coded = plan.proxies[c]->coded;
    const ProxyLayout& l = plan.layouts[c];
    const size_t comp_height = (size_t(coded[l.height_at]) << 8) | coded[l.height_at + 1];
    const size_t first = k * plan.rows_per_interval;
    const size_t height = std::min<size_t>(comp_height - first, plan.rows_per_interval);
    const auto [begin, end] = l.intervals[k];
    std::vector<uint8_t>& st = s.stream[c];
    st.reserve(l.header_end + (end - begin) + 2);
    st.assign(coded, coded + l.header_end);
    st[l.height_at] = uint8_t(height >> 8);
    st[l.height_at + 1] = uint8_t(height);
    st.insert(st.end(), coded + begin, coded + end);
    st.push_back(0xFF);
    st.push_back(0xD9);

    jpeg_decompress_struct& dec = s.dec[c];
    dec.err = jpeg_error_hooks(s.err);
    jpeg_create_decompress(&dec);
    s.live[c] = true;
    jpeg_mem_src(&dec, st.data(), static_cast<unsigned long>(st.size()));
    jpeg_read_header(&dec, TRUE);
    dec.scale_num = 16;
    dec.scale_denom = 8;
    dec.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&dec);
    if (dec.output_width < plan.width || dec.output_height < row1 - row0 || dec.output_components != 1) {
      std::snprintf(s.err.message, sizeof s.err.message, "a colour component decodes to %u x %u, short of %u x %u",
                    unsigned(dec.output_width), unsigned(dec.output_height), unsigned(plan.width),
                    unsigned(row1 - row0));
      std::longjmp(s.err.jump, 1);
    }
    s.rows[c].resize(size_t(dec.output_width) * kChunkRows);
  }
  const RgbTarget& out = plan.out;
  for (JDIMENSION r = row0; r < row1; r += kChunkRows) {
    const JDIMENSION n = std::min(kChunkRows, row1 - r);
    for (int c = 0; c < 2; ++c) read_rows(s.dec[c], s.err, s.rows[c].data(), s.dec[c].output_width, n);
    for (JDIMENSION i = 0; i < n; ++i) {
      const uint8_t* y = plan.luma + size_t(r + i) * plan.luma_stride;
      const uint8_t* cb = s.rows[0].data() + size_t(i) * s.dec[0].output_width;
      const uint8_t* cr = s.rows[1].data() + size_t(i) * s.dec[1].output_width;
      const size_t at = size_t(r + i) * out.stride;
      convert_row(y, cb, cr, plan.width, out.band[0] + at, out.band[1] + at, out.band[2] + at, out.step);
    }
  }
  // Rows past the image (the padding of the last blocks) are not read.
  for (int c = 0; c < 2; ++c) jpeg_abort_decompress(&s.dec[c]);
  return true;
}

// The output pass of `d` (buffered, raw samples) for its luma: image rows
// into `luma`, `stride` bytes apart. The chroma planes it also makes at
// their own size are dropped. Errors jump to `err`, which `d` reports to
// meanwhile; `scratch` holds one row group of every component. `progress`,
// when given, counts the luma rows in place.
bool run_luma(jpeg_decompress_struct& d, JpegError& err, std::vector<uint8_t>& scratch, uint8_t* luma,
              size_t stride, std::atomic<JDIMENSION>* progress = nullptr) {
  if (setjmp(err.jump)) return false;
  jpeg_start_output(&d, d.input_scan_number);
  const size_t group = size_t(d.max_v_samp_factor) * DCTSIZE;  // luma rows a call gives
  size_t pitch[3], offset[3], total = 0;
  for (int c = 0; c < 3; ++c) {
    // Whole blocks of the component and of its MCUs, and a little more.
    pitch[c] = (size_t(d.comp_info[c].width_in_blocks) + 4) * DCTSIZE;
    offset[c] = total;
    total += pitch[c] * group;
  }
  scratch.resize(total);
  JSAMPROW rows[3][2 * DCTSIZE * 2];
  JSAMPARRAY planes[3];
  for (int c = 0; c < 3; ++c) {
    const size_t n = size_t(d.comp_info[c].v_samp_factor) * DCTSIZE;
    for (size_t k = 0; k < n; ++k) rows[c][k] = scratch.data() + offset[c] + k * pitch[c];
    planes[c] = rows[c];
  }
  const JDIMENSION height = d.output_height, width = d.output_width;
  while (d.output_scanline < height) {
    const JDIMENSION r0 = d.output_scanline;
    if (jpeg_read_raw_data(&d, planes, JDIMENSION(group)) == 0) {
      std::snprintf(err.message, sizeof err.message, "the luma ended early");
      std::longjmp(err.jump, 1);
    }
    const JDIMENSION n = std::min<JDIMENSION>(JDIMENSION(group), height - r0);
    for (JDIMENSION k = 0; k < n; ++k) std::memcpy(luma + size_t(r0 + k) * stride, rows[0][k], width);
    if (progress) progress->store(r0 + n, std::memory_order_release);
  }
  jpeg_finish_output(&d);
  return true;
}

// Whether every chroma coefficient of `d` has a magnitude below 1024.
// Those the proxy streams below carry unchanged (AC values and DC
// differences then fit the standard Huffman tables), so decoding them
// straight from the coefficients gives the proxies' pixels; larger ones
// (damaged streams) keep the proxy path, whose outcome for them is its own.
bool chroma_in_range(jpeg_decompress_struct& d, jvirt_barray_ptr* coefs) {
  for (int c = 1; c < 3; ++c) {
    const jpeg_component_info& comp = d.comp_info[c];
    for (JDIMENSION r = 0; r < comp.height_in_blocks; ++r) {
      JBLOCKARRAY row = (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), coefs[c], r, 1, FALSE);
      const JCOEF* v = row[0][0];
      const size_t n = size_t(comp.width_in_blocks) * DCTSIZE2;
      unsigned bad = 0;
      for (size_t i = 0; i < n; ++i) bad |= unsigned(v[i] + 1023) > 2046u;
      if (bad) return false;
    }
  }
  return true;
}

// Chroma block rows [row0, row1) of both components through the 16 x 16
// inverse DCT (each block row gives 16 image rows at full size) and
// converted with the luma already in place. `tables` are the components'
// multiplier tables.
// With `luma_rows`, the luma is still being decoded on another thread: each
// block row waits for its luma rows, and stops when `luma_failed` is set.
void direct_rows(jpeg_decompress_struct& d, jvirt_barray_ptr* coefs, const IdctMultiplier (*tables)[DCTSIZE2],
                 const uint8_t* luma, size_t luma_stride, const RgbTarget& out, JDIMENSION row0, JDIMENSION row1,
                 const std::atomic<JDIMENSION>* luma_rows = nullptr, const std::atomic<bool>* luma_failed = nullptr) {
  const JDIMENSION width = d.image_width, height = d.image_height;
  const JDIMENSION blocks = (width + 15) / 16;
  const size_t pitch = size_t(blocks) * 16;
  std::vector<uint8_t> planes(2 * 16 * pitch);
  JSAMPROW rows[2][16];
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 16; ++k) rows[c][k] = planes.data() + (size_t(c) * 16 + k) * pitch;
  jpeg_component_info comp[2] = {d.comp_info[1], d.comp_info[2]};
  for (int c = 0; c < 2; ++c) comp[c].dct_table = const_cast<IdctMultiplier*>(tables[c]);
  for (JDIMENSION r = row0; r < row1; ++r) {
    for (int c = 0; c < 2; ++c) {
      JBLOCKARRAY row =
          (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), coefs[c + 1], r, 1, FALSE);
      for (JDIMENSION b = 0; b < blocks; ++b) jpeg_idct_16x16(&d, &comp[c], row[0][b], rows[c], b * 16);
    }
    const JDIMENSION y0 = r * 16, n = std::min<JDIMENSION>(16, height - y0);
    if (luma_rows) {
      while (luma_rows->load(std::memory_order_acquire) < y0 + n) {
        if (luma_failed->load(std::memory_order_acquire)) return;
        std::this_thread::yield();
      }
    }
    for (JDIMENSION i = 0; i < n; ++i) {
      const size_t at = size_t(y0 + i) * out.stride;
      convert_row(luma + size_t(y0 + i) * luma_stride, rows[0][i], rows[1][i], width, out.band[0] + at,
                  out.band[1] + at, out.band[2] + at, out.step);
    }
  }
}

}  // namespace

bool converts_ycc(const jpeg_decompress_struct& d) {
  return d.num_components == 3 && d.data_precision == 8 && d.jpeg_color_space == JCS_YCbCr &&
         d.out_color_space == JCS_RGB;
}

void ycc_to_rgb(uint8_t* samples, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, samples += 3)
    convert(samples[0], samples[1], samples[2], samples, samples + 1, samples + 2);
}

bool chroma_scaled_by_idct(const jpeg_decompress_struct& d) {
  if (!converts_ycc(d) || d.scale_num != d.scale_denom) return false;
  const jpeg_component_info* c = d.comp_info;
  const int h = d.max_h_samp_factor, v = d.max_v_samp_factor;
  return c[0].h_samp_factor == h && c[0].v_samp_factor == v && h == 2 && v == 2 && c[1].h_samp_factor == 1 &&
         c[1].v_samp_factor == 1 && c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1;
}

std::string decode_chroma_scaled_by_idct(jpeg_decompress_struct& d, const RgbTarget& out,
                                         JpegBlockArrays& blocks) {
  // The whole stream is taken in once, in buffered-image mode: its
  // coefficients give the chroma streams, and an output pass over them
  // gives the luma as libjpeg-turbo decodes it at full size.
  d.buffered_image = TRUE;
  d.raw_data_out = TRUE;
  d.do_block_smoothing = FALSE;  // every coefficient is known by then
  d.dct_method = JDCT_ISLOW;
  d.out_color_space = JCS_YCbCr;
  blocks.attach(d);
  jpeg_start_decompress(&d);
  for (int status = JPEG_SUSPENDED + 1; status != JPEG_REACHED_EOI;) {
    status = jpeg_consume_input(&d);
    if (status == JPEG_SUSPENDED) return "the JPEG stream cannot be read whole";
  }
  jvirt_barray_ptr* coefs = jpeg_read_coefficients(&d);
  if (!coefs) return "no coefficients";
  const JDIMENSION width = d.image_width, height = d.image_height;
  // Strips of whole MCU rows (16 image rows) decode on the pool: each is a
  // restart interval of both chroma streams. Small images, and a pool of
  // one thread, take one strip.
  kxbase::ThreadPool& pool = kxbase::global_pool();
  const size_t mcu_rows = (size_t(height) + 15) / 16;
  const size_t chroma_blocks_per_row = (size_t(width) + 15) / 16;
  size_t strips = std::min<size_t>(mcu_rows, std::max<size_t>(1, size_t(width) * height / (256 * 1024)));
  strips = std::min(strips, pool.size() * 4);
  size_t per_strip = (mcu_rows + strips - 1) / strips;
  // A restart interval counts at most 65535 blocks.
  per_strip = std::max<size_t>(1, std::min(per_strip, size_t(65535) / chroma_blocks_per_row));
  strips = (mcu_rows + per_strip - 1) / per_strip;

  // The luma lands in the green plane when the target has planes (the
  // conversion then writes green over it, each pixel after reading it),
  // else in a plane of its own.
  std::vector<uint8_t> own_luma;
  uint8_t* luma = out.band[1];
  size_t luma_stride = out.stride;
  if (out.step != 1) {
    own_luma.resize(size_t(width) * height);
    luma = own_luma.data();
    luma_stride = width;
  }
  jpeg_error_mgr* const caller_err = d.err;
  const auto luma_err = std::make_unique<JpegError>();
  luma_err->message[0] = '\0';
  std::vector<uint8_t> scratch;
  if (chroma_in_range(d, coefs)) {
    // The chroma straight from its coefficients, through the transform
    // the proxies' decoders would run; the luma pass then leaves it alone.
    IdctMultiplier tables[2][DCTSIZE2] = {};
    for (int c = 0; c < 2; ++c) {
      // A component no scan reached has no table, and its coefficients are zero.
      if (const JQUANT_TBL* q = d.comp_info[c + 1].quant_table)
        for (int i = 0; i < DCTSIZE2; ++i) tables[c][i] = static_cast<IdctMultiplier>(q->quantval[i]);
      d.comp_info[c + 1].component_needed = FALSE;
    }
    // Runs of chroma block rows (16 image rows each), a few per thread of
    // the pool; the range-limit table they read lives until the abort.
    const JDIMENSION block_rows = JDIMENSION(mcu_rows);
    const size_t parts = std::min<size_t>(block_rows, std::max<size_t>(1, strips));
    const JDIMENSION per_part = JDIMENSION((block_rows + parts - 1) / parts);
    bool luma_done = false;
    if (parts == 1) {
      d.err = jpeg_error_hooks(*luma_err);
      luma_done = run_luma(d, *luma_err, scratch, luma, luma_stride);
      d.err = caller_err;
      if (luma_done) direct_rows(d, coefs, tables, luma, luma_stride, out, 0, block_rows);
    } else {
      // The luma pass (task 0, claimed first) runs beside the chroma
      // transforms; each part converts its rows once their luma is in.
      std::atomic<JDIMENSION> luma_rows{0};
      std::atomic<bool> luma_failed{false};
      pool.parallel_for(parts + 1, [&](size_t k) {
        if (k == 0) {
          d.err = jpeg_error_hooks(*luma_err);
          luma_done = run_luma(d, *luma_err, scratch, luma, luma_stride, &luma_rows);
          d.err = caller_err;
          if (!luma_done) luma_failed.store(true, std::memory_order_release);
          return;
        }
        const JDIMENSION r0 = JDIMENSION(k - 1) * per_part;
        direct_rows(d, coefs, tables, luma, luma_stride, out, r0, std::min(block_rows, r0 + per_part), &luma_rows,
                    &luma_failed);
      });
    }
    jpeg_abort_decompress(&d);
    blocks.release();
    if (!luma_done) return luma_err->message[0] ? luma_err->message : "the luma failed to decode";
    return {};
  }
  std::unique_ptr<Proxy> proxies[2] = {std::make_unique<Proxy>(), std::make_unique<Proxy>()};
  bool done[3] = {false, false, false};
  // The luma pass and the two chroma encoders only read the coefficients.
  auto first_pass = [&](size_t task) {
    if (task == 0) {
      d.err = jpeg_error_hooks(*luma_err);
      done[0] = run_luma(d, *luma_err, scratch, luma, luma_stride);
    } else {
      done[task] = encode_component(*proxies[task - 1], d, coefs[task], int(task),
                                    strips == 1 ? 0u : unsigned(per_strip));
    }
  };
  if (strips == 1) {
    for (size_t t = 0; t < 3; ++t) first_pass(t);
  } else {
    pool.parallel_for(3, first_pass);
  }
  d.err = caller_err;
  // The coefficients are in the streams now: freed before the decoding.
  jpeg_abort_decompress(&d);
  blocks.release();
  if (!done[0]) return luma_err->message[0] ? luma_err->message : "the luma failed to decode";
  for (int c = 0; c < 2; ++c)
    if (!done[c + 1]) return proxies[c]->err.message;

  StripPlan plan;
  for (int c = 0; c < 2; ++c) {
    plan.proxies[c] = proxies[c].get();
    if (!layout_of(proxies[c]->coded, proxies[c]->size, plan.layouts[c]) ||
        plan.layouts[c].intervals.size() != strips)
      return "a colour component was not coded as planned";
  }
  plan.rows_per_interval = unsigned(per_strip * 8);
  plan.width = width;
  plan.luma = luma;
  plan.luma_stride = luma_stride;
  plan.out = out;
  std::vector<std::string> failures(strips);
  auto decode = [&](size_t k) {
    const JDIMENSION row0 = JDIMENSION(k * per_strip * 16);
    const JDIMENSION row1 = JDIMENSION(std::min<size_t>(height, (k + 1) * per_strip * 16));
    const auto s = std::make_unique<Strip>();
    if (!run_strip(*s, plan, k, row0, row1))
      failures[k] = s->err.message[0] ? s->err.message : "a colour component failed to decode";
  };
  if (strips == 1) decode(0);
  else pool.parallel_for(strips, decode);
  for (const std::string& f : failures)
    if (!f.empty()) return f;
  return {};
}

}  // namespace kxraster::image
