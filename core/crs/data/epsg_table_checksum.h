// Checksums of the generated EPSG table; written by tools/gen_epsg_table.py
// together with epsg_table.tsv.zst. Do not edit.
// text sha256 6918dd113cb08313c08f4152c27dabe4fa49e7aac45dcd50d6031922e5a149cc
// zst  sha256 e87344149daa5d26efb3415a0d9f0f209896401121d99492b325f169354c9310
#pragma once
#ifndef __ASSEMBLER__
#include <cstdint>
namespace gorvex::crs::epsg::generated {
inline constexpr uint64_t kTextSize = 5048068u;
inline constexpr uint64_t kTextFnv1a64 = 0x9cc939be20aabde7u;
inline constexpr uint64_t kCompressedSize = 204857u;
inline constexpr uint64_t kCompressedFnv1a64 = 0x2cd3a05d6b186556u;
}  // namespace gorvex::crs::epsg::generated
#endif
