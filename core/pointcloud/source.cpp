#include "core/pointcloud/source.h"

#include <cstring>
#include <limits>

#include "base/byte_order.h"

namespace gorvex::pointcloud {

namespace {

Error unexpected_eof() {
  return Error(kxbase::IoError(kxbase::IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
}

}  // namespace

Result<size_t> Source::read(std::span<uint8_t> out) {
  KX_ASSIGN_OR_RETURN(size_t n, bytes_->read_at(position_, out));
  position_ += n;
  return n;
}

Result<size_t> Source::read_full(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    KX_ASSIGN_OR_RETURN(size_t n, read(out.subspan(done)));
    if (n == 0) break;
    done += n;
  }
  return done;
}

Result<void> Source::read_exact(std::span<uint8_t> out) {
  KX_ASSIGN_OR_RETURN(size_t n, read_full(out));
  if (n < out.size()) return kxbase::Err(unexpected_eof());
  return {};
}

Result<uint64_t> Source::seek(Whence whence, int64_t offset) {
  const char* message =
      kind_ == Kind::Ranged ? "seek before the start of the file" : "invalid seek to a negative or overflowing position";
  uint64_t base = 0;
  switch (whence) {
    case Whence::Start:
      if (offset < 0) return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::InvalidInput, message)));
      position_ = static_cast<uint64_t>(offset);
      return position_;
    case Whence::End: base = size(); break;
    case Whence::Current: base = position_; break;
  }
  if (offset < 0) {
    const uint64_t back = offset == std::numeric_limits<int64_t>::min() ? (uint64_t{1} << 63)
                                                                        : static_cast<uint64_t>(-offset);
    if (back > base) return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::InvalidInput, message)));
    position_ = base - back;
  } else {
    const uint64_t fwd = static_cast<uint64_t>(offset);
    if (fwd > std::numeric_limits<uint64_t>::max() - base)
      return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::InvalidInput, message)));
    position_ = base + fwd;
  }
  return position_;
}

Result<std::vector<uint8_t>> Source::read_at(uint64_t offset, uint64_t n) {
  position_ = offset;
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> out, bytes_->read_vec(offset, n));
  position_ = offset + n;
  return out;
}

uint64_t LaszipRecord::record_size() const {
  uint64_t n = 0;
  for (const LaszipItem& item : items) n += item.size;
  return n;
}

namespace read {

Result<LaszipRecord> laz_vlr(std::span<const uint8_t> payload) {
  std::vector<uint8_t> p(payload.begin(), payload.end());
  // A point-wise file has no chunk table: read it as one chunk that can never
  // be mistaken for the variable-size marker 2^32 - 1.
  if (p.size() >= 16 && kxbase::load_le<uint16_t>(p.data()) == 1) {
    const uint32_t one_chunk = 4294967294u;
    std::memcpy(p.data() + 12, &one_chunk, 4);
  }
  const auto fail = [](const std::string& why) { return kxbase::Err(Error::invalid_data("LASzip record: " + why)); };
  if (p.size() < 34) return fail("the record holds " + std::to_string(p.size()) + " bytes, fewer than 34");
  LaszipRecord r;
  r.compressor = kxbase::load_le<uint16_t>(p.data());
  r.coder = kxbase::load_le<uint16_t>(p.data() + 2);
  r.version_major = p[4];
  r.version_minor = p[5];
  r.version_revision = kxbase::load_le<uint16_t>(p.data() + 6);
  r.options = kxbase::load_le<uint32_t>(p.data() + 8);
  r.chunk_size = kxbase::load_le<uint32_t>(p.data() + 12);
  r.special_evlr_count = kxbase::load_le<int64_t>(p.data() + 16);
  r.special_evlr_offset = kxbase::load_le<int64_t>(p.data() + 24);
  const uint16_t n = kxbase::load_le<uint16_t>(p.data() + 32);
  if (p.size() < 34 + 6 * static_cast<size_t>(n)) return fail("the item list of " + std::to_string(n) + " items is cut short");
  if (r.compressor > 3) return fail("unknown compressor type " + std::to_string(r.compressor));
  for (uint16_t i = 0; i < n; ++i) {
    const uint8_t* q = p.data() + 34 + 6 * static_cast<size_t>(i);
    r.items.push_back(
        {kxbase::load_le<uint16_t>(q), kxbase::load_le<uint16_t>(q + 2), kxbase::load_le<uint16_t>(q + 4)});
  }
  return r;
}

}  // namespace read

}  // namespace gorvex::pointcloud
