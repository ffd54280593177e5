#include "geotiff_lib/writer/tiff_tag.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kxgeotiff {

namespace {

static_assert(std::endian::native == std::endian::little, "tag values are encoded in host order");

template <class T>
void put(std::vector<uint8_t>& out, T v) {
  uint8_t b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  out.insert(out.end(), b, b + sizeof v);
}

template <class T>
TiffTag make(uint16_t code, uint16_t type, std::span<const T> values) {
  TiffTag t{code, type, values.size(), {}, 0};
  t.value.resize(values.size_bytes());
  if (!values.empty()) std::memcpy(t.value.data(), values.data(), values.size_bytes());
  return t;
}

uint64_t inline_limit(bool bigtiff) { return bigtiff ? 8 : 4; }

}  // namespace

void push_shorts(std::vector<TiffTag>& tags, uint16_t code, std::span<const uint16_t> values) {
  tags.push_back(make(code, kShort, values));
}

void push_longs(std::vector<TiffTag>& tags, uint16_t code, std::span<const uint32_t> values) {
  tags.push_back(make(code, kLong, values));
}

void push_offsets(std::vector<TiffTag>& tags, uint16_t code, std::span<const uint64_t> values, bool bigtiff) {
  if (bigtiff) {
    tags.push_back(make(code, kLong8, values));
    return;
  }
  TiffTag t{code, kLong, values.size(), {}, 0};
  t.value.reserve(values.size() * 4);
  for (uint64_t v : values) put(t.value, static_cast<uint32_t>(v));
  tags.push_back(std::move(t));
}

void push_doubles(std::vector<TiffTag>& tags, uint16_t code, std::span<const double> values) {
  tags.push_back(make(code, kDouble, values));
}

void push_ascii(std::vector<TiffTag>& tags, uint16_t code, std::string_view text) {
  TiffTag t{code, kAscii, text.size() + 1, std::vector<uint8_t>(text.begin(), text.end()), 0};
  t.value.push_back(0);
  tags.push_back(std::move(t));
}

void push_rational(std::vector<TiffTag>& tags, uint16_t code) {
  const uint32_t v[2] = {72, 1};
  TiffTag t = make(code, kRational, std::span<const uint32_t>(v, 2));
  t.count = 1;
  tags.push_back(std::move(t));
}

void sort_tags(std::vector<TiffTag>& tags) {
  std::stable_sort(tags.begin(), tags.end(), [](const TiffTag& a, const TiffTag& b) { return a.code < b.code; });
}

uint64_t ifd_entries_size(size_t tags, bool bigtiff) {
  return bigtiff ? 8 + 20 * uint64_t{tags} + 8 : 2 + 12 * uint64_t{tags} + 4;
}

uint64_t ifd_size(std::span<const TiffTag> tags, bool bigtiff) {
  uint64_t n = ifd_entries_size(tags.size(), bigtiff);
  for (const TiffTag& t : tags)
    if (t.value.size() > inline_limit(bigtiff)) n += t.value.size() + (t.value.size() & 1);
  return n;
}

void assemble_ifd(std::vector<uint8_t>& out, std::vector<TiffTag>& tags, uint64_t at, uint64_t next_ifd,
                  bool bigtiff) {
  const uint64_t limit = inline_limit(bigtiff);
  uint64_t value_pos = at + ifd_entries_size(tags.size(), bigtiff);
  out.reserve(out.size() + ifd_size(tags, bigtiff));
  if (bigtiff) put<uint64_t>(out, tags.size());
  else put<uint16_t>(out, static_cast<uint16_t>(tags.size()));
  for (TiffTag& t : tags) {
    put<uint16_t>(out, t.code);
    put<uint16_t>(out, t.field_type);
    if (bigtiff) put<uint64_t>(out, t.count);
    else put<uint32_t>(out, static_cast<uint32_t>(t.count));
    if (t.value.size() <= limit) {
      t.offset = 0;
      out.insert(out.end(), t.value.begin(), t.value.end());
      out.insert(out.end(), limit - t.value.size(), 0);
    } else {
      t.offset = value_pos;
      if (bigtiff) put<uint64_t>(out, value_pos);
      else put<uint32_t>(out, static_cast<uint32_t>(value_pos));
      value_pos += t.value.size() + (t.value.size() & 1);
    }
  }
  if (bigtiff) put<uint64_t>(out, next_ifd);
  else put<uint32_t>(out, static_cast<uint32_t>(next_ifd));
  for (const TiffTag& t : tags) {
    if (t.value.size() <= limit) continue;
    out.insert(out.end(), t.value.begin(), t.value.end());
    if (t.value.size() & 1) out.push_back(0);
  }
}

void append_header(std::vector<uint8_t>& out, uint64_t first_ifd, bool bigtiff) {
  out.push_back('I');
  out.push_back('I');
  if (bigtiff) {
    put<uint16_t>(out, 43);
    put<uint16_t>(out, 8);
    put<uint16_t>(out, 0);
    put<uint64_t>(out, first_ifd);
  } else {
    put<uint16_t>(out, 42);
    put<uint32_t>(out, static_cast<uint32_t>(first_ifd));
  }
}

}  // namespace kxgeotiff
