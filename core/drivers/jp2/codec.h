// The bridge to OpenJPEG: whole JPEG 2000 files (JP2 or bare codestreams)
// held in memory to equally sized integer components, and components to a
// bare, losslessly coded codestream. Both directions run over in-memory
// streams; no file is opened here.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/error.h"
#include "raster_lib/raster_data.h"

namespace gorvex::drivers::jp2::codec {

struct Component {
  std::vector<int32_t> samples;  // width × height, row-major, top row first
  uint32_t precision = 8;        // bits per sample
  bool is_signed = false;
};

struct Image {
  size_t width = 0;
  size_t height = 0;
  std::vector<Component> components;
};

// InvalidData "cannot decode the JPEG 2000 codestream"; Unsupported
// "JPEG 2000 components with different sizes are not supported" for
// subsampled components.
Result<Image> decode(std::vector<uint8_t> file);

// The same decode straight into band-sequential samples of the narrowest
// type that holds every component (8, 16 or 32 bits; signed when the first
// component is), the low bits of each value kept.
struct Samples {
  size_t width = 0, height = 0, bands = 0;
  kxraster::RasterData data;
};
Result<Samples> decode_samples(std::vector<uint8_t> file);

// What decode_samples would give, from the main header alone (no sample is
// decoded or allocated).
struct Shape {
  size_t width = 0, height = 0, bands = 0;
  kxraster::DataType type = kxraster::DataType::U8;
};
Result<Shape> read_shape(const std::vector<uint8_t>& file);

// Reversible 5/3 wavelet, one lossless layer, the component transform for
// three or more components of equal precision, 1024 × 1024 tiles beyond
// 1024 cells. Every component holds width × height samples.
Result<std::vector<uint8_t>> encode(size_t width, size_t height, const std::vector<Component>& components);

// Fills `out` (w × h samples, row-major) with component c's cells of the
// rectangle whose top left cell is (x, y). Called from several threads at
// once, for rectangles that do not overlap.
using TileSource = std::function<void(size_t c, size_t x, size_t y, size_t w, size_t h, int32_t* out)>;

// The same coding with the samples taken from `source` tile by tile (only
// the components' precision and sign are read); tiles are coded on the
// worker pool, and the codestream is byte for byte what one encoder coding
// every tile in turn gives (encode_one_pass, kept for comparison).
Result<std::vector<uint8_t>> encode(size_t width, size_t height, const std::vector<Component>& components,
                                    const TileSource& source);
// The same codestream appended to `out` (which may hold what goes before it
// in a file); `out` is left as it was on failure.
Result<void> encode_into(size_t width, size_t height, const std::vector<Component>& components,
                         const TileSource& source, std::vector<uint8_t>& out);
Result<std::vector<uint8_t>> encode_one_pass(size_t width, size_t height, const std::vector<Component>& components,
                                             const TileSource& source);

// The source over the components' own samples (each width cells a row).
TileSource samples_of(size_t width, const std::vector<Component>& components);

// The memory stream behind every OpenJPEG stream of the bridge, and its
// callbacks with OpenJPEG's signatures (exposed for tests).
struct MemoryStream {
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
};
size_t read_fn(void* dest, size_t count, void* user);
int64_t skip_fn(int64_t count, void* user);
int seek_fn(int64_t offset, void* user);
size_t write_fn(void* src, size_t count, void* user);

}  // namespace gorvex::drivers::jp2::codec
