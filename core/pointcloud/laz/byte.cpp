// BYTE version 2 (point-wise) and BYTE14 version 3 (layered): each byte of
// the item (Extra Bytes) is coded as its difference to the last record's.
#include <vector>

#include "core/pointcloud/laz/bytes.h"
#include "core/pointcloud/laz/layered_items.h"
#include "core/pointcloud/laz/pointwise_items.h"

namespace gorvex::pointcloud::laz {

namespace {

class Byte10 final : public PointwiseItem {
 public:
  Byte10(uint32_t size, bool decoder) : last_(size, 0), models_(size) {
    for (SymbolModel& m : models_) m.create(256, decoder);
  }
  void init(const uint8_t* item) override {
    for (SymbolModel& m : models_) m.reset();
    std::memcpy(last_.data(), item, last_.size());
  }
  void read(ArithmeticDecoder& dec, uint8_t* item) override {
    for (size_t i = 0; i < last_.size(); ++i) {
      last_[i] = fold8(static_cast<int32_t>(last_[i]) + static_cast<int32_t>(dec.decode_symbol(models_[i])));
    }
    std::memcpy(item, last_.data(), last_.size());
  }
  void write(ArithmeticEncoder& enc, const uint8_t* item) override {
    for (size_t i = 0; i < last_.size(); ++i) {
      enc.encode_symbol(models_[i], fold8(static_cast<int32_t>(item[i]) - last_[i]));
    }
    std::memcpy(last_.data(), item, last_.size());
  }

 private:
  std::vector<uint8_t> last_;
  std::vector<SymbolModel> models_;
};

class Byte14 final : public LayeredItem {
 public:
  Byte14(uint32_t size, bool decoder) : size_(size), decoder_(decoder) { resize_layers(size); }

  void init(const uint8_t* item, uint32_t& context) override {
    for (Context& c : contexts_) c.unused = true;
    current_ = context;
    start_context(current_, item);
  }

  void read(uint8_t* item, uint32_t& context) override {
    std::vector<uint8_t>& last = switch_context(context);
    std::vector<SymbolModel>& models = contexts_[current_].models;
    for (uint32_t i = 0; i < size_; ++i) {
      if (present_[i]) last[i] = fold8(static_cast<int32_t>(last[i]) + static_cast<int32_t>(decs_[i].decode_symbol(models[i])));
      item[i] = last[i];
    }
  }

  void write(const uint8_t* item, uint32_t& context) override {
    std::vector<uint8_t>& last = switch_context(context);
    std::vector<SymbolModel>& models = contexts_[current_].models;
    for (uint32_t i = 0; i < size_; ++i) {
      const int32_t diff = static_cast<int32_t>(item[i]) - last[i];
      encs_[i].encode_symbol(models[i], fold8(diff));
      if (diff) changed_[i] = 1;
      last[i] = item[i];
    }
  }

 private:
  struct Context {
    bool unused = true;
    std::vector<uint8_t> last;
    std::vector<SymbolModel> models;
  };

  // The bytes this record predicts from: on a switch to a channel seen
  // before, still the previous channel's (as the version-3 coders do).
  std::vector<uint8_t>& switch_context(uint32_t context) {
    std::vector<uint8_t>& previous = contexts_[current_].last;
    if (current_ == context) return previous;
    current_ = context;
    if (!contexts_[current_].unused) return previous;
    start_context(current_, previous.data());
    return contexts_[current_].last;
  }

  void start_context(uint32_t index, const uint8_t* item) {
    Context& c = contexts_[index];
    if (c.models.empty()) {
      c.models.resize(size_);
      for (SymbolModel& m : c.models) m.create(256, decoder_);
    } else {
      for (SymbolModel& m : c.models) m.reset();
    }
    c.last.assign(item, item + size_);
    c.unused = false;
  }

  uint32_t size_;
  bool decoder_;
  uint32_t current_ = 0;
  Context contexts_[4];
};

}  // namespace

std::unique_ptr<PointwiseItem> make_byte(uint32_t size, bool decoder) { return std::make_unique<Byte10>(size, decoder); }
std::unique_ptr<LayeredItem> make_byte14(uint32_t size, bool decoder) { return std::make_unique<Byte14>(size, decoder); }

}  // namespace gorvex::pointcloud::laz
