// References inside STAC documents: made absolute against the document's
// location, and kept where they belong. A document fetched over the network
// may only lead to other remote locations (never to a local file or a local
// archive). A local document the user opened leads wherever its references
// resolve, as STAC readers resolve them: relative to the document, ".."
// allowed (a self-contained catalog keeps its assets beside the catalog
// folder), absolute local paths allowed (a published catalog names them).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace gorvex::stac {

// `href` made absolute against `base`, the location of the document that
// holds it.
std::string resolve_href(std::string_view base, std::string_view href);

// Whether a location is read over the network (an http(s) URL, an S3, GS or
// Azure object, or an archive member of one).
bool is_remote(std::string_view location);

// Where the references of one source may lead.
class Scope {
 public:
  // From the location the user named.
  static Scope of(std::string_view source);
  // InvalidData "STAC: ..." when `target`, found in the document at `base`,
  // leaves its bounds.
  Result<void> check(std::string_view base, std::string_view target) const;

 private:
  bool local_ = false;  // the source the user named is a local file
};

// The location of one asset of the STAC item at `source`, checked against
// the source's scope.
Result<std::string> asset_href(std::string_view source, std::string_view key);

}  // namespace gorvex::stac
