// Checksums of the generated EPSG table; written by tools/gen_epsg_table.py
// together with epsg_table.tsv.zst. Do not edit.
// text sha256 1d1be00968d2326dedca997f0042b02b217ca94f02c85d72d28abbf5ae112285
// zst  sha256 64f4269088558f692be177cc8c227a56c76bd566d7266ba9e6c8963033560169
#pragma once
#ifndef __ASSEMBLER__
#include <cstdint>
namespace gorvex::crs::epsg::generated {
inline constexpr uint64_t kTextSize = 5047768u;
inline constexpr uint64_t kTextFnv1a64 = 0x92cfe62b09ca8b57u;
inline constexpr uint64_t kCompressedSize = 204830u;
inline constexpr uint64_t kCompressedFnv1a64 = 0x5d75ab07041e6032u;
}  // namespace gorvex::crs::epsg::generated
#endif
