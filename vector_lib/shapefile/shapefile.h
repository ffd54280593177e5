// The vector library's Shapefile reader and writer: one Layer from and to a
// set of .shp, .shx, .dbf, .cpg and .prj files beside a base path.
//
// Records are decoded by the shared record engine (records.h) and tables by
// the shared dBase engine (vector_lib/dbase); what is particular here is
// strictness (a damaged record refuses the file), the layer naming, and the
// table layout of the writer: a letter per field type and widths from the
// field or, where it declares none, from the values, never cutting a value.
#pragma once

#include <string>

#include "vector_lib/geo_error.h"
#include "vector_lib/layer.h"

namespace kxvector::shapefile {

// The path without its extension when that is exactly "shp", "shx", "dbf" or
// "prj" (lower case); otherwise the path unchanged.
std::string base_path(const std::string& path);

// The member of the set with the given extension: the base path's last
// extension replaced by it, or appended when the file name has none.
std::string member_path(const std::string& base, const char* ext);

// Reads the set into a layer named after the base path's file stem ("layer"
// when there is none). The .shp and .dbf are required (Io when they cannot be
// read); .prj gives the CRS (its code identified by the installed CRS
// services), .cpg the
// table's code page. Records the table marks deleted are left out together
// with their shapes; fids are record positions. Errors: NotShapefile
// "file too short", "file code {} ≠ 9994", "record truncated" and the short
// record texts, UnsupportedShapeType, InvalidDbf "file too short".
GeoResult<Layer> read(const std::string& path);

// Writes .shp, .shx, .dbf, .cpg (UTF-8) and, when the layer has a CRS that
// can be written, .prj; a stale .prj is removed. Records take the Z shape
// types (z range, values and measure block) when any geometry has z, the M
// types when any has measures only. Everything is built and
// checked before the first file is created, and every file goes through a
// temporary sibling, so a refused write changes nothing. FileTooLarge when the
// .shp would reach 4 GiB, the table exceeds what dBase can hold, a value
// needs more than 254 bytes or a date value has no YYYYMMDD date.
GeoResult<void> write(const Layer& layer, const std::string& path);

}  // namespace kxvector::shapefile
