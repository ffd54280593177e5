#include "core/geotiff/decode_chunks.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

#include "base/thread_pool.h"

namespace gorvex::geotiff {

namespace {

struct Message {
  uint32_t index = 0;
  std::variant<DecodedChunk, Error> body;
};

// A bounded multi-producer channel. Sending blocks while it is full; once the
// receiver closes it, sends fail at once and blocked senders wake up.
class Channel {
 public:
  explicit Channel(size_t capacity) : capacity_(capacity) {}
  bool send(Message m) {
    std::unique_lock<std::mutex> lock(mu_);
    not_full_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
    if (closed_) return false;
    queue_.push_back(std::move(m));
    not_empty_.notify_one();
    return true;
  }
  // None when every sender has left and the queue is empty.
  std::optional<Message> receive() {
    std::unique_lock<std::mutex> lock(mu_);
    not_empty_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
    if (queue_.empty()) return std::nullopt;
    Message m = std::move(queue_.front());
    queue_.pop_front();
    not_full_.notify_one();
    return m;
  }
  void add_sender() {
    std::lock_guard<std::mutex> lock(mu_);
    ++senders_;
  }
  void drop_sender() {
    std::lock_guard<std::mutex> lock(mu_);
    if (--senders_ == 0) not_empty_.notify_all();
  }
  void close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    queue_.clear();
    not_full_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable not_full_, not_empty_;
  std::deque<Message> queue_;
  size_t capacity_;
  size_t senders_ = 0;
  bool closed_ = false;
};

void work(DecodeShared& shared, Channel& channel) {
  auto dec = (*shared.factory)();
  if (!dec.ok()) return;
  TiffDecoder& d = dec.value();
  if (shared.image_index != 0 && !d.seek_to_image(shared.image_index).ok()) return;
  const auto& list = *shared.chunks;
  while (!shared.stop.load()) {
    const size_t pos = shared.next.fetch_add(1);
    if (pos >= list.size()) return;
    const uint32_t index = list[pos];
    auto chunk = d.read_chunk(index);
    if (!chunk.ok()) {
      channel.send(Message{index, (*shared.mapper)(chunk.error())});
      return;
    }
    if (!channel.send(Message{index, std::move(chunk).value()})) return;
  }
}

void worker(DecodeShared& shared, Channel& channel) {
  struct Leave {
    Channel& c;
    ~Leave() { c.drop_sender(); }
  } leave{channel};
  try {
    work(shared, channel);
  } catch (const std::exception& e) {
    // A claimed chunk may be lost: the call must fail rather than succeed
    // with a hole in the image.
    try {
      channel.send(Message{0, Error::invalid_data(std::string("TIFF decoding failed: ") + e.what())});
    } catch (...) {
      shared.lost.store(true);
      shared.stop.store(true);
    }
  }
}

Result<void> decode_sequential(TiffDecoder& main, const std::vector<uint32_t>& chunks, size_t start,
                               const ErrorMapper& mapper, const ChunkHandler& handler) {
  for (size_t pos = start; pos < chunks.size(); ++pos) {
    auto chunk = main.read_chunk(chunks[pos]);
    if (!chunk.ok()) return kxbase::Err(mapper(chunk.error()));
    KX_RETURN_IF_ERROR(handler(chunks[pos], std::move(chunk).value()));
  }
  return {};
}

}  // namespace

Result<void> decode_in_threads(size_t threads, DecodeShared& shared, const ChunkHandler& handler) {
  Channel channel(2 * threads);
  std::vector<std::thread> workers;
  workers.reserve(threads);
  channel.add_sender();  // the receiver's own end, dropped once all workers run
  for (size_t t = 0; t < threads; ++t) {
    channel.add_sender();
    try {
      workers.emplace_back(worker, std::ref(shared), std::ref(channel));
    } catch (const std::system_error&) {
      channel.drop_sender();  // fewer threads; the caller finishes what is left
      break;
    }
  }
  channel.drop_sender();

  Result<void> result;
  while (auto m = channel.receive()) {
    if (auto* e = std::get_if<Error>(&m->body)) {
      result = kxbase::Err(std::move(*e));
      break;
    }
    Result<void> r = handler(m->index, std::get<DecodedChunk>(std::move(m->body)));
    if (!r.ok()) {
      result = std::move(r);
      break;
    }
  }
  shared.stop.store(true);
  channel.close();
  for (auto& w : workers) w.join();
  if (result.ok() && shared.lost.load()) return kxbase::Err(Error::invalid_data("TIFF decoding failed"));
  return result;
}

Result<void> decode_chunks(TiffDecoder& main, const std::vector<uint32_t>& chunks,
                           const DecoderFactory* factory, const ErrorMapper& mapper,
                           size_t image_index, const ChunkHandler& handler) {
  if (!factory) return decode_sequential(main, chunks, 0, mapper, handler);
  const size_t threads = std::min(chunks.size(), kxbase::global_pool().size());
  if (threads < 2) return decode_sequential(main, chunks, 0, mapper, handler);
  DecodeShared shared;
  shared.chunks = &chunks;
  shared.factory = factory;
  shared.mapper = &mapper;
  shared.image_index = image_index;
  KX_RETURN_IF_ERROR(decode_in_threads(threads, shared, handler));
  const size_t start = std::min(shared.next.load(), chunks.size());
  if (start == chunks.size()) return {};
  // No worker could open or position a decoder: finish here.
  return decode_sequential(main, chunks, start, mapper, handler);
}

}  // namespace gorvex::geotiff
