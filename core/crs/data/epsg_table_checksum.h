// Checksums of the generated EPSG table; written by tools/gen_epsg_table.py
// together with epsg_table.tsv.zst. Do not edit.
// text sha256 aed605e79a2795fc8a9ac18881734677272f4f82241227bd25ae22590c5129e6
// zst  sha256 65fe6196eea2e156773b2f86873218ae6e32ee2354b9996f0d1dc7720c032374
#pragma once
#ifndef __ASSEMBLER__
#include <cstdint>
namespace gorvex::crs::epsg::generated {
inline constexpr uint64_t kTextSize = 5014283u;
inline constexpr uint64_t kTextFnv1a64 = 0x488e383fe8392bf5u;
inline constexpr uint64_t kCompressedSize = 207592u;
inline constexpr uint64_t kCompressedFnv1a64 = 0xf13a8f7780c9a714u;
}  // namespace gorvex::crs::epsg::generated
#endif
