#include "core/range_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "core/http/url.h"

namespace gorvex::http {

namespace {

constexpr uint64_t kMinBlocks = 16;
// Bodies of answers we do not store (416 and the like) are small; more is refused.
constexpr uint64_t kMaxOtherBody = 64 * 1024;

Error io_other(std::string text) { return Error(kxbase::IoError(kxbase::IoErrorKind::Other, std::move(text))); }

// A later request's failure is an I/O error carrying the client's message.
Error as_io(Error e) {
  if (e.kind() == Error::Kind::Io) return e;
  return io_other(e.text());
}

uint64_t mul_saturating(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return std::numeric_limits<uint64_t>::max();
  return a * b;
}

// An open, already unlinked file in a fresh private directory (also removed):
// the spooled bytes vanish with the descriptor whatever happens to the process.
Result<int> open_spool_file() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/gorvex-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
  const std::string file = dir + "/whole";
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const int saved = errno;
  ::unlink(file.c_str());
  ::rmdir(dir.c_str());
  if (fd < 0) return kxbase::Err(Error(kxbase::IoError::from_errno(saved)));
  return fd;
}

// The start of a Content-Range "bytes a-b/total" value, when there is one.
std::optional<uint64_t> content_range_start(const Response& r) {
  const std::string* v = r.header("content-range");
  if (v == nullptr) return std::nullopt;
  std::string_view t = *v;
  if (t.rfind("bytes ", 0) != 0) return std::nullopt;
  t.remove_prefix(6);
  return detail::parse_unsigned(t.substr(0, t.find('-')));
}

// Takes the body of one reader request: a range answer (bounded by the range
// length), a whole-object answer (memory up to a cap, then a spool file), or
// anything else (small, dropped).
class ReaderSink final : public BodySink {
 public:
  // `whole_limit`: the object's known size, beyond which a whole-object
  // answer is wrong and refused (none while opening).
  ReaderSink(std::string shown_url, ByteRange range, uint64_t whole_cap,
             uint64_t whole_limit = std::numeric_limits<uint64_t>::max())
      : url_(std::move(shown_url)), range_(range), whole_cap_(whole_cap), whole_limit_(whole_limit) {}
  ~ReaderSink() override { close_spool(); }

  Result<void> begin(const Response& r) override {
    status_ = r.status;
    return {};
  }

  Result<void> write(const uint8_t* data, size_t n) override {
    count_ += n;
    const uint64_t limit = status_ == 200   ? whole_limit_
                           : status_ == 206 ? range_.end - range_.start + 1
                                            : kMaxOtherBody;
    if (count_ > limit)
      return kxbase::Err(io_other(url_ + ": bytes " + std::to_string(range_.start) + "-" + std::to_string(range_.end) +
                                  ": unexpected response (status " + std::to_string(status_) + ", " +
                                  std::to_string(count_) + " bytes)"));
    if (status_ == 200) return write_whole(data, n);
    mem_.insert(mem_.end(), data, data + n);
    return {};
  }

  void reset() override {
    close_spool();
    mem_.clear();
    count_ = 0;
    status_ = 0;
  }

  uint64_t count() const { return count_; }
  std::vector<uint8_t>& memory() { return mem_; }

  // The whole object just received as a ByteSource.
  Result<std::shared_ptr<ByteSource>> take_whole() {
    if (spool_fd_ < 0) return memory_source(std::move(mem_));
    int fd = spool_fd_;
    spool_fd_ = -1;
    return fd_source(fd);
  }

 private:
  Result<void> write_whole(const uint8_t* data, size_t n) {
    if (spool_fd_ < 0 && count_ > whole_cap_) {
      KX_ASSIGN_OR_RETURN(spool_fd_, open_spool_file());
      KX_RETURN_IF_ERROR(write_fd(mem_.data(), mem_.size()));
      std::vector<uint8_t>().swap(mem_);
    }
    if (spool_fd_ >= 0) return write_fd(data, n);
    mem_.insert(mem_.end(), data, data + n);
    return {};
  }

  Result<void> write_fd(const uint8_t* data, size_t n) {
    while (n > 0) {
      ssize_t w = ::write(spool_fd_, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return kxbase::Err(Error(kxbase::IoError::last_os_error()));
      }
      data += w;
      n -= static_cast<size_t>(w);
    }
    return {};
  }

  void close_spool() {
    if (spool_fd_ >= 0) ::close(spool_fd_);
    spool_fd_ = -1;
  }

  std::string url_;
  ByteRange range_;
  uint64_t whole_cap_;
  uint64_t whole_limit_;
  uint16_t status_ = 0;
  uint64_t count_ = 0;
  std::vector<uint8_t> mem_;
  int spool_fd_ = -1;
};

}  // namespace

struct RangeReader::Shared {
  explicit Shared(Client c) : client(std::move(c)) {}

  std::mutex mutex;
  bool poisoned = false;
  Client client;
  uint64_t block_size = 1;
  uint64_t capacity = kMinBlocks;
  uint64_t whole_cap = 0;
  uint64_t size = 0;
  std::unordered_map<uint64_t, std::vector<uint8_t>> blocks;
  std::deque<uint64_t> order;  // first-insertion order of the keys of `blocks`
  std::shared_ptr<ByteSource> whole;
  RangeStats stats;

  void evict() {
    while (order.size() > capacity) {
      blocks.erase(order.front());
      order.pop_front();
    }
  }

  void store(uint64_t first, std::vector<uint8_t>& body) {
    uint64_t index = first;
    for (size_t off = 0; off < body.size(); off += block_size, ++index) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(block_size, body.size() - off));
      auto [it, inserted] = blocks.try_emplace(index);
      it->second.assign(body.begin() + static_cast<ptrdiff_t>(off), body.begin() + static_cast<ptrdiff_t>(off + n));
      if (inserted) order.push_back(index);
    }
  }

  // One request for a byte range, its body in `sink`.
  Result<Response> request(ByteRange range, ReaderSink& sink) {
    ++stats.requests;
    auto r = client.fetch_into(range, sink);
    if (r.ok()) {
      stats.bytes += sink.count();
      client.log("gorvex:   received " + std::to_string(sink.count()) + " bytes");
    }
    return r;
  }

  // Fetches the sorted, distinct blocks; a block joins the current run while
  // it is at most gap + 1 above the previous one.
  Result<void> fetch_blocks(const std::vector<uint64_t>& indices, uint64_t gap) {
    size_t i = 0;
    while (i < indices.size() && !whole) {
      const uint64_t s = indices[i];
      uint64_t t = s;
      while (i + 1 < indices.size() && indices[i + 1] - t <= gap + 1) t = indices[++i];
      ++i;
      const ByteRange range{s * block_size, std::min(size, mul_saturating(t + 1, block_size)) - 1};
      const std::string shown = redact(client.url());
      ReaderSink sink(shown, range, whole_cap, size);
      auto resp = request(range, sink);
      if (!resp.ok()) return kxbase::Err(as_io(std::move(resp).error()));
      const uint64_t wanted = range.end - range.start + 1;
      const auto start = content_range_start(*resp);
      if (resp->status == 206 && sink.count() == wanted && (!start || *start == range.start)) {
        store(s, sink.memory());
      } else if (resp->status == 200 && sink.count() == size) {
        KX_ASSIGN_OR_RETURN(whole, sink.take_whole());
      } else {
        return kxbase::Err(io_other(shown + ": bytes " + std::to_string(range.start) + "-" +
                                    std::to_string(range.end) + ": unexpected response (status " +
                                    std::to_string(resp->status) + ", " + std::to_string(sink.count()) + " bytes)"));
      }
    }
    return {};
  }

  Result<size_t> read_locked(uint64_t offset, std::span<uint8_t> out) {
    if (offset >= size || out.empty()) return size_t{0};
    const uint64_t end = offset + std::min<uint64_t>(out.size(), size - offset);
    const size_t total = static_cast<size_t>(end - offset);
    if (whole) return whole->read_at(offset, out.first(total));
    evict();
    std::vector<uint64_t> missing;
    for (uint64_t b = offset / block_size; b <= (end - 1) / block_size; ++b)
      if (!blocks.count(b)) missing.push_back(b);
    KX_RETURN_IF_ERROR(fetch_blocks(missing, 0));
    if (whole) return whole->read_at(offset, out.first(total));
    uint64_t h = offset;
    while (h < end) {
      auto it = blocks.find(h / block_size);
      if (it == blocks.end()) return kxbase::Err(io_other("block missing from the cache"));
      const uint64_t in = h % block_size;
      if (in >= it->second.size())
        return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::UnexpectedEof, "short block")));
      const size_t n = static_cast<size_t>(std::min<uint64_t>(it->second.size() - in, end - h));
      std::memcpy(out.data() + (h - offset), it->second.data() + in, n);
      h += n;
    }
    return total;
  }

  Result<void> prefetch_locked(std::span<const Extent> extents) {
    if (whole) return {};
    evict();
    std::vector<uint64_t> wanted;
    for (const Extent& e : extents) {
      if (e.length == 0 || e.offset >= size) continue;
      const uint64_t last = std::min(size, e.offset + std::min(e.length, size - e.offset)) - 1;
      for (uint64_t b = e.offset / block_size; b <= last / block_size; ++b)
        if (!blocks.count(b)) wanted.push_back(b);
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    return fetch_blocks(wanted, 2);
  }

  // Runs `body` under the lock; an exception escaping it poisons the cache,
  // which may then be inconsistent and is never used again.
  template <class F>
  auto locked(F&& body) -> decltype(body()) {
    std::lock_guard<std::mutex> guard(mutex);
    if (poisoned) return kxbase::Err(io_other("the HTTP block cache is poisoned"));
    try {
      return body();
    } catch (const std::exception& e) {
      poisoned = true;
      return kxbase::Err(io_other(e.what()));
    }
  }
};

Result<RangeReader> RangeReader::open_with(const Remote& remote, const HttpOptions& options) {
  auto shared = std::make_shared<Shared>(Client::make(remote, options));
  Shared& s = *shared;
  s.block_size = std::max<uint64_t>(1, options.block_size);
  s.capacity = std::max<uint64_t>(kMinBlocks, options.cache_size / s.block_size);
  s.whole_cap = std::max(options.cache_size, mul_saturating(kMinBlocks, s.block_size));

  const ByteRange first{0, s.block_size - 1};
  ReaderSink sink(redact(s.client.url()), first, s.whole_cap);
  KX_ASSIGN_OR_RETURN(Response resp, s.request(first, sink));
  if (resp.status == 200) {
    KX_ASSIGN_OR_RETURN(s.whole, sink.take_whole());
    s.size = s.whole->size();
  } else if (resp.status == 206) {
    auto total = content_range_total(resp);
    if (!total) return kxbase::Err(Error::http(redact(s.client.url()) + ": no Content-Range in a 206 response"));
    s.size = *total;
    s.store(0, sink.memory());
  } else {
    s.size = content_range_total(resp).value_or(0);
  }
  return RangeReader(std::move(shared), s.size);
}

Result<size_t> RangeReader::read(std::span<uint8_t> out) {
  KX_ASSIGN_OR_RETURN(size_t n, read_at(position_, out));
  position_ += n;
  return n;
}

Result<size_t> RangeReader::read_at(uint64_t offset, std::span<uint8_t> out) const {
  return shared_->locked([&]() -> Result<size_t> { return shared_->read_locked(offset, out); });
}

Result<void> RangeReader::prefetch(std::span<const Extent> extents) const {
  return shared_->locked([&]() -> Result<void> { return shared_->prefetch_locked(extents); });
}

uint64_t RangeReader::block_size() const { return shared_->block_size; }
uint64_t RangeReader::capacity() const { return shared_->capacity; }

RangeStats RangeReader::stats() const {
  std::lock_guard<std::mutex> guard(shared_->mutex);
  return shared_->stats;
}

bool RangeReader::holds_whole() const {
  std::lock_guard<std::mutex> guard(shared_->mutex);
  return shared_->whole != nullptr;
}

namespace {

class RemoteSource final : public ByteSource {
 public:
  explicit RemoteSource(RangeReader reader) : reader_(std::move(reader)) {}
  uint64_t size() const override { return reader_.size(); }
  Result<size_t> read_at(uint64_t offset, std::span<uint8_t> out) const override {
    return reader_.read_at(offset, out);
  }
  Result<void> prefetch(std::span<const Extent> extents) const override { return reader_.prefetch(extents); }
  uint64_t prefetch_budget() const override { return reader_.capacity() * reader_.block_size(); }

 private:
  RangeReader reader_;
};

}  // namespace

std::shared_ptr<ByteSource> RangeReader::as_source() const { return std::make_shared<RemoteSource>(*this); }

}  // namespace gorvex::http
