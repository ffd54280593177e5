// JPEG chunks of TIFF (compression 7, TIFF Technical Note 2): the JPEGTables
// tag holds an abbreviated stream with the quantisation and Huffman tables
// that the chunks' own streams leave out, read first into the same
// decompressor. libjpeg reports errors through longjmp, so every object the
// error path touches lives in one heap block and nothing with a destructor
// is alive between setjmp and the jump.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <cstring>
#include <memory>

#include "geotiff_lib/codecs/image_chunks.h"
#include "raster_lib/image/jpeg_error.h"
#include "raster_lib/image/jpeg_ycc.h"

namespace kxgeotiff::codecs {
namespace {

using kxraster::image::JpegError;

// Warnings are ignored, except a stream that ends early: libjpeg would fill
// the missing rows with grey and call it a success.
void jpeg_warning(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) kxraster::image::jpeg_error_exit(info);
}

struct State {
  jpeg_decompress_struct d;
  JpegError err;
  std::string failure;
  bool chroma_path_failed = false;
  kxraster::image::JpegBlockArrays blocks;  // outlives d
};

// Decodes with `st` set up; returns the bytes written, or 0 with
// st.failure set. Kept free of objects with destructors (see above).
// `chroma_by_idct` lets 4:2:0 colour take libjpeg 9's path (jpeg_ycc.h).
size_t run(State& st, std::span<const uint8_t> coded, std::span<const uint8_t> tables, JpegColour colour,
           const ChunkShape& shape, std::span<uint8_t> out, bool chroma_by_idct) {
  jpeg_decompress_struct& d = st.d;
  if (setjmp(st.err.jump)) {
    jpeg_destroy_decompress(&d);
    st.failure = st.err.message;
    return 0;
  }
  jpeg_create_decompress(&d);
  if (!tables.empty()) {
    jpeg_mem_src(&d, tables.data(), static_cast<unsigned long>(tables.size()));
    jpeg_read_header(&d, FALSE);
  }
  jpeg_mem_src(&d, coded.data(), static_cast<unsigned long>(coded.size()));
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&d);
    st.failure = "no JPEG image in the chunk";
    return 0;
  }
  if (d.num_components == 3) {
    if (colour == JpegColour::kRgb) d.jpeg_color_space = JCS_RGB;
    if (colour == JpegColour::kYCbCr) d.jpeg_color_space = JCS_YCbCr;
    d.out_color_space = JCS_RGB;
  } else if (d.num_components == 1) {
    d.out_color_space = JCS_GRAYSCALE;
  } else if (d.num_components == 4) {
    // CMYK (or YCCK) chunks come out as the four stored inks.
    d.out_color_space = d.jpeg_color_space == JCS_YCCK ? JCS_CMYK : d.jpeg_color_space;
  }
  jpeg_calc_output_dimensions(&d);
  if (d.output_components != shape.samples) {
    std::snprintf(st.err.message, sizeof st.err.message, "the JPEG image has %d samples per pixel, expected %u",
                  d.output_components, unsigned{shape.samples});
    jpeg_destroy_decompress(&d);
    st.failure = st.err.message;
    return 0;
  }
  if (d.output_width > shape.width || d.output_height > shape.height) {
    std::snprintf(st.err.message, sizeof st.err.message, "the JPEG image is %u x %u, larger than its chunk (%u x %u)",
                  unsigned(d.output_width), unsigned(d.output_height), unsigned(shape.width),
                  unsigned(shape.height));
    jpeg_destroy_decompress(&d);
    st.failure = st.err.message;
    return 0;
  }
  const size_t stride = size_t(shape.width) * shape.samples;
  if (chroma_by_idct && kxraster::image::chroma_scaled_by_idct(d)) {
    const kxraster::image::RgbTarget target{{out.data(), out.data() + 1, out.data() + 2}, 3, stride};
    st.failure = kxraster::image::decode_chroma_scaled_by_idct(d, target, st.blocks);
    st.chroma_path_failed = !st.failure.empty();
    const size_t rows = st.failure.empty() ? d.image_height : 0;
    jpeg_destroy_decompress(&d);
    return rows * stride;
  }
  // Other colour layouts come out as YCbCr and are converted here, with
  // libjpeg 9's constants (see jpeg_ycc.h).
  const bool ycc = kxraster::image::converts_ycc(d);
  if (ycc) d.out_color_space = JCS_YCbCr;
  jpeg_start_decompress(&d);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.data() + size_t(d.output_scanline) * stride;
    if (jpeg_read_scanlines(&d, &row, 1) != 1) break;
    if (ycc) kxraster::image::ycc_to_rgb(row, d.output_width);
  }
  const size_t rows = d.output_scanline;
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return rows * stride;
}

}  // namespace

ChunkResult<size_t> decode_jpeg_chunk(std::span<const uint8_t> coded, std::span<const uint8_t> tables,
                                      JpegColour colour, const ChunkShape& shape, std::span<uint8_t> out) {
  if (shape.bits != 8) return kxbase::Err("JPEG chunks of " + std::to_string(shape.bits) + "-bit samples are not supported");
  if (out.size() < size_t(shape.width) * shape.height * shape.samples)
    return kxbase::Err(std::string("the chunk buffer is too small"));
  const auto st = std::make_unique<State>();
  st->d.err = kxraster::image::jpeg_error_hooks(st->err);
  st->err.mgr.emit_message = jpeg_warning;
  st->err.message[0] = '\0';
  size_t n = run(*st, coded, tables, colour, shape, out, true);
  // Coefficients a damaged stream leaves out of range cannot be carried to
  // the per-component streams; such a chunk decodes as libjpeg-turbo has it.
  if (st->chroma_path_failed) {
    st->failure.clear();
    st->chroma_path_failed = false;
    st->err.message[0] = '\0';
    n = run(*st, coded, tables, colour, shape, out, false);
  }
  if (!st->failure.empty()) return kxbase::Err("JPEG: " + st->failure);
  return n;
}

}  // namespace kxgeotiff::codecs
