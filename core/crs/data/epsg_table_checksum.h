// Checksums of the generated EPSG table; written by tools/gen_epsg_table.py
// together with epsg_table.tsv.zst. Do not edit.
// text sha256 bcd40caef9e6e5429cc4f7d8b73c92a971f5bb3aef8cfbe3b36aa83bf20a620b
// zst  sha256 4c988680047b0b74eb9977d189466fcf0604383830b25b4db818a9caeec7f2ff
#pragma once
#ifndef __ASSEMBLER__
#include <cstdint>
namespace gorvex::crs::epsg::generated {
inline constexpr uint64_t kTextSize = 5011667u;
inline constexpr uint64_t kTextFnv1a64 = 0x0a5d5098f085abb1u;
inline constexpr uint64_t kCompressedSize = 206580u;
inline constexpr uint64_t kCompressedFnv1a64 = 0x08b1bc9467827149u;
}  // namespace gorvex::crs::epsg::generated
#endif
