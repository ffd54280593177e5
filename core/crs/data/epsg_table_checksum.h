// Checksums of the generated EPSG table; written by tools/gen_epsg_table.py
// together with epsg_table.tsv.zst. Do not edit.
// text sha256 b4eae800056f0763b0fa381e6674786b7fbb3b8b40aa6ae2ca62c3106c9c9850
// zst  sha256 764a854a61ffe01ca37a06c96789e81d6f372738f4e2a51b43e29674a82aae50
#pragma once
#ifndef __ASSEMBLER__
#include <cstdint>
namespace gorvex::crs::epsg::generated {
inline constexpr uint64_t kTextSize = 5011226u;
inline constexpr uint64_t kTextFnv1a64 = 0x618aad51365e3bc7u;
inline constexpr uint64_t kCompressedSize = 206581u;
inline constexpr uint64_t kCompressedFnv1a64 = 0x7f658dc37f4e32f8u;
}  // namespace gorvex::crs::epsg::generated
#endif
