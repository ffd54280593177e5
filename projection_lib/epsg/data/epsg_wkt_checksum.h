// Checksum of epsg_wkt.bin; written by tools/gen_epsg_wkt.py together with
// the data. Do not edit.
// sha256 369ea3280c084689840586febe281df32535529d9cb85a0e7924049ff13c31e6
// source EPSG v11.022, PROJ 9.5.1
#pragma once
#ifndef __ASSEMBLER__
#include <cstdint>
namespace kxprojection::epsg::stored_wkt_data {
inline constexpr uint64_t kSize = 1361133u;
inline constexpr uint64_t kFnv1a64 = 0x6a555a79535d31c0u;
inline constexpr const char* kSource = "EPSG v11.022, PROJ 9.5.1";
}  // namespace kxprojection::epsg::stored_wkt_data
#endif
