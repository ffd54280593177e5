#include "core/stac/items.h"

namespace gorvex::stac {

namespace {

bool full(const Items& items, uint64_t max_items) { return max_items != 0 && items.size() >= max_items; }

bool is_next_link(const Json& link) {
  const Json& rel = member(link, "rel");
  if (!rel.is_string() || rel.get_ref<const std::string&>() != "next") return false;
  const Json& type = member(link, "type");
  if (type.is_string()) {
    const std::string& t = type.get_ref<const std::string&>();
    if (!t.empty() && t != "application/geo+json") return false;
  }
  const Json& method = member(link, "method");
  if (method.is_string()) {
    const std::string& m = method.get_ref<const std::string&>();
    if (m.size() != 3) return false;
    for (size_t i = 0; i < 3; ++i)
      if ((m[i] | 0x20) != "get"[i]) return false;
  }
  return true;
}

// A linked document: checked against the scope, fetched unless it was
// fetched before in this load (none then).
Result<std::optional<Json>> follow(const std::string& base, const std::string& url, Walk& walk) {
  KX_RETURN_IF_ERROR(walk.scope.check(base, url));
  if (!walk.fetched.insert(url).second) return std::optional<Json>();
  KX_ASSIGN_OR_RETURN(Json doc, fetch_json(url));
  return std::optional<Json>(std::move(doc));
}

struct Entry {
  std::string location;
  Json document;
  uint32_t depth;
};

}  // namespace

Result<void> read_pages(Json page, const std::string& first, uint64_t max_items, Items& items, Walk& walk) {
  std::string location = first;
  walk.fetched.insert(location);
  uint32_t pages = 0;
  while (true) {
    const Json& features = member(page, "features");
    if (features.is_array())
      for (const Json& f : features) {
        if (full(items, max_items)) return {};
        items.push_back({f, location});
      }
    const Json& links = member(page, "links");
    if (!links.is_array()) return {};
    const Json* next = nullptr;
    for (const Json& l : links)
      if (is_next_link(l)) {
        next = &l;
        break;
      }
    if (!next) return {};
    const Json& href = member(*next, "href");
    if (!href.is_string()) return {};
    std::string url = resolve_href(location, href.get_ref<const std::string&>());
    if (url == location || pages >= kMaxNextPages) return {};
    KX_ASSIGN_OR_RETURN(std::optional<Json> doc, follow(location, url, walk));
    if (!doc) return {};  // a page seen before: the pages loop
    page = std::move(*doc);
    location = std::move(url);
    ++pages;
  }
}

Result<Items> load_items(Json document, const std::string& source, uint64_t max_items) {
  Walk walk(Scope::of(source));
  return load_items(std::move(document), source, max_items, walk);
}

Result<Items> load_items(Json document, const std::string& source, uint64_t max_items, Walk& walk) {
  const std::optional<StacKind> k = kind(document);
  if (!k)
    return kxbase::Err(
        bad("'" + shown(source) + "' is not a STAC item, item collection, collection or catalog"));
  Items items;
  if (*k == StacKind::Item) {
    items.push_back({std::move(document), source});
    return items;
  }
  if (*k == StacKind::ItemCollection) {
    KX_RETURN_IF_ERROR(read_pages(std::move(document), source, max_items, items, walk));
    return items;
  }
  walk.fetched.insert(source);
  std::vector<Entry> stack;
  stack.push_back({source, std::move(document), 0});
  while (!stack.empty()) {
    Entry entry = std::move(stack.back());
    stack.pop_back();
    const Json& links = member(entry.document, "links");
    if (!links.is_array()) continue;
    for (const Json& link : links) {
      if (full(items, max_items)) return items;
      const Json& href = member(link, "href");
      if (!href.is_string()) continue;
      const Json& rel = member(link, "rel");
      if (!rel.is_string()) continue;
      const std::string& r = rel.get_ref<const std::string&>();
      const bool child = r == "child" && entry.depth < kMaxChildDepth;
      if (r != "items" && r != "item" && !child) continue;
      std::string url = resolve_href(entry.location, href.get_ref<const std::string&>());
      KX_ASSIGN_OR_RETURN(std::optional<Json> doc, follow(entry.location, url, walk));
      if (!doc) continue;
      if (r == "items") {
        KX_RETURN_IF_ERROR(read_pages(std::move(*doc), url, max_items, items, walk));
      } else if (child) {
        stack.push_back({std::move(url), std::move(*doc), entry.depth + 1});
      } else if (kind(*doc) == StacKind::Item) {
        items.push_back({std::move(*doc), std::move(url)});
      }
    }
  }
  return items;
}

}  // namespace gorvex::stac
