// Checksums of the generated EPSG table; written by tools/gen_epsg_table.py
// together with epsg_table.tsv.zst. Do not edit.
// text sha256 88a55341b1763be175eda08cddedc2d2af6b9a6fed0b91dd0a425184420fc33f
// zst  sha256 902334d7a70d0cc9b440924c263e7028cbc4cd78209cada4e6b5e32a6e40bd77
#pragma once
#ifndef __ASSEMBLER__
#include <cstdint>
namespace gorvex::crs::epsg::generated {
inline constexpr uint64_t kTextSize = 5054137u;
inline constexpr uint64_t kTextFnv1a64 = 0xe28ab602b18b00f6u;
inline constexpr uint64_t kCompressedSize = 205686u;
inline constexpr uint64_t kCompressedFnv1a64 = 0x9557ac5738d8f459u;
}  // namespace gorvex::crs::epsg::generated
#endif
