// Constructors of the core's own projections, registered by name in list.cpp.
// Private to core/crs.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "core/crs/proj.h"

namespace gorvex::crs::projections {

// "Type { name: value, ... }" for Proj::debug.
std::string debug_fields(std::string_view type, std::initializer_list<std::pair<const char*, double>> fields);

Result<ProjRef> make_tmerc(ProjSetup& s);
Result<ProjRef> make_utm(ProjSetup& s);
Result<ProjRef> make_lcc(ProjSetup& s);
Result<ProjRef> make_merc(ProjSetup& s);
Result<ProjRef> make_stere(ProjSetup& s);
Result<ProjRef> make_ups(ProjSetup& s);
Result<ProjRef> make_sterea(ProjSetup& s);
Result<ProjRef> make_aea(ProjSetup& s);
Result<ProjRef> make_laea(ProjSetup& s);
Result<ProjRef> make_cea(ProjSetup& s);
Result<ProjRef> make_eqearth(ProjSetup& s);
Result<ProjRef> make_eqc(ProjSetup& s);
Result<ProjRef> make_cass(ProjSetup& s);
Result<ProjRef> make_poly(ProjSetup& s);
Result<ProjRef> make_ortho(ProjSetup& s);
Result<ProjRef> make_col_urban(ProjSetup& s);
Result<ProjRef> make_somerc(ProjSetup& s);
Result<ProjRef> make_omerc(ProjSetup& s);
Result<ProjRef> make_krovak(ProjSetup& s);
Result<ProjRef> make_mod_krovak(ProjSetup& s);
Result<ProjRef> make_labrd(ProjSetup& s);
Result<ProjRef> make_nzmg(ProjSetup& s);
Result<ProjRef> make_aeqd(ProjSetup& s);
Result<ProjRef> make_webmerc(ProjSetup& s);
Result<ProjRef> make_gstmerc(ProjSetup& s);
Result<ProjRef> make_ob_tran(ProjSetup& s);

}  // namespace gorvex::crs::projections
