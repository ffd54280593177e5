// Checksums of the generated EPSG table; written by tools/gen_epsg_table.py
// together with epsg_table.tsv.zst. Do not edit.
// text sha256 fb83c635e0a7b01ea49bb4ad0fec4d8be783749b9b71b4971cccd348d36f8d63
// zst  sha256 62a74fabf24d8313f5cfa7de4f898084c5a43dc7f06944bd6d895f95396c88df
#pragma once
#ifndef __ASSEMBLER__
#include <cstdint>
namespace gorvex::crs::epsg::generated {
inline constexpr uint64_t kTextSize = 5011512u;
inline constexpr uint64_t kTextFnv1a64 = 0x6b49affacbedb2deu;
inline constexpr uint64_t kCompressedSize = 206386u;
inline constexpr uint64_t kCompressedFnv1a64 = 0xdc760ca720a17353u;
}  // namespace gorvex::crs::epsg::generated
#endif
