// Checksums of the generated EPSG table; written by tools/gen_epsg_table.py
// together with epsg_table.tsv.zst. Do not edit.
// text sha256 f81b0856de2dba54bb8756735bbcafab1ebf95558ad92208ace079de0a7c4fb9
// zst  sha256 634de75d056babe1a61c71818ede0dbd6e9187b98972d7637d3b357c3f3ec7aa
#pragma once
#ifndef __ASSEMBLER__
#include <cstdint>
namespace gorvex::crs::epsg::generated {
inline constexpr uint64_t kTextSize = 5012330u;
inline constexpr uint64_t kTextFnv1a64 = 0x123a74afa2008bc1u;
inline constexpr uint64_t kCompressedSize = 206968u;
inline constexpr uint64_t kCompressedFnv1a64 = 0x1796ac8ccf351c6du;
}  // namespace gorvex::crs::epsg::generated
#endif
