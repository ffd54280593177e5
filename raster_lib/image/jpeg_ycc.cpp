#include "raster_lib/image/jpeg_ycc.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace kxraster::image {
namespace {

struct ErrorJump {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void fail(j_common_ptr info) {
  auto* e = reinterpret_cast<ErrorJump*>(info->err);
  (*info->err->format_message)(info, e->message);
  std::longjmp(e->jump, 1);
}
void quiet(j_common_ptr, int) {}

// Everything the error path cleans up, on the heap and free of destructors
// between setjmp and the jump.
struct Proxy {
  jpeg_compress_struct enc;
  jpeg_decompress_struct dec;
  ErrorJump err;
  bool enc_live = false;
  bool dec_live = false;
  unsigned char* coded = nullptr;
  unsigned long coded_size = 0;

  void release() {
    if (enc_live) jpeg_destroy_compress(&enc);
    if (dec_live) jpeg_destroy_decompress(&dec);
    enc_live = dec_live = false;
    std::free(coded);
    coded = nullptr;
    coded_size = 0;
  }
};

// One component as a grayscale stream of its own (its coefficients and its
// quantisation table, nothing decoded), then decoded at `scale`/8 into
// `plane` rows of `width` samples, cropped to `width` x `height`.
bool decode_component(Proxy& p, const jpeg_component_info& comp, jvirt_barray_ptr coefs, JDIMENSION plane_width,
                      JDIMENSION plane_height, unsigned scale, uint8_t* plane, JDIMENSION width,
                      JDIMENSION height) {
  if (setjmp(p.err.jump)) {
    p.release();
    return false;
  }
  p.enc.err = jpeg_std_error(&p.err.mgr);
  p.err.mgr.error_exit = fail;
  p.err.mgr.emit_message = quiet;
  jpeg_create_compress(&p.enc);
  p.enc_live = true;
  jpeg_mem_dest(&p.enc, &p.coded, &p.coded_size);
  p.enc.image_width = plane_width;
  p.enc.image_height = plane_height;
  p.enc.input_components = 1;
  p.enc.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&p.enc);
  // The standard Huffman tables (set by default) code every coefficient an
  // 8-bit stream can hold; one out of range fails here and the caller
  // decodes the usual way.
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

  p.dec.err = jpeg_std_error(&p.err.mgr);
  jpeg_create_decompress(&p.dec);
  p.dec_live = true;
  jpeg_mem_src(&p.dec, p.coded, p.coded_size);
  jpeg_read_header(&p.dec, TRUE);
  p.dec.scale_num = scale;
  p.dec.scale_denom = 8;
  p.dec.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&p.dec);
  if (p.dec.output_width < width || p.dec.output_height < height || p.dec.output_components != 1) {
    std::snprintf(p.err.message, sizeof p.err.message, "a colour component decodes to %u x %u, short of %u x %u",
                  unsigned(p.dec.output_width), unsigned(p.dec.output_height), unsigned(width), unsigned(height));
    std::longjmp(p.err.jump, 1);
  }
  JSAMPROW row = static_cast<JSAMPROW>((*p.dec.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&p.dec),
                                                                 JPOOL_IMAGE, p.dec.output_width));
  while (p.dec.output_scanline < p.dec.output_height) {
    const JDIMENSION y = p.dec.output_scanline;
    jpeg_read_scanlines(&p.dec, &row, 1);
    if (y < height) std::memcpy(plane + size_t(y) * width, row, width);
  }
  jpeg_finish_decompress(&p.dec);
  p.release();
  return true;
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

std::string decode_chroma_scaled_by_idct(jpeg_decompress_struct& d, uint8_t* out, size_t stride) {
  jvirt_barray_ptr* coefs = jpeg_read_coefficients(&d);
  const JDIMENSION width = d.image_width, height = d.image_height;
  const size_t plane_size = size_t(width) * height;
  std::vector<uint8_t> planes(plane_size * 3);
  const auto proxy = std::make_unique<Proxy>();
  for (int c = 0; c < 3; ++c) {
    const jpeg_component_info& comp = d.comp_info[c];
    const JDIMENSION pw = static_cast<JDIMENSION>(
        (uint64_t(width) * comp.h_samp_factor + d.max_h_samp_factor - 1) / d.max_h_samp_factor);
    const JDIMENSION ph = static_cast<JDIMENSION>(
        (uint64_t(height) * comp.v_samp_factor + d.max_v_samp_factor - 1) / d.max_v_samp_factor);
    const unsigned scale = 8u * unsigned(d.max_h_samp_factor) / unsigned(comp.h_samp_factor);
    if (!decode_component(*proxy, comp, coefs[c], pw, ph, scale, planes.data() + plane_size * c, width, height))
      return proxy->err.message;
  }
  const YccTables& t = tables();
  const uint8_t* ys = planes.data();
  const uint8_t* cbs = ys + plane_size;
  const uint8_t* crs = cbs + plane_size;
  for (JDIMENSION r = 0; r < height; ++r) {
    uint8_t* o = out + size_t(r) * stride;
    const size_t base = size_t(r) * width;
    for (JDIMENSION x = 0; x < width; ++x) {
      convert(t, ys[base + x], cbs[base + x], crs[base + x], o + 3 * x);
    }
  }
  return {};
}

}  // namespace kxraster::image
