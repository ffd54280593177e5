// dBase III table writing: one fixed-width text record per feature, in UTF-8.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "base/number_format.h"
#include "base/text.h"
#include "base/thread_pool.h"
#include "vector_lib/dbase/dbf.h"

namespace kxvector::dbase {

namespace {

using kxvector::FieldType;
using kxvector::FieldValue;

constexpr size_t kMaxFields = 2047;        // the header length must fit in 16 bits
constexpr size_t kMaxRecordLen = 65536;    // so must the record length
constexpr size_t kRecordsPerTask = 4096;

// Longest prefix of `s` of at most `max` bytes that ends on a UTF-8 character boundary.
std::string cut_utf8(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n));
}

// Truncating conversion with saturation; NaN gives 0.
int64_t float_to_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// "1.000000000000000e30": mantissa with `decimals` digits, exponent without
// plus sign or leading zeros.
std::string scientific(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", decimals, v);
  std::string s(buf);
  size_t e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mantissa = s.substr(0, e);
  std::string exp = s.substr(e + 1);
  bool negative = !exp.empty() && exp[0] == '-';
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
  size_t nz = exp.find_first_not_of('0');
  exp = nz == std::string::npos ? "0" : exp.substr(nz);
  return mantissa + "e" + (negative ? "-" : "") + exp;
}

std::string number_with_decimals(double v, size_t width, unsigned decimals) {
  std::string s = kxbase::format_fixed(v, decimals);
  while (s.size() > width && decimals > 0) s = kxbase::format_fixed(v, --decimals);
  if (s.size() > width) {
    int d = static_cast<int>(std::min<size_t>(15, width > 8 ? width - 8 : 0));
    s = scientific(v, d);
  }
  return s;
}

// The field's text for one value, before cutting and padding.
std::string field_text(const FieldValue& v, const DbfField& f, bool& right_align) {
  right_align = false;
  switch (f.type) {
    case 'D': {
      if (v.is_null()) return std::string(f.width, '0');
      std::string digits;
      for (char c : text(v)) {
        if (c >= '0' && c <= '9') digits += c;
        if (digits.size() == 8) break;
      }
      digits.resize(8, '0');
      return digits;
    }
    case 'L':
      if (v.is_null()) return "?";
      if (const bool* b = v.if_boolean()) return *b ? "T" : "F";
      return "F";
    case 'N': {
      if (v.is_null()) return std::string(f.width, '*');
      right_align = true;
      if (f.decimals > 0) {
        double d;
        if (const int64_t* i = v.if_integer()) d = static_cast<double>(*i);
        else if (const double* x = v.if_float()) d = *x;
        else return "";
        return number_with_decimals(d, f.width, f.decimals);
      }
      if (const int64_t* i = v.if_integer()) return std::to_string(*i);
      if (const double* x = v.if_float()) return std::to_string(float_to_i64(*x));
      return "";
    }
    default:
      if (v.is_null()) return "";
      return cut_utf8(text(v), f.width);
  }
}

}  // namespace

void render_field(const FieldValue& v, const DbfField& f, uint8_t* out) {
  bool right = false;
  std::string s = field_text(v, f, right);
  if (s.size() > f.width) s.resize(f.width);
  const size_t pad = f.width - s.size();
  std::memset(out, ' ', f.width);
  std::memcpy(out + (right ? pad : 0), s.data(), s.size());
}

std::string text(const FieldValue& value) {
  switch (value.kind()) {
    case kxvector::FieldValueKind::Integer: return std::to_string(*value.if_integer());
    case kxvector::FieldValueKind::Float: return kxbase::format_shortest(*value.if_float());
    case kxvector::FieldValueKind::Text: return *value.if_text();
    case kxvector::FieldValueKind::Boolean: return *value.if_boolean() ? "true" : "false";
    case kxvector::FieldValueKind::Blob: {
      static constexpr char kHex[] = "0123456789ABCDEF";
      std::string s;
      s.reserve(value.if_blob()->size() * 2);
      for (uint8_t b : *value.if_blob()) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
      }
      return s;
    }
    case kxvector::FieldValueKind::Date: return value.if_date()->text;
    case kxvector::FieldValueKind::DateTime: return value.if_date_time()->text;
    case kxvector::FieldValueKind::Null: return "";
  }
  return "";
}

std::vector<DbfField> dbf_fields(const kxvector::Layer& layer) {
  const auto& defs = layer.schema.fields();
  std::vector<DbfField> out;
  out.reserve(defs.size());
  for (size_t i = 0; i < defs.size(); ++i) {
    const auto& def = defs[i];
    DbfField f;
    // Name: at most 10 bytes, unique without regard to ASCII case.
    auto taken = [&](const std::string& n) {
      return std::any_of(out.begin(), out.end(), [&](const DbfField& o) { return kxbase::ascii_iequals(o.name, n); });
    };
    std::string name = cut_utf8(def.name, 10);
    if (taken(name)) {
      const std::string prefix = cut_utf8(def.name, 8);
      for (int n = 1; n < 100; ++n) {
        name = n < 10 ? prefix + "_" + std::to_string(n) : prefix + std::to_string(n);
        if (!taken(name)) break;
      }
    }
    f.name = std::move(name);

    switch (def.field_type) {
      case FieldType::Integer: {
        size_t longest = 0;
        for (const auto& feat : layer.features) {
          const FieldValue& v = feat.get(i);
          if (const int64_t* x = v.if_integer()) longest = std::max(longest, std::to_string(*x).size());
          else if (const double* d = v.if_float()) longest = std::max(longest, std::to_string(float_to_i64(*d)).size());
        }
        f.type = 'N';
        f.width = static_cast<uint8_t>(longest <= 9 ? 9 : longest <= 18 ? 18 : longest);
        break;
      }
      case FieldType::Float: f.type = 'N', f.width = 24, f.decimals = 15; break;
      case FieldType::Boolean: f.type = 'L', f.width = 1; break;
      case FieldType::Date: f.type = 'D', f.width = 8; break;
      default: {
        size_t longest = 0;
        for (const auto& feat : layer.features) {
          const FieldValue& v = feat.get(i);
          if (!v.is_null()) longest = std::max(longest, text(v).size());
        }
        size_t declared = def.width == 0 ? 80 : static_cast<size_t>(std::min<uint64_t>(def.width, 254));
        f.type = 'C';
        f.width = static_cast<uint8_t>(std::min<size_t>(std::max(longest, declared), 254));
        break;
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

GeoResult<std::vector<uint8_t>> dbf_bytes(const kxvector::Layer& layer, const std::vector<DbfField>& fields,
                                          const DbfStyle& style) {
  size_t record_len = 1;
  for (const auto& f : fields) record_len += f.width;
  if (fields.size() >= kMaxFields || record_len >= kMaxRecordLen)
    return kxbase::Err(GeoError::file_too_large("too many fields for a shapefile"));
  const size_t records = layer.features.size();
  if (records > std::numeric_limits<uint32_t>::max())
    return kxbase::Err(GeoError::file_too_large("too many records for a shapefile"));
  const size_t header_len = 32 * fields.size() + 33;

  std::vector<uint8_t> out(header_len + records * record_len + 1, 0);
  uint8_t* h = out.data();
  h[0] = 3;
  h[1] = style.last_update[0], h[2] = style.last_update[1], h[3] = style.last_update[2];
  for (int k = 0; k < 4; ++k) h[4 + k] = static_cast<uint8_t>(records >> (8 * k));
  h[8] = static_cast<uint8_t>(header_len), h[9] = static_cast<uint8_t>(header_len >> 8);
  h[10] = static_cast<uint8_t>(record_len), h[11] = static_cast<uint8_t>(record_len >> 8);
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* d = h + 32 + 32 * i;
    std::memcpy(d, fields[i].name.data(), std::min<size_t>(fields[i].name.size(), 11));
    d[11] = static_cast<uint8_t>(fields[i].type);
    d[16] = fields[i].width;
    d[17] = fields[i].decimals;
  }
  h[header_len - 1] = 0x0D;

  std::vector<size_t> offsets(fields.size());
  for (size_t i = 0, o = 1; i < fields.size(); o += fields[i].width, ++i) offsets[i] = o;
  const size_t tasks = (records + kRecordsPerTask - 1) / kRecordsPerTask;
  kxbase::global_pool().parallel_for(tasks, [&](size_t task) {
    const size_t end = std::min(records, (task + 1) * kRecordsPerTask);
    for (size_t r = task * kRecordsPerTask; r < end; ++r) {
      uint8_t* rec = out.data() + header_len + r * record_len;
      rec[0] = ' ';
      const auto& feat = layer.features[r];
      for (size_t i = 0; i < fields.size(); ++i) style.render(feat.get(i), fields[i], rec + offsets[i]);
    }
  });
  out.back() = 0x1A;
  return out;
}

}  // namespace kxvector::dbase
