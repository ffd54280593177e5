// The geo tag scan: reads the first image directory of a TIFF file itself
// and collects everything geographic into GeoTags, and walks the directory
// chain to find palette images, whose PhotometricInterpretation the
// PatchedReader then shows as BlackIsZero so that the decoder delivers raw
// palette indices.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/error.h"
#include "core/byte_source.h"
#include "core/geotiff/geo_tags.h"
#include "core/geotiff/tiff_decoder.h"

namespace gorvex::geotiff {

// None when the bytes are not a classic TIFF or BigTIFF, or the first
// directory cannot be read. Offsets are absolute from byte 0 of the source.
std::optional<GeoTags> read_geo_tags_from(const ByteSource& source);

// An 8-byte (BigTIFF) or 4-byte offset at `offset` in the given byte order;
// a short read is an UnexpectedEof error.
Result<uint64_t> read_offset(const ByteSource& source, uint64_t offset, bool bigtiff,
                                                      bool little_endian);

// A source that substitutes two bytes (the value 1 in the file's byte order)
// at every palette offset of a GeoTags record as bytes pass through.
class PatchedReader final : public ByteSource {
 public:
  PatchedReader(std::shared_ptr<const ByteSource> inner, const GeoTags& tags);
  uint64_t size() const override { return inner_->size(); }
  Result<size_t> read_at(uint64_t offset, std::span<uint8_t> out) const override;
  Result<void> prefetch(std::span<const Extent> extents) const override { return inner_->prefetch(extents); }
  uint64_t prefetch_budget() const override { return inner_->prefetch_budget(); }
  // The inner source's bytes in place where no patched byte falls in the range.
  std::optional<std::span<const uint8_t>> view(uint64_t offset, uint64_t length) const override;
  void done_with(uint64_t offset, uint64_t length) const override { inner_->done_with(offset, length); }

 private:
  std::shared_ptr<const ByteSource> inner_;
  std::vector<std::pair<uint64_t, std::array<uint8_t, 2>>> patches_;
};

// A decoder over a PatchedReader of the local file: I/O errors as Io, decoder
// errors as InvalidData "<path>: <decoder message>".
Result<TiffDecoder> open_decoder(const std::string& path, const GeoTags& tags);
// The same over a file already open, named `path` in messages: every
// decoder of one read shares the descriptor opened once, so a file replaced
// meanwhile is read wholly as it was.
Result<TiffDecoder> open_decoder(std::shared_ptr<const ByteSource> file, const std::string& path,
                                 const GeoTags& tags);

}  // namespace gorvex::geotiff
