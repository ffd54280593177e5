#include <png.h>

#include <cstring>
#include <memory>

#include "core/image/codecs.h"

namespace gorvex::image {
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

}  // namespace

CodecResult<Decoded> decode_png(std::span<const uint8_t> bytes, uint32_t max_side) {
  // Everything the error path reads lives on the heap behind pointers that
  // do not change after setjmp, so a longjmp cannot leave it indeterminate.
  struct State {
    PngInput in;
    Decoded out;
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
  png_structp png = st->png;
  png_infop info = st->info;
  png_set_read_fn(png, &st->in, png_read);
  // Tiles are small; ancillary chunk CRC errors are not worth refusing.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (w > max_side || h > max_side) {
    st->too_large = true;
    png_longjmp(png, 1);
  }
  Decoded& out = st->out;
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
  st->rows.resize(h);
  for (png_uint_32 r = 0; r < h; ++r) st->rows[r] = out.data.data() + size_t(r) * row_bytes;
  png_read_image(png, st->rows.data());
  png_destroy_read_struct(&st->png, &st->info, nullptr);
  // 8-bit samples after expansion: rows are exactly width x channels bytes.
  out.data.resize(std::min(out.data.size(), size_t(w) * h * size_t(out.channels)));
  return std::move(out);
}

CodecResult<std::vector<uint8_t>> encode_png(std::span<const uint8_t> samples, uint32_t width, uint32_t height,
                                             int channels, int bit_depth) {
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

}  // namespace gorvex::image
