#include "base/sqlite/record.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "base/sqlite/format.h"
#include "base/utf8.h"

namespace kxbase::sqlite {

size_t serial_size(uint64_t t) {
  static constexpr size_t kSmall[12] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
  if (t < 12) return kSmall[t];
  return static_cast<size_t>((t - 12) / 2);
}

RecordHeader record_types(std::span<const uint8_t> payload) {
  RecordHeader out;
  const auto h = varint(payload, 0);
  if (!h) return out;
  const uint64_t end = static_cast<uint64_t>(h->value);
  size_t pos = h->len;
  while (pos < end) {
    const auto t = varint(payload, pos);
    if (!t) break;
    out.types.push_back(static_cast<uint64_t>(t->value));
    pos += t->len;
  }
  // The body starts at H as stored, even where H lies beyond the payload.
  out.header_len = static_cast<size_t>(std::min<uint64_t>(end, SIZE_MAX));
  return out;
}

std::string utf16_text(std::span<const uint8_t> b, bool big) {
  std::string out;
  out.reserve(b.size());
  const auto unit = [&](size_t i) -> uint32_t {
    return big ? (uint32_t(b[i]) << 8) | b[i + 1] : (uint32_t(b[i + 1]) << 8) | b[i];
  };
  size_t i = 0;
  for (; i + 1 < b.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    append_utf8(out, u);
  }
  if (i < b.size()) append_utf8(out, 0xFFFD);
  return out;
}

std::pair<Value, size_t> decode_value(std::span<const uint8_t> payload, uint64_t t, size_t offset, bool raw_text,
                                      TextEncoding encoding) {
  const size_t size = serial_size(t);
  switch (t) {
    case 0: case 10: case 11: return {Value(), 0};
    case 8: return {Value(int64_t{0}), 0};
    case 9: return {Value(int64_t{1}), 0};
    default: break;
  }
  if (t <= 7) {
    const size_t present = offset >= payload.size() ? 0 : std::min(size, payload.size() - offset);
    uint64_t v = 0;
    for (size_t i = 0; i < present; ++i) v = (v << 8) | payload[offset + i];
    if (t == 7) return {Value(std::bit_cast<double>(v)), size};
    if (present > 0 && present < 8 && (payload[offset] & 0x80)) v |= ~uint64_t{0} << (8 * present);
    return {Value(static_cast<int64_t>(v)), size};
  }
  const bool inside = offset <= payload.size() && payload.size() - offset >= size;
  if (t % 2 == 0) {
    if (!inside) return {Value(Bytes{}), size};
    return {Value(Bytes(payload.begin() + offset, payload.begin() + offset + size)), size};
  }
  if (!inside) return {Value(std::string()), size};
  const auto bytes = payload.subspan(offset, size);
  if (raw_text) return {Value(std::string(bytes.begin(), bytes.end())), size};
  if (encoding != TextEncoding::Utf8) return {Value(utf16_text(bytes, encoding == TextEncoding::Utf16be)), size};
  return {Value(utf8_text(bytes)), size};
}

std::vector<Value> decode_record(std::span<const uint8_t> payload, bool raw_text, TextEncoding encoding) {
  const RecordHeader h = record_types(payload);
  std::vector<Value> out;
  out.reserve(h.types.size());
  size_t offset = h.header_len;
  for (uint64_t t : h.types) {
    auto [v, size] = decode_value(payload, t, offset, raw_text, encoding);
    out.push_back(std::move(v));
    offset = offset > SIZE_MAX - size ? SIZE_MAX : offset + size;
  }
  return out;
}

Value record_column(std::span<const uint8_t> payload, size_t column, TextEncoding encoding) {
  const auto h = varint(payload, 0);
  if (!h) return Value();
  const uint64_t end = static_cast<uint64_t>(h->value);
  size_t pos = h->len;
  size_t offset = static_cast<size_t>(std::min<uint64_t>(end, SIZE_MAX));
  for (size_t i = 0; pos < end; ++i) {
    const auto t = varint(payload, pos);
    if (!t) break;
    pos += t->len;
    const uint64_t type = static_cast<uint64_t>(t->value);
    if (i == column) return decode_value(payload, type, offset, false, encoding).first;
    const size_t size = serial_size(type);
    offset = offset > SIZE_MAX - size ? SIZE_MAX : offset + size;
  }
  return Value();
}

void RecordEncoder::integer(int64_t x) {
  if (x == 0 || x == 1) {
    types_.push_back(x == 0 ? 8 : 9);
    return;
  }
  int type;
  size_t bytes;
  if (x >= -128 && x <= 127) type = 1, bytes = 1;
  else if (x >= -32768 && x <= 32767) type = 2, bytes = 2;
  else if (odd_ && x >= -8388608 && x <= 8388607) type = 3, bytes = 3;
  else if (x >= INT32_MIN && x <= INT32_MAX) type = 4, bytes = 4;
  else if (odd_ && x >= -(int64_t{1} << 47) && x < (int64_t{1} << 47)) type = 5, bytes = 6;
  else type = 6, bytes = 8;
  types_.push_back(static_cast<uint8_t>(type));
  const uint64_t u = static_cast<uint64_t>(x);
  for (size_t k = bytes; k-- > 0;) body_.push_back(static_cast<uint8_t>(u >> (8 * k)));
}

void RecordEncoder::real(double r) {
  types_.push_back(7);
  const uint64_t u = std::bit_cast<uint64_t>(r);
  for (int k = 7; k >= 0; --k) body_.push_back(static_cast<uint8_t>(u >> (8 * k)));
}

void RecordEncoder::bytes(uint64_t base, const void* data, size_t n) {
  put_varint(types_, base + 2 * uint64_t(n));
  const auto* p = static_cast<const uint8_t*>(data);
  body_.insert(body_.end(), p, p + n);
}

uint8_t* RecordEncoder::blob(size_t n) {
  put_varint(types_, 12 + 2 * uint64_t(n));
  const size_t at = body_.size();
  body_.resize(at + n);
  return body_.data() + at;
}

void RecordEncoder::finish(std::vector<uint8_t>& out) {
  // The header length counts its own varint.
  size_t h = 1 + types_.size();
  while (true) {
    const size_t next = varint_len(h) + types_.size();
    if (next == h) break;
    h = next;
  }
  // Records are appended one after another to one buffer: an exact reserve
  // would move it every time.
  if (out.empty()) out.reserve(h + body_.size());
  put_varint(out, h);
  out.insert(out.end(), types_.begin(), types_.end());
  out.insert(out.end(), body_.begin(), body_.end());
  types_.clear();
  body_.clear();
}

std::vector<uint8_t> encode_record(std::span<const Value> values, IntegerWidths widths) {
  RecordEncoder e(widths);
  for (const Value& v : values) {
    if (v.is_null()) e.null();
    else if (const auto* i = v.if_integer()) e.integer(*i);
    else if (const auto* r = v.if_real()) e.real(*r);
    else if (const auto* t = v.if_text()) e.text(*t);
    else e.blob(*v.if_blob());
  }
  std::vector<uint8_t> out;
  e.finish(out);
  return out;
}

}  // namespace kxbase::sqlite
