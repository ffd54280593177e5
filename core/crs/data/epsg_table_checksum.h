// Checksums of the generated EPSG table; written by tools/gen_epsg_table.py
// together with epsg_table.tsv.zst. Do not edit.
// text sha256 5a558a67f0d32ec040669abda1c78826d79a09e6f901e2db9e883af76b03f945
// zst  sha256 0dd9240254681a4570b7b4dfb5ad386467ef09efae9816899cca98979b2a3656
#pragma once
#ifndef __ASSEMBLER__
#include <cstdint>
namespace gorvex::crs::epsg::generated {
inline constexpr uint64_t kTextSize = 5054164u;
inline constexpr uint64_t kTextFnv1a64 = 0xe1ddf24f52b7ca65u;
inline constexpr uint64_t kCompressedSize = 205678u;
inline constexpr uint64_t kCompressedFnv1a64 = 0xcf3c38104a9f28c5u;
}  // namespace gorvex::crs::epsg::generated
#endif
