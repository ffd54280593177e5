#include "raster_lib/image/jpeg_ycc.h"

#include "raster_lib/image/jpeg_error.h"

#include <jerror.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kxraster::image {
namespace {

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

// Everything the error path cleans up, on the heap and free of destructors
// between setjmp and the jump: an encoder making one component's stream at
// a time, and a decoder per component reading them row by row together.
struct Proxies {
  jpeg_compress_struct enc;
  GrowingDest dest;
  jpeg_decompress_struct dec[3];
  JpegError err;
  bool enc_live = false;
  bool dec_live[3] = {false, false, false};
  unsigned char* coded[3] = {nullptr, nullptr, nullptr};
  unsigned long coded_size[3] = {0, 0, 0};

  ~Proxies() { release(); }
  void release() {
    if (enc_live) jpeg_destroy_compress(&enc);
    enc_live = false;
    for (int c = 0; c < 3; ++c) {
      if (dec_live[c]) jpeg_destroy_decompress(&dec[c]);
      dec_live[c] = false;
      std::free(coded[c]);
      coded[c] = nullptr;
      coded_size[c] = 0;
    }
  }
};

// Component `c` of `d` as a grayscale stream of its own: its coefficients
// and its quantisation table, nothing decoded. Errors jump to p.err.
void encode_component(Proxies& p, const jpeg_decompress_struct& d, jvirt_barray_ptr coefs, int c) {
  const jpeg_component_info& comp = d.comp_info[c];
  p.enc.err = jpeg_error_hooks(p.err);
  jpeg_create_compress(&p.enc);
  p.enc_live = true;
  p.dest.data = &p.coded[c];
  p.dest.size = &p.coded_size[c];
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
  JQUANT_TBL* q = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(&p.enc));
  std::memcpy(q->quantval, comp.quant_table->quantval, sizeof q->quantval);
  q->sent_table = FALSE;
  p.enc.quant_tbl_ptrs[0] = q;
  p.enc.comp_info[0].quant_tbl_no = 0;
  // The source's coefficient array, read through this encoder's memory
  // manager (as lossless transcoders do).
  jvirt_barray_ptr arrays[1] = {coefs};
  jpeg_write_coefficients(&p.enc, arrays);
  jpeg_finish_compress(&p.enc);
  jpeg_destroy_compress(&p.enc);
  p.enc_live = false;
}

// Starts decoding component stream `c` at `scale`/8, which must cover
// `width` x `height`; returns a row buffer. Errors jump to p.err.
JSAMPROW start_component(Proxies& p, int c, unsigned scale, JDIMENSION width, JDIMENSION height) {
  jpeg_decompress_struct& dec = p.dec[c];
  dec.err = jpeg_error_hooks(p.err);
  jpeg_create_decompress(&dec);
  p.dec_live[c] = true;
  jpeg_mem_src(&dec, p.coded[c], p.coded_size[c]);
  jpeg_read_header(&dec, TRUE);
  dec.scale_num = scale;
  dec.scale_denom = 8;
  dec.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&dec);
  if (dec.output_width < width || dec.output_height < height || dec.output_components != 1) {
    std::snprintf(p.err.message, sizeof p.err.message, "a colour component decodes to %u x %u, short of %u x %u",
                  unsigned(dec.output_width), unsigned(dec.output_height), unsigned(width), unsigned(height));
    std::longjmp(p.err.jump, 1);
  }
  return static_cast<JSAMPROW>(
      (*dec.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&dec), JPOOL_IMAGE, dec.output_width));
}

// libjpeg 9's YCbCr to RGB conversion: 16-bit fixed point, rounded, with
// the transform's exact green constants.
struct YccTables {
  int cr_r[256], cb_b[256], cr_g[256], cb_g[256];
  YccTables() {
    constexpr int kBits = 16;
    constexpr long kHalf = 1L << (kBits - 1);
    auto fix = [](double x) { return static_cast<long>(x * (1L << kBits) + 0.5); };
    for (int i = 0; i < 256; ++i) {
      const long x = i - 128;
      cr_r[i] = static_cast<int>((fix(1.40200) * x + kHalf) >> kBits);
      cb_b[i] = static_cast<int>((fix(1.77200) * x + kHalf) >> kBits);
      cr_g[i] = static_cast<int>(-fix(0.714136286) * x);
      cb_g[i] = static_cast<int>(-fix(0.344136286) * x + kHalf);
    }
  }
};

inline uint8_t clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

const YccTables& tables() {
  static const YccTables t;
  return t;
}

inline void convert(const YccTables& t, int y, int cb, int cr, uint8_t* o) {
  o[0] = clamp8(y + t.cr_r[cr]);
  o[1] = clamp8(y + ((t.cb_g[cb] + t.cr_g[cr]) >> 16));
  o[2] = clamp8(y + t.cb_b[cb]);
}

}  // namespace

bool converts_ycc(const jpeg_decompress_struct& d) {
  return d.num_components == 3 && d.data_precision == 8 && d.jpeg_color_space == JCS_YCbCr &&
         d.out_color_space == JCS_RGB;
}

void ycc_to_rgb(uint8_t* samples, size_t pixels) {
  const YccTables& t = tables();
  for (size_t i = 0; i < pixels; ++i, samples += 3) convert(t, samples[0], samples[1], samples[2], samples);
}

bool chroma_scaled_by_idct(const jpeg_decompress_struct& d) {
  if (!converts_ycc(d) || d.scale_num != d.scale_denom) return false;
  const jpeg_component_info* c = d.comp_info;
  const int h = d.max_h_samp_factor, v = d.max_v_samp_factor;
  return c[0].h_samp_factor == h && c[0].v_samp_factor == v && h == 2 && v == 2 && c[1].h_samp_factor == 1 &&
         c[1].v_samp_factor == 1 && c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1;
}

namespace {

// The body of decode_chroma_scaled_by_idct past the coefficients; false
// with p.err.message set on failure. Kept free of objects with destructors.
bool run_proxies(Proxies& p, jpeg_decompress_struct& d, jvirt_barray_ptr* coefs, uint8_t* out, size_t stride) {
  if (setjmp(p.err.jump)) return false;
  for (int c = 0; c < 3; ++c) encode_component(p, d, coefs[c], c);
  const JDIMENSION width = d.image_width, height = d.image_height;
  unsigned scale[3];
  for (int c = 0; c < 3; ++c) scale[c] = 8u * unsigned(d.max_h_samp_factor) / unsigned(d.comp_info[c].h_samp_factor);
  // The coefficients are in the streams now: freed before the decoding.
  jpeg_abort_decompress(&d);
  JSAMPROW rows[3];
  for (int c = 0; c < 3; ++c) rows[c] = start_component(p, c, scale[c], width, height);
  const YccTables& t = tables();
  for (JDIMENSION r = 0; r < height; ++r) {
    for (int c = 0; c < 3; ++c) jpeg_read_scanlines(&p.dec[c], &rows[c], 1);
    uint8_t* o = out + size_t(r) * stride;
    for (JDIMENSION x = 0; x < width; ++x) convert(t, rows[0][x], rows[1][x], rows[2][x], o + 3 * x);
  }
  // Rows past the image (the padding of the last blocks) are not read.
  for (int c = 0; c < 3; ++c) jpeg_abort_decompress(&p.dec[c]);
  return true;
}

}  // namespace

std::string decode_chroma_scaled_by_idct(jpeg_decompress_struct& d, uint8_t* out, size_t stride) {
  jvirt_barray_ptr* coefs = jpeg_read_coefficients(&d);
  const auto proxies = std::make_unique<Proxies>();
  proxies->err.message[0] = '\0';
  if (!run_proxies(*proxies, d, coefs, out, stride)) return proxies->err.message;
  return {};
}

}  // namespace kxraster::image
