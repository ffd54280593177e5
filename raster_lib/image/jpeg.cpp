#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "raster_lib/image/codecs.h"
#include "raster_lib/image/jpeg_error.h"
#include "raster_lib/image/jpeg_ycc.h"

namespace kxraster::image {

namespace {

// One decoding attempt; `chroma_by_idct` lets 4:2:0 colour take libjpeg 9's
// path (jpeg_ycc.h). Its failures come back marked so the caller can
// decode again the usual way.
struct Attempt {
  CodecResult<Decoded> result = kxbase::Err(std::string());
  bool chroma_path_failed = false;
};

Attempt decode_once(std::span<const uint8_t> bytes, uint32_t max_side, bool chroma_by_idct,
                    const JpegPlanesDestination* planes) {
  // State reached from the error path lives on the heap (see decode_png).
  struct State {
    jpeg_decompress_struct d;
    JpegError err;
    Decoded out;
    JpegBlockArrays blocks;  // freed after d is destroyed
  };
  const auto st = std::make_unique<State>();
  jpeg_decompress_struct& d = st->d;
  d.err = jpeg_error_hooks(st->err);
  if (setjmp(st->err.jump)) {
    jpeg_destroy_decompress(&st->d);
    return {kxbase::Err(std::string(st->err.message))};
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&d);
    return {kxbase::Err(std::string("no JPEG header"))};
  }
  // Every 8 x 8 luminance block costs at least one bit of the stream, so a
  // file claiming more pixels than that cannot be genuine: refused before the
  // output is allocated.
  if (d.image_width > max_side || d.image_height > max_side ||
      uint64_t(d.image_width) * d.image_height > uint64_t(bytes.size()) * 8 * 64) {
    jpeg_destroy_decompress(&d);
    return {kxbase::Err(std::string(kTooLarge))};
  }
  Decoded& out = st->out;
  if (chroma_by_idct && chroma_scaled_by_idct(d)) {
    out.width = d.image_width;
    out.height = d.image_height;
    out.channels = 3;
    RgbTarget target;
    if (planes) {
      uint8_t* room = (*planes)(out.width, out.height);
      if (!room) {
        jpeg_destroy_decompress(&d);
        return {kxbase::Err(std::string("no room for the JPEG samples"))};
      }
      const size_t cells = size_t(out.width) * out.height;
      target = {{room, room + cells, room + 2 * cells}, 1, out.width};
      out.planar = true;
    } else {
      const size_t stride = size_t(out.width) * 3;
      out.data.resize(stride * out.height);
      target = {{out.data.data(), out.data.data() + 1, out.data.data() + 2}, 3, stride};
    }
    const std::string failure = decode_chroma_scaled_by_idct(d, target, st->blocks);
    jpeg_destroy_decompress(&d);
    if (!failure.empty()) return {kxbase::Err(failure), true};
    return {std::move(out)};
  }
  // Other colour layouts come out as YCbCr and are converted here, with
  // libjpeg 9's constants (see jpeg_ycc.h).
  const bool ycc = converts_ycc(d);
  if (ycc) d.out_color_space = JCS_YCbCr;
  jpeg_start_decompress(&d);
  out.width = d.output_width;
  out.height = d.output_height;
  out.channels = d.output_components;
  out.inverted_cmyk = d.out_color_space == JCS_CMYK && d.saw_Adobe_marker;
  const size_t stride = size_t(d.output_width) * d.output_components;
  out.data.resize(stride * d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.data.data() + size_t(d.output_scanline) * stride;
    if (jpeg_read_scanlines(&d, &row, 1) == 1 && ycc) ycc_to_rgb(row, d.output_width);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return {std::move(out)};
}

}  // namespace

CodecResult<Decoded> decode_jpeg(std::span<const uint8_t> bytes, uint32_t max_side) {
  Attempt a = decode_once(bytes, max_side, true, nullptr);
  // Coefficients a damaged stream leaves out of range cannot be carried to
  // the per-component streams; such a file decodes as libjpeg-turbo has it.
  if (a.chroma_path_failed) a = decode_once(bytes, max_side, false, nullptr);
  return std::move(a.result);
}

CodecResult<Decoded> decode_jpeg_planes(std::span<const uint8_t> bytes, uint32_t max_side,
                                        const JpegPlanesDestination& planes) {
  Attempt a = decode_once(bytes, max_side, true, &planes);
  if (a.chroma_path_failed) a = decode_once(bytes, max_side, false, nullptr);
  return std::move(a.result);
}

CodecResult<std::vector<uint8_t>> encode_jpeg(std::span<const uint8_t> samples, uint32_t width, uint32_t height,
                                              int channels, int quality, bool rgb_components,
                                              bool optimize_huffman) {
  if (channels != 1 && channels != 3 && channels != 4)
    return kxbase::Err(std::string("JPEG holds 1, 3 or 4 channels"));
  if (samples.size() < size_t(width) * height * channels) return kxbase::Err(std::string("too few samples"));
  jpeg_compress_struct c;
  JpegError err;
  c.err = jpeg_error_hooks(err);
  // Room for the usual compressed size up front, so the destination rarely
  // grows (growing copies it). Made before setjmp so the error path sees it.
  unsigned long size = static_cast<unsigned long>(size_t(width) * height * channels / 4 + 4096);
  unsigned char* const first = static_cast<unsigned char*>(std::malloc(size));
  if (!first) return kxbase::Err(std::string("out of memory"));
  // When the stream outgrows it the library moves to a buffer of its own
  // (handed back in `buffer` at the end) and leaves this one to us.
  unsigned char* buffer = first;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    std::free(first);
    return kxbase::Err(std::string(err.message));
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = channels;
  // Four channels (colour and alpha, or four grey bands) are stored as they
  // are: no colour transform and no Adobe marker, which would make readers
  // take them for inverted CMYK.
  c.in_color_space = channels == 1 ? JCS_GRAYSCALE : channels == 4 ? JCS_UNKNOWN : JCS_RGB;
  jpeg_set_defaults(&c);
  if (rgb_components && channels == 3) jpeg_set_colorspace(&c, JCS_RGB);
  jpeg_set_quality(&c, quality, TRUE);
  if (optimize_huffman) c.optimize_coding = TRUE;
  jpeg_start_compress(&c, TRUE);
  const size_t stride = size_t(width) * channels;
  // Rows a block at a time: fewer calls into the library per image.
  JSAMPROW rows[64];
  while (c.next_scanline < c.image_height) {
    const JDIMENSION n = std::min<JDIMENSION>(64, c.image_height - c.next_scanline);
    for (JDIMENSION k = 0; k < n; ++k)
      rows[k] = const_cast<JSAMPROW>(samples.data() + (c.next_scanline + k) * stride);
    jpeg_write_scanlines(&c, rows, n);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  if (buffer != first) std::free(buffer);  // the library's own, made when ours was outgrown
  std::free(first);
  return out;
}

}  // namespace kxraster::image
