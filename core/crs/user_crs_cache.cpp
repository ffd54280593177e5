#include "core/crs/user_crs_cache.h"

#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/crs/def_new.h"

namespace gorvex::crs {
namespace {

// Least recently used first out: a session mostly cycles through a handful
// of CRSs, which then stay however many one-off texts pass by.
class Lru {
 public:
  std::shared_ptr<const UserCrs> find(std::string_view text) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = index_.find(std::string(text));
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  void put(std::string text, std::shared_ptr<const UserCrs> value) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (auto it = index_.find(text); it != index_.end()) {
      order_.splice(order_.begin(), order_, it->second);
      return;
    }
    order_.emplace_front(text, std::move(value));
    index_.emplace(std::move(text), order_.begin());
    if (order_.size() > kUserCrsEntries) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }

  size_t size() {
    std::lock_guard<std::mutex> hold(mutex_);
    return order_.size();
  }

 private:
  using Entry = std::pair<std::string, std::shared_ptr<const UserCrs>>;
  std::mutex mutex_;
  std::list<Entry> order_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

Lru& cache() {
  static Lru* lru = new Lru();  // never destroyed: callers may run during exit
  return *lru;
}

// parse_user's answer built without the cache.
Result<std::shared_ptr<const UserCrs>> build(std::string_view text) {
  KX_ASSIGN_OR_RETURN(SpatialRef ref, SpatialRef::parse_user(text));
  auto out = std::make_shared<UserCrs>();
  if (auto def = def_of(ref); def.ok()) out->def = std::move(def).value();
  out->ref = std::move(ref);
  return std::shared_ptr<const UserCrs>(std::move(out));
}

}  // namespace

Result<std::shared_ptr<const UserCrs>> user_crs(std::string_view text) {
  const bool keep = text.size() <= kUserCrsMaxTextBytes;
  if (keep) {
    if (auto hit = cache().find(text)) return hit;
  }
  // parse_user reads the text's own forms first and a file only when none
  // fits; parse() is those forms alone, so its success means no file was
  // involved and the answer depends on the text only. parse_user then keeps
  // the reference exactly when its definition builds (or it is a whole WKT
  // node, which is left to build()). PROJ strings, text only as well, take
  // build() for parse_user's checks of what they give by hand (a +towgs84 of
  // 3 or 7 numbers) and are kept like the rest.
  if (keep) {
    if (auto parsed = SpatialRef::parse(text); parsed.ok()) {
      if (parsed.value().proj) {
        KX_ASSIGN_OR_RETURN(std::shared_ptr<const UserCrs> value, build(text));
        cache().put(std::string(text), value);
        return value;
      }
      if (auto def = def_of(parsed.value()); def.ok()) {
        auto out = std::make_shared<UserCrs>();
        out->ref = std::move(parsed).value();
        out->def = std::move(def).value();
        std::shared_ptr<const UserCrs> value = std::move(out);
        cache().put(std::string(text), value);
        return value;
      }
    }
  }
  return build(text);
}

size_t user_crs_cached() { return cache().size(); }

}  // namespace gorvex::crs
