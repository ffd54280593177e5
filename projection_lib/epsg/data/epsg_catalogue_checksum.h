// Checksum of epsg_catalogue.bin; written by tools/gen_epsg_catalogue.py together
// with the data. Do not edit.
// sha256 aa249954bf3d1e239378bf42fa7e8082386bed43efbdc7b49354d7357a4e714c
// source EPSG v11.022, PROJ 9.5.1
#pragma once
#ifndef __ASSEMBLER__
#include <cstdint>
namespace kxprojection::epsg::catalogue_data {
inline constexpr uint64_t kSize = 332601u;
inline constexpr uint64_t kFnv1a64 = 0xc88f0fa912febdd7u;
inline constexpr uint32_t kCommonRows = 1394u;
inline constexpr uint32_t kDatasetRows = 2728u;
inline constexpr uint32_t kAxisUnitRows = 307u;
inline constexpr const char* kSource = "EPSG v11.022, PROJ 9.5.1";
}  // namespace kxprojection::epsg::catalogue_data
#endif
