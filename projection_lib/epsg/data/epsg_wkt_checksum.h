// Checksum of epsg_wkt.bin; written by tools/gen_epsg_wkt.py together with
// the data. Do not edit.
// sha256 ed49b97ebd1b60fcacbe90f6d5ac49f9ca1d13444a92d443c3b54c3a3e015188
#pragma once
#ifndef __ASSEMBLER__
#include <cstdint>
namespace kxprojection::epsg::stored_wkt_data {
inline constexpr uint64_t kSize = 1361161u;
inline constexpr uint64_t kFnv1a64 = 0xdd76d0707f396a97u;
}  // namespace kxprojection::epsg::stored_wkt_data
#endif
