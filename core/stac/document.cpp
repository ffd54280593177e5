#include "core/stac/document.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/text.h"
#include "core/error_text.h"
#include "core/http.h"
#include "core/memory.h"
#include "core/stac/names.h"
#include "core/vfs.h"

namespace gorvex::stac {

namespace {

const Json kNull = nullptr;

struct TooDeep {};

using kxbase::ascii_lower;

bool has(const Json& v, std::string_view key) { return v.is_object() && v.contains(key); }

Result<std::vector<uint8_t>> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return kxbase::Err(Error::not_found("'" + path + "' does not exist"));
    return kxbase::Err(Error(kxbase::IoError::from_errno(errno)));
  }
  std::vector<uint8_t> out;
  uint8_t buf[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return kxbase::Err(Error(kxbase::IoError::from_errno(e)));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

}  // namespace

Error bad(std::string message) { return Error::invalid_data("STAC: " + message); }

std::string shown(std::string_view location) { return http::redact(location); }

Result<Json> parse_json(std::string_view text, std::string_view source) {
  // Depth is checked as the parser goes, before a deep document is built.
  Json::parser_callback_t depth_check = [](int depth, Json::parse_event_t, Json&) {
    if (depth > kMaxJsonDepth) throw TooDeep{};
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), depth_check);
  } catch (const TooDeep&) {
    return kxbase::Err(bad(shown(source) + ": JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"));
  } catch (const Json::parse_error& e) {
    return kxbase::Err(bad(shown(source) + ": invalid JSON at byte " + std::to_string(e.byte)));
  } catch (const std::exception&) {
    return kxbase::Err(bad(shown(source) + ": invalid JSON"));
  }
}

Result<std::vector<uint8_t>> fetch(std::string_view source) {
  const vfs::Location location = vfs::Location::parse(source);
  if (const auto* local = location.local()) return read_file(local->path);
  if (const auto* h = location.http()) {
    KX_ASSIGN_OR_RETURN(http::FetchResult r, http::get(http::Remote::http(h->url)));
    return std::move(r.body);
  }
  if (const auto* s = location.s3()) {
    KX_ASSIGN_OR_RETURN(http::FetchResult r, http::get(http::Remote::s3(s->bucket, s->key)));
    return std::move(r.body);
  }
  KX_ASSIGN_OR_RETURN(vfs::LocalPath local, vfs::resolve_location(location));
  return read_file(local.path);
}

Result<Json> fetch_json(std::string_view source) {
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, fetch(source));
  return parse_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), source);
}

const Json& member(const Json& value, std::string_view key) {
  if (!value.is_object()) return kNull;
  auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

std::optional<StacKind> kind(const Json& value) {
  const Json& type = member(value, "type");
  if (!type.is_string()) return std::nullopt;
  const std::string& t = type.get_ref<const std::string&>();
  const bool versioned = has(value, "stac_version");
  if (t == "FeatureCollection") {
    if (versioned) return StacKind::ItemCollection;
    const Json& features = member(value, "features");
    if (features.is_array())
      for (const Json& f : features) {
        const Json& ft = member(f, "type");
        if (ft.is_string() && ft.get_ref<const std::string&>() == "Feature" && has(f, "stac_version"))
          return StacKind::ItemCollection;
      }
    return std::nullopt;
  }
  if (!versioned) return std::nullopt;
  if (t == "Collection") return StacKind::Collection;
  if (t == "Feature") return StacKind::Item;
  if (t == "Catalog") return StacKind::Catalog;
  return std::nullopt;
}

bool may_be_document(std::string_view path) {
  const std::string_view cut = path.substr(0, path.find_first_of("?#"));
  const std::string p = ascii_lower(cut);
  if (p.ends_with(".json") || p.ends_with(".geojson")) return true;
  return is_url(path) && (p.find("/search") != std::string::npos || p.ends_with("/items") ||
                          p.find("/collections/") != std::string::npos);
}

Result<std::optional<Probe>> probe(std::string_view path, bool open_other) {
  if (!may_be_document(path)) return std::optional<Probe>();
  const vfs::Location location = vfs::Location::parse(path);
  if (location.is_zip()) return std::optional<Probe>();
  if (const auto* local = location.local()) {
    // One read of the head: a file without the quoted key is no STAC
    // document, and is left to the other readers unparsed.
    const int fd = ::open(local->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::optional<Probe>();
    std::string head(65536, '\0');
    ssize_t n;
    do n = ::read(fd, head.data(), head.size());
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return std::optional<Probe>();
    head.resize(static_cast<size_t>(n));
    if (head.find("\"stac_version\"") == std::string::npos) return std::optional<Probe>();
  }
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, fetch(path));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto doc = parse_json(text, path); doc.ok() && kind(doc.value())) return std::optional<Probe>(Probe(std::move(doc).value()));
  if (location.is_local() || !open_other) return std::optional<Probe>();
  // A remote document that is no STAC: the bytes already here are opened,
  // not fetched again.
  Result<Dataset> ds = memory::open_bytes(bytes, location.file_name());
  if (!ds.ok()) return kxbase::Err(naming_path(std::move(ds).error(), path));
  return std::optional<Probe>(Probe(std::move(ds).value()));
}

}  // namespace gorvex::stac
