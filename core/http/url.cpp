#include "core/http/url.h"

#include <algorithm>

#include "base/text.h"

namespace gorvex::http {

namespace {

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// True when the query names a secret: any "sig" at all, or a parameter whose
// name holds one of the secret words.
bool query_is_secret(std::string_view query) {
  const std::string q = kxbase::ascii_lower(query);
  if (contains(q, "sig")) return true;
  size_t pos = 0;
  while (pos <= q.size()) {
    size_t amp = q.find('&', pos);
    if (amp == std::string::npos) amp = q.size();
    std::string_view part(q.data() + pos, amp - pos);
    std::string_view name = part.substr(0, part.find('='));
    for (std::string_view word : {"token", "key", "credential", "password"})
      if (contains(name, word)) return true;
    pos = amp + 1;
  }
  return false;
}

}  // namespace

std::string redact(std::string_view url) {
  std::string out;
  size_t rest = 0;
  if (size_t sep = url.find("://"); sep != std::string_view::npos) {
    const size_t auth_begin = sep + 3;
    size_t auth_end = url.find_first_of("/?#", auth_begin);
    if (auth_end == std::string_view::npos) auth_end = url.size();
    std::string_view authority = url.substr(auth_begin, auth_end - auth_begin);
    out.append(url.substr(0, auth_begin));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      out += "<redacted>";
      out.append(authority.substr(at));
    } else {
      out.append(authority);
    }
    rest = auth_end;
  }
  std::string_view tail = url.substr(rest);
  if (size_t q = tail.find('?'); q != std::string_view::npos && query_is_secret(tail.substr(q + 1))) {
    out.append(tail.substr(0, q));
    out += "?<redacted>";
  } else {
    out.append(tail);
  }
  return out;
}

std::string scheme_of(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  return kxbase::ascii_lower(url.substr(0, sep));
}

std::string resolve_redirect(std::string_view current, std::string_view location) {
  if (contains(location, "://")) return std::string(location);
  if (!location.empty() && location.front() == '/') {
    std::string scheme = "https";
    std::string_view after = current;
    if (size_t sep = current.find("://"); sep != std::string_view::npos) {
      scheme = std::string(current.substr(0, sep));
      after = current.substr(sep + 3);
    }
    std::string_view host = after.substr(0, std::min(after.size(), after.find_first_of("/?#")));
    return scheme + "://" + std::string(host) + std::string(location);
  }
  std::string_view base = current.substr(0, std::min(current.size(), current.find_first_of("?#")));
  // Never cut into the scheme separator or the host: a URL without a path
  // ("https://h") has the root as its folder.
  size_t path_start = 0;
  if (size_t sep = base.find("://"); sep != std::string_view::npos) {
    size_t slash = base.find('/', sep + 3);
    if (slash == std::string_view::npos) return std::string(base) + "/" + std::string(location);
    path_start = slash;
  }
  size_t last = base.rfind('/');
  if (last == std::string_view::npos || last < path_start) return std::string(location);
  return std::string(base.substr(0, last)) + "/" + std::string(location);
}

bool redirect_allowed(std::string_view from, std::string_view to) {
  const std::string target = scheme_of(to);
  if (target != "http" && target != "https") return false;
  return !(scheme_of(from) == "https" && target == "http");
}

bool valid_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u < 0x7f);
  });
}

}  // namespace gorvex::http
