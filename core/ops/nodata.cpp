#include "core/ops/nodata.h"

#include <string>

#include "base/text.h"
#include "core/ops/text_number.h"

namespace gorvex::ops::warp {

Result<Nodata> Nodata::parse(std::string_view text) {
  if (kxbase::ascii_iequals(trim_unicode(text), "none")) return none();
  std::vector<double> values;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ' ' && text[i] != ',') continue;
    const std::string_view piece = text.substr(start, i - start);
    start = i + 1;
    if (piece.empty()) continue;
    std::optional<double> v = parse_decimal(piece);
    if (!v) return kxbase::Err(Error::invalid_argument("invalid nodata value '" + std::string(piece) + "'"));
    values.push_back(*v);
  }
  if (values.empty()) return kxbase::Err(Error::invalid_argument("empty nodata value"));
  return of(std::move(values));
}

}  // namespace gorvex::ops::warp
