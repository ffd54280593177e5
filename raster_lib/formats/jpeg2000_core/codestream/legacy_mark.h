// The mark of the codec's own single-block layout.
//
// That layout puts one private block stream per component where other
// decoders expect packets, so only this codec can read it. Its writer puts
// this text in a COM segment of the main header, and the reader decodes a
// tile payload as single-block streams only when the mark is there; every
// other codestream is read as standard packets.
#pragma once

#include <string_view>

namespace kxraster::formats::jpeg2000_core {

inline constexpr std::string_view kLegacyLayoutMark = "kxraster single-block layout 1";

}  // namespace kxraster::formats::jpeg2000_core
