// How much memory decoding an image takes, checked against what the machine
// has before anything is allocated: a header of a few bytes can claim an
// image of tens of gigabytes, and allocating (and zeroing) that would bring
// the process down instead of failing cleanly.
#pragma once

#include <cstdint>
#include <string>

#include "raster_lib/formats/jpeg2000_core/error.h"
#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"

namespace kxraster::formats::jpeg2000_core {

// Installed physical memory in bytes (UINT64_MAX when the system does not say).
uint64_t physical_memory_bytes();

// Working bytes a component decode may hold per sample of its plane
// (coefficients, a floating-point copy for the 9/7 transform, the output).
inline constexpr uint64_t kDecodeBytesPerSample = 16;

// Bytes one component decode holds at its peak.
uint64_t decode_component_bytes(const GeoJp2& image);

// Bytes read_all_components needs when `concurrent` components are decoded
// at the same time: the interleaved output plus one working set each.
uint64_t read_all_components_bytes(const GeoJp2& image, uint64_t concurrent);

// UnsupportedCodingParameter naming the image size and both byte counts when
// `needed` exceeds `available`.
Jp2Result<void> check_decode_memory(const GeoJp2& image, uint64_t needed, uint64_t available);

// The error returned when an allocation fails part way through a decode.
Jp2Error out_of_memory_error(const GeoJp2& image);

}  // namespace kxraster::formats::jpeg2000_core
