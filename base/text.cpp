#include "base/text.h"

namespace kxbase {

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string xml_unescape(std::string_view text) {
  struct Ref {
    std::string_view ref;
    char ch;
  };
  static constexpr Ref kRefs[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    const std::string_view rest = text.substr(amp);
    i = amp + 1;
    char ch = '&';
    for (const Ref& r : kRefs) {
      if (rest.starts_with(r.ref)) {
        ch = r.ch;
        i = amp + r.ref.size();
        break;
      }
    }
    out += ch;
  }
  return out;
}

}  // namespace kxbase
