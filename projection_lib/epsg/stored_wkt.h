// The registry's stored WKT texts: a legacy store (codes 2391-4185, texts
// with backslash-escaped quotes and an EPSG authority element) and a
// generated store, both ESRI-flavoured WKT1 written by tools/gen_epsg_wkt.py.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "projection_lib/projection_error.h"

namespace kxprojection {

class Crs;

namespace epsg {

// The legacy text of `code`, escapes included, or nothing. The store has one
// slot per code from 2391 to 4185; codes outside that span (the slot is
// computed in unsigned arithmetic) and empty slots give nothing.
std::optional<std::string_view> legacy_parity_wkt(uint32_t code);

// The generated text of `code`, or nothing.
std::optional<std::string_view> generated_epsg_wkt(uint32_t code);

// The three rewrites a stored text gets before parsing, in this order: \" to
// ", "Gauss_Kruger" to "Transverse_Mercator", "Double_Stereographic" to
// "Stereographic" (each replaces every non-overlapping occurrence from the
// left, over the whole text, names included).
std::string prepare_stored_wkt(std::string_view stored);

// Prepares `stored` and builds its Crs with the WKT reader; the reader's
// error is returned unchanged.
ProjResult<Crs> crs_from_stored_wkt(std::string_view stored);

// The embedded data file and the codes of each store in ascending order.
std::span<const unsigned char> stored_wkt_blob();
std::span<const uint32_t> legacy_wkt_codes();
std::span<const uint32_t> generated_wkt_codes();

}  // namespace epsg

}  // namespace kxprojection
