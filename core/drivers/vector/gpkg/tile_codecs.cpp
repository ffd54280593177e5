#include "core/drivers/vector/gpkg/tile_codecs.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace gorvex::drivers::gpkg {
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

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr info) {
  auto* e = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, e->message);
  std::longjmp(e->jump, 1);
}

}  // namespace

kxbase::Result<std::vector<uint8_t>, std::string> encode_png(std::span<const uint8_t> samples, uint32_t width,
                                                             uint32_t height, int channels, int bit_depth) {
  static const int kColour[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                 PNG_COLOR_TYPE_RGB_ALPHA};
  if (channels < 1 || channels > 4 || (bit_depth != 8 && bit_depth != 16))
    return kxbase::Err(std::string("unsupported PNG layout"));
  const size_t row_bytes = size_t(width) * channels * (bit_depth / 8);
  if (samples.size() < row_bytes * height) return kxbase::Err(std::string("too few samples"));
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
  png_write_info(png, info);
  for (uint32_t r = 0; r < height; ++r)
    png_write_row(png, const_cast<png_bytep>(samples.data() + size_t(r) * row_bytes));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

kxbase::Result<std::vector<uint8_t>, std::string> encode_jpeg(std::span<const uint8_t> samples, uint32_t width,
                                                              uint32_t height, int channels, int quality) {
  if (channels != 1 && channels != 3) return kxbase::Err(std::string("JPEG holds 1 or 3 channels"));
  if (samples.size() < size_t(width) * height * channels) return kxbase::Err(std::string("too few samples"));
  jpeg_compress_struct c;
  JpegError err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return kxbase::Err(std::string(err.message));
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = channels;
  c.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  const size_t stride = size_t(width) * channels;
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + c.next_scanline * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  std::free(buffer);
  return out;
}

}  // namespace gorvex::drivers::gpkg
