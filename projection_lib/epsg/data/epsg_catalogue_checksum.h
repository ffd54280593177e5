// Checksum of epsg_catalogue.bin; written by tools/gen_epsg_catalogue.py together
// with the data. Do not edit.
// sha256 ac64354d67f75343fc34f634994958dfce22856d603e94b2d520d4f0920985e6
// source EPSG v11.022, PROJ 9.5.1
#pragma once
#ifndef __ASSEMBLER__
#include <cstdint>
namespace kxprojection::epsg::catalogue_data {
inline constexpr uint64_t kSize = 324694u;
inline constexpr uint64_t kFnv1a64 = 0xf1c5cfed69a69b53u;
inline constexpr uint32_t kCommonRows = 1394u;
inline constexpr uint32_t kDatasetRows = 2728u;
}  // namespace kxprojection::epsg::catalogue_data
#endif
