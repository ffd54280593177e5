// Cell payloads and their overflow chains, read from a database image held
// in memory and laid out by writers that append pages.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "base/sqlite/format.h"
#include "base/sqlite/value.h"

namespace kxbase::sqlite {

// A database image cut into whole pages (bytes after the last whole page are
// not part of any page).
struct PageImage {
  std::span<const uint8_t> bytes;
  uint32_t page_size = 0;
  uint32_t usable_size = 0;

  uint32_t page_count() const;
  // Page n (1-based); none for 0 or beyond the last whole page.
  std::optional<std::span<const uint8_t>> page(uint32_t n) const;
};

enum class PayloadFault {
  OutsidePage,       // the local part runs past its page
  LongerThanFile,    // a length no chain of this file can hold
  NoOverflowLink,    // the page ends before the first-overflow page number
  ChainOutOfRange,   // a chain link beyond the last page
  ChainRevisit,      // a chain reaching a page a second time
  ChainShort,        // the chain ended before the length was collected
};
struct PayloadError {
  PayloadFault fault;
  uint32_t page = 0;  // the page named by a chain fault
};

// The complete payload of `length` bytes whose local part starts at `local`
// of `page` (a table leaf cell). Bounded by the image: a length beyond the
// file is refused before anything is allocated and no chain page is visited
// twice. With `allow_short` a chain ending early (a 0 link) gives the bytes
// collected so far instead of ChainShort.
kxbase::Result<Bytes, PayloadError> read_payload(const PageImage& image, std::span<const uint8_t> page, size_t local,
                                                 uint64_t length, bool allow_short = false);

// Writes the part of a payload that does not stay in its cell as an overflow
// chain of appended pages: `append()` appends one zeroed page and returns its
// number; `page_bytes(n)` gives page n's bytes (asked afresh each time, since
// appending may move them). Each page starts with the number of the next (0
// for the last) and carries up to U - 4 bytes. Returns the first page's number.
template <class AppendPage, class PageBytes>
uint32_t write_overflow_chain(std::span<const uint8_t> rest, uint32_t usable, AppendPage&& append,
                              PageBytes&& page_bytes) {
  const size_t per_page = usable - 4;
  uint32_t first = 0, previous = 0;
  for (size_t at = 0; at < rest.size();) {
    const uint32_t number = append();
    if (previous) put32(page_bytes(previous), number);
    else first = number;
    const size_t take = std::min(per_page, rest.size() - at);
    std::copy(rest.begin() + at, rest.begin() + at + take, page_bytes(number) + 4);
    at += take;
    previous = number;
  }
  return first;
}

}  // namespace kxbase::sqlite
