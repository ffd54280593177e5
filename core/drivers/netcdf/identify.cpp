// Recognising netCDF files and "NETCDF:" subdataset names.
#include <fcntl.h>
#include <unistd.h>

#include "base/fd.h"
#include "base/text.h"
#include "core/drivers/netcdf/netcdf.h"

namespace gorvex::drivers::netcdf {

bool has_signature(std::string_view head) {
  return head.size() >= 8 && (head.starts_with("\x89HDF\r\n\x1a\n") || head.starts_with("CDF"));
}

bool is_netcdf(const std::string& path) {
  const kxbase::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return false;
  char buf[8];
  size_t got = 0;
  while (got < sizeof buf) {
    const ssize_t r = ::read(fd.get(), buf + got, sizeof buf - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return has_signature(std::string_view(buf, got));
}

std::optional<Subdataset> parse_subdataset(std::string_view name) {
  constexpr std::string_view kPrefix = "netcdf:";
  if (!kxbase::ascii_istarts_with(name, kPrefix)) return std::nullopt;
  const std::string_view rest = name.substr(kPrefix.size());
  if (rest.starts_with('"')) {
    const size_t end = rest.find("\":", 1);
    if (end == std::string_view::npos) return std::nullopt;
    return Subdataset{std::string(rest.substr(1, end - 1)), std::string(rest.substr(end + 2))};
  }
  const size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return Subdataset{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
}

}  // namespace gorvex::drivers::netcdf
