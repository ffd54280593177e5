// The library's version, as reported by the Python module's __version__.
#pragma once

namespace gorvex {

inline constexpr const char* kVersion = "0.1.1";

}  // namespace gorvex
