// Checksums of the generated EPSG table; written by tools/gen_epsg_table.py
// together with epsg_table.tsv.zst. Do not edit.
// text sha256 dae881acfb7e0f14a9a8a6ee8eb6acf9cb383b782d058bc22af5f8132691924a
// zst  sha256 16570cc17f4553262f3d65d628aa2b1ec81014542f66bed5089803a1ef32367e
#pragma once
#ifndef __ASSEMBLER__
#include <cstdint>
namespace gorvex::crs::epsg::generated {
inline constexpr uint64_t kTextSize = 5013705u;
inline constexpr uint64_t kTextFnv1a64 = 0xa450c886866d2db3u;
inline constexpr uint64_t kCompressedSize = 207501u;
inline constexpr uint64_t kCompressedFnv1a64 = 0x7df6d1d8932118c4u;
}  // namespace gorvex::crs::epsg::generated
#endif
