#include "core/stac/href.h"

#include <vector>

#include "base/text.h"
#include "core/stac/document.h"
#include "core/stac/names.h"
#include "core/vfs.h"

namespace gorvex::stac {

namespace {

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t p = s.find(sep, start);
    out.emplace_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) return out;
    start = p + 1;
  }
}

bool starts_with_file_scheme(std::string_view s) {
  return kxbase::ascii_istarts_with(s, "file:");
}

bool remote_location(const vfs::Location& l) {
  if (l.is_remote()) return true;
  if (const auto* z = l.zip()) return vfs::Location::archive_of(*z).is_remote();
  return false;
}

}  // namespace

std::string resolve_href(std::string_view base, std::string_view href) {
  if (href.find("://") != std::string_view::npos || href.starts_with("/vsi")) return std::string(href);
  if (is_url(base) && href.starts_with('/')) {
    const size_t scheme_end = base.find("://");
    const std::string_view scheme = base.substr(0, scheme_end);
    const std::string_view rest = base.substr(scheme_end + 3);
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    return std::string(scheme) + "://" + std::string(host) + std::string(href);
  }
  if (!is_url(base) && !href.empty() && href.front() == '/') return std::string(href);
  const std::string_view b = base.substr(0, base.find_first_of("?#"));
  const size_t slash = b.find_last_of("/\\");
  std::vector<std::string> segments;
  // A document at the root of the file system ("/item.json") still anchors
  // its references there: the leading empty segment keeps the result absolute.
  if (slash == 0) segments.emplace_back();
  else if (slash != std::string_view::npos) segments = split(b.substr(0, slash), '/');
  // The scheme and host of a URL (also inside "/vsicurl/https://h/...") are
  // never climbed out of: ".." at the host is dropped, as URL resolution
  // drops it, so a reference cannot move to another host or bucket.
  size_t floor = 0;
  if (const size_t scheme = b.find("://"); scheme != std::string_view::npos) {
    const size_t host_end = b.find('/', scheme + 3);
    std::vector<std::string> host = split(b.substr(0, host_end), '/');
    floor = host.size();
    // A base without a path ("https://h") is the host itself.
    if (segments.size() < floor) segments = std::move(host);
  }
  for (const std::string& seg : split(href, '/')) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (floor > 0) {
        if (segments.size() > floor) segments.pop_back();
      } else if (segments.size() >= 2 && segments.back() != "..") {
        segments.pop_back();
      } else {
        segments.push_back(seg);
      }
      continue;
    }
    segments.push_back(seg);
  }
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '/';
    out += segments[i];
  }
  return out;
}

bool is_remote(std::string_view location) { return remote_location(vfs::Location::parse(location)); }

Scope Scope::of(std::string_view source) {
  Scope s;
  const vfs::Location l = vfs::Location::parse(source);
  if (l.local() || l.is_local()) s.local_ = true;
  else if (const auto* z = l.zip()) s.local_ = vfs::Location::archive_of(*z).local() != nullptr;
  return s;
}

Result<void> Scope::check(std::string_view base, std::string_view target) const {
  const vfs::Location t = vfs::Location::parse(target);
  // A remote document never leads to local data: not to a file, not to a
  // local archive, not through a "/vsicurl/" base climbed with "..".
  if (is_remote(base) || !local_) {
    if (starts_with_file_scheme(target) || !remote_location(t))
      return kxbase::Err(bad("'" + shown(target) + "', referenced by the remote document '" + shown(base) +
                             "', is not a remote location"));
  }
  return {};
}

Result<std::string> asset_href(std::string_view source, std::string_view key) {
  KX_ASSIGN_OR_RETURN(Json doc, fetch_json(source));
  if (kind(doc) != StacKind::Item) return kxbase::Err(bad("'" + shown(source) + "' is not a STAC item"));
  const Json& assets = member(doc, "assets");
  const Json& href = member(member(assets, key), "href");
  if (href.is_string()) {
    std::string resolved = resolve_href(source, href.get_ref<const std::string&>());
    KX_RETURN_IF_ERROR(Scope::of(source).check(source, resolved));
    return resolved;
  }
  std::string keys;
  if (assets.is_object())
    for (auto it = assets.begin(); it != assets.end(); ++it) {
      if (!keys.empty()) keys += ", ";
      keys += it.key();
    }
  return kxbase::Err(bad("'" + shown(source) + "' has no asset '" + std::string(key) + "' (assets: " + keys + ")"));
}

}  // namespace gorvex::stac
