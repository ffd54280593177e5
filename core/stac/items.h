// The items reachable from one STAC document: a single item, the pages of an
// item collection or search (GET "next" links), or a walk of a catalog's or
// collection's links ("item", "items", "child"), depth-first, to a depth of 8.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/stac/document.h"
#include "core/stac/href.h"

namespace gorvex::stac {

// An item document with the location of the document it was found in, the
// base of its relative references.
struct ItemEntry {
  Json item;
  std::string base;
};
using Items = std::vector<ItemEntry>;

inline constexpr uint32_t kMaxChildDepth = 8;
inline constexpr uint32_t kMaxNextPages = 10000;

// The state of one load: where references may lead and which documents
// were fetched already (each one is fetched once, so cyclic links end).
struct Walk {
  explicit Walk(Scope s) : scope(std::move(s)) {}
  Scope scope;
  std::unordered_set<std::string> fetched;
};

// `max_items` 0: no limit.
Result<Items> load_items(Json document, const std::string& source, uint64_t max_items);
Result<Items> load_items(Json document, const std::string& source, uint64_t max_items, Walk& walk);

// Appends the features of `page` and of the pages after it.
Result<void> read_pages(Json page, const std::string& location, uint64_t max_items, Items& items, Walk& walk);

}  // namespace gorvex::stac
