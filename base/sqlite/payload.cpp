#include "base/sqlite/payload.h"

#include <algorithm>
#include <unordered_set>

namespace kxbase::sqlite {

uint32_t PageImage::page_count() const {
  if (page_size == 0) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(bytes.size() / page_size, UINT32_MAX));
}

std::optional<std::span<const uint8_t>> PageImage::page(uint32_t n) const {
  if (n == 0 || n > page_count()) return std::nullopt;
  return bytes.subspan(size_t(n - 1) * page_size, page_size);
}

kxbase::Result<Bytes, PayloadError> read_payload(const PageImage& image, std::span<const uint8_t> page, size_t local,
                                                 uint64_t length, bool allow_short) {
  const uint64_t u = image.usable_size;
  const uint64_t x = max_local_table(u);
  if (length <= x) {
    if (local > page.size() || page.size() - local < length) return kxbase::Err(PayloadError{PayloadFault::OutsidePage});
    return Bytes(page.begin() + local, page.begin() + local + length);
  }
  // A payload cannot be longer than the image that holds it; refusing it
  // here keeps a corrupt length from allocating anything.
  if (length > image.bytes.size()) return kxbase::Err(PayloadError{PayloadFault::LongerThanFile});
  const uint64_t l = local_size(length, u, x);
  if (local > page.size() || page.size() - local < l) return kxbase::Err(PayloadError{PayloadFault::OutsidePage});
  if (page.size() - local - l < 4) return kxbase::Err(PayloadError{PayloadFault::NoOverflowLink});
  Bytes out;
  out.reserve(length);
  out.insert(out.end(), page.begin() + local, page.begin() + local + l);
  uint32_t next = be32(page, local + l);
  std::unordered_set<uint32_t> seen;
  while (out.size() < length && next != 0) {
    const auto p = image.page(next);
    if (!p) return kxbase::Err(PayloadError{PayloadFault::ChainOutOfRange, next});
    if (!seen.insert(next).second) return kxbase::Err(PayloadError{PayloadFault::ChainRevisit, next});
    const uint32_t following = be32(*p, 0);
    const size_t take = static_cast<size_t>(std::min<uint64_t>(u - 4, length - out.size()));
    out.insert(out.end(), p->begin() + 4, p->begin() + 4 + take);
    next = following;
  }
  if (out.size() < length && !allow_short) return kxbase::Err(PayloadError{PayloadFault::ChainShort});
  return out;
}

}  // namespace kxbase::sqlite
