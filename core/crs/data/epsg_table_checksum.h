// Checksums of the generated EPSG table; written by tools/gen_epsg_table.py
// together with epsg_table.tsv.zst. Do not edit.
// text sha256 2a0d1f9ff13f25cca070ae3d3057151e9dbce401b6ea730daed3b1e3ebf79398
// zst  sha256 1b31b817b3cf6984a0a1a8cb6341f78f17f88d2d3f8dc29f6eebf79990a214af
#pragma once
#ifndef __ASSEMBLER__
#include <cstdint>
namespace gorvex::crs::epsg::generated {
inline constexpr uint64_t kTextSize = 5011221u;
inline constexpr uint64_t kTextFnv1a64 = 0xa08fb1b938d4d528u;
inline constexpr uint64_t kCompressedSize = 206565u;
inline constexpr uint64_t kCompressedFnv1a64 = 0xd975dba21366e7e4u;
}  // namespace gorvex::crs::epsg::generated
#endif
