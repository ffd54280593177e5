// Civil calendar arithmetic after Howard Hinnant, "chrono-Compatible Low-Level
// Date Algorithms" (days_from_civil / civil_from_days), valid for every
// 64-bit day count used here.
#include "base/dates.h"

#include <cstdio>
#include <cstring>

namespace kxbase::dates {

namespace {

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A field of `n` bytes: n digits, or a sign and n - 1 digits.
std::optional<int64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
    if (s.size() < 2) return std::nullopt;
  }
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return negative ? -v : v;
}

// Whether byte position `i` of `s` starts a UTF-8 character (or is the end).
bool boundary(std::string_view s, size_t i) {
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// days_from_civil, visible to the parsers here for inlining (the exported
// function may be interposed, so calls to it stay calls).
int64_t civil_days(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

int64_t days_from_civil(int64_t y, int64_t m, int64_t d) { return civil_days(y, m, d); }

int64_t days_in_month(int64_t y, int64_t m) {
  static constexpr int8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

void write_plain_date(int64_t days, char* out) {
  // Non-negative from 0000-03-01 on, so the era of a day in range is
  // 0 to 24 and every step is an unsigned one the compiler multiplies out.
  const uint64_t z = static_cast<uint64_t>(days + 719468 + 146097);
  const uint64_t era = z / 146097;
  const uint64_t doe = z - era * 146097;
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint64_t mp = (5 * doy + 2) / 153;
  const uint64_t d = doy - (153 * mp + 2) / 5 + 1;
  const uint64_t m = mp < 10 ? mp + 3 : mp - 9;
  const uint64_t y = yoe + era * 400 + (m <= 2) - 400;
  out[0] = static_cast<char>('0' + y / 1000);
  out[1] = static_cast<char>('0' + y / 100 % 10);
  out[2] = static_cast<char>('0' + y / 10 % 10);
  out[3] = static_cast<char>('0' + y % 10);
  out[4] = '-';
  out[5] = static_cast<char>('0' + m / 10);
  out[6] = static_cast<char>('0' + m % 10);
  out[7] = '-';
  out[8] = static_cast<char>('0' + d / 10);
  out[9] = static_cast<char>('0' + d % 10);
}

std::string format_date(int64_t days) {
  // Readers format a date per row: years 0 to 9999 into a fixed buffer.
  if (days >= kFirstPlainDay && days <= kLastPlainDay) {
    char b[10];
    write_plain_date(days, b);
    return std::string(b, 10);
  }
  // civil_from_days, in 128-bit steps where a 64-bit count would overflow.
  const __int128 z = static_cast<__int128>(days) + 719468;
  const __int128 era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = static_cast<int64_t>(z - era * 146097);
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  __int128 y = static_cast<__int128>(yoe) + era * 400 + (m <= 2);
  std::string year;
  const bool negative = y < 0;
  __int128 u = negative ? -y : y;
  do {
    year.insert(year.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  } while (u != 0);
  while (year.size() + (negative ? 1 : 0) < 4) year.insert(year.begin(), '0');
  if (negative) year.insert(year.begin(), '-');
  // Readers format a date per row: no printf here.
  const auto two = [&](int64_t v) {
    year += static_cast<char>('0' + v / 10);
    year += static_cast<char>('0' + v % 10);
  };
  year += '-';
  two(m);
  year += '-';
  two(d);
  return year;
}

std::optional<int32_t> parse_date(std::string_view t) {
  if (t.size() < 10 || t[4] != '-' || t[7] != '-' || !boundary(t, 10)) return std::nullopt;
  // Columns of dates are parsed a value at a time: eight digits, the usual
  // form, are read straight (the fields below give the same numbers).
  std::optional<int64_t> y, m, d;
  const auto digit = [&](size_t i) { return static_cast<unsigned>(t[i] - '0') < 10u; };
  if (digit(0) && digit(1) && digit(2) && digit(3) && digit(5) && digit(6) && digit(8) && digit(9)) {
    const auto at = [&](size_t i) { return static_cast<int64_t>(t[i] - '0'); };
    y = at(0) * 1000 + at(1) * 100 + at(2) * 10 + at(3);
    m = at(5) * 10 + at(6);
    d = at(8) * 10 + at(9);
  } else {
    y = number(t.substr(0, 4));
    m = number(t.substr(5, 2));
    d = number(t.substr(8, 2));
  }
  // A day past its month's end is no date: counting it on into the next
  // month would store another day than the text names.
  if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > days_in_month(*y, *m)) return std::nullopt;
  const int64_t days = civil_days(*y, *m, *d);
  if (days < INT32_MIN || days > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(days);
}

std::optional<int32_t> DateReader::read(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return parse_date(t);
  static constexpr int kAt[8] = {0, 1, 2, 3, 5, 6, 8, 9};
  unsigned d[8];
  unsigned bad = 0;
  for (int k = 0; k < 8; ++k) {
    d[k] = static_cast<unsigned>(static_cast<unsigned char>(t[kAt[k]])) - '0';
    bad |= d[k] >= 10u;
  }
  if (bad) return parse_date(t);
  const int64_t y = d[0] * 1000 + d[1] * 100 + d[2] * 10 + d[3];
  const int64_t m = d[4] * 10 + d[5], day = d[6] * 10 + d[7];
  if (m < 1 || m > 12) return std::nullopt;
  // The month is kept for the texts after this one, whatever its day.
  std::memcpy(&head_, t.data(), 8);
  have_ = true;
  first_ = days_from_civil(y, m, 1);
  length_ = days_in_month(y, m);
  if (day < 1 || day > length_) return std::nullopt;
  return static_cast<int32_t>(first_ + day - 1);
}

std::string format_datetime(int64_t ms, bool has_zone) {
  const int64_t day = floor_div(ms, 86'400'000);
  const int64_t rem = ms - day * 86'400'000;
  const int64_t s = rem / 1000, milli = rem % 1000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                static_cast<int>(s % 60));
  std::string out = format_date(day) + buf;
  if (milli != 0) {
    std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(milli));
    out += buf;
  }
  if (has_zone) out += 'Z';
  return out;
}

std::optional<int64_t> parse_datetime(std::string_view t) {
  // Columns of date-times are parsed a value at a time: "YYYY-MM-DDTHH:MM:SS"
  // (or a blank for the T) with every digit in place, the usual form, is read
  // straight; the general path below gives the same instant, and refuses
  // the same out-of-range fields, which are left to it.
  if (t.size() == 19 && t[4] == '-' && t[7] == '-' && (t[10] == 'T' || t[10] == ' ') && t[13] == ':' &&
      t[16] == ':') {
    const auto at = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(t[i])) - '0'; };
    const uint32_t d0 = at(0), d1 = at(1), d2 = at(2), d3 = at(3), d5 = at(5), d6 = at(6), d8 = at(8), d9 = at(9);
    const uint32_t d11 = at(11), d12 = at(12), d14 = at(14), d15 = at(15), d17 = at(17), d18 = at(18);
    // One test for all fourteen (a byte below '0' wraps past 9 too).
    const bool digits = ((d0 > 9) | (d1 > 9) | (d2 > 9) | (d3 > 9) | (d5 > 9) | (d6 > 9) | (d8 > 9) | (d9 > 9) |
                         (d11 > 9) | (d12 > 9) | (d14 > 9) | (d15 > 9) | (d17 > 9) | (d18 > 9)) == 0;
    if (digits) {
      const int64_t y = d0 * 1000 + d1 * 100 + d2 * 10 + d3, m = d5 * 10 + d6, day = d8 * 10 + d9;
      const int64_t h = d11 * 10 + d12, mi = d14 * 10 + d15, sec = d17 * 10 + d18;
      if (m >= 1 && m <= 12 && day >= 1 && day <= days_in_month(y, m) && h <= 23 && mi <= 59 && sec <= 59)
        return (civil_days(y, m, day) * 86'400 + h * 3'600 + mi * 60 + sec) * 1'000;
    }
  }
  const auto days = parse_date(t);
  if (!days) return std::nullopt;
  if (t.size() == 10) return int64_t{*days} * 86'400'000;
  if (t[10] != ' ' && t[10] != 'T') return std::nullopt;
  std::string_view r = t.substr(11);
  if (r.size() < 8) return std::nullopt;
  const auto h = number(r.substr(0, 2));
  const auto mi = number(r.substr(3, 2));
  const auto s = number(r.substr(6, 2));
  if (!h || !mi || !s || !boundary(r, 2) || !boundary(r, 3) || !boundary(r, 5) || !boundary(r, 6))
    return std::nullopt;
  // Hours, minutes and seconds past their range (25:00, a leap second 60)
  // would roll over into another instant than the text names.
  if (r[2] != ':' || r[5] != ':' || *h < 0 || *h > 23 || *mi < 0 || *mi > 59 || *s < 0 || *s > 59)
    return std::nullopt;
  r = r.substr(8);
  int64_t milli = 0;
  if (!r.empty() && r[0] == '.') {
    size_t n = 1;
    while (n < r.size() && is_digit(r[n])) ++n;
    const std::string_view digits = r.substr(1, n - 1);
    if (digits.empty()) return std::nullopt;
    for (size_t k = 0; k < 3; ++k) milli = milli * 10 + (k < digits.size() ? digits[k] - '0' : 0);
    // Finer digits than milliseconds are dropped, as the other readers of
    // such texts do: the instant stays the same to the millisecond.
    r = r.substr(n);
  }
  int64_t offset_minutes = 0;
  if (r.empty() || r == "Z") {
  } else if (r.size() >= 5 && (r[0] == '+' || r[0] == '-')) {
    // "+HH:MM" or "+HHMM", nothing after.
    const std::string_view z = r.substr(1);
    std::string_view hh = z.substr(0, 2), mm;
    if (z.size() == 5 && z[2] == ':') mm = z.substr(3, 2);
    else if (z.size() == 4) mm = z.substr(2, 2);
    else return std::nullopt;
    const auto oh = number(hh);
    const auto om = number(mm);
    if (!oh || !om || *oh < 0 || *oh > 23 || *om < 0 || *om > 59 || !is_digit(hh[0]) || !is_digit(mm[0]))
      return std::nullopt;
    offset_minutes = (*oh * 60 + *om) * (r[0] == '+' ? 1 : -1);
  } else {
    return std::nullopt;
  }
  const int64_t seconds = int64_t{*days} * 86'400 + *h * 3'600 + *mi * 60 + *s - offset_minutes * 60;
  return seconds * 1'000 + milli;
}

std::string format_time(int64_t count, int64_t per_second) {
  const bool negative = count < 0;
  // The magnitude, unsigned so that the lowest count has one too.
  const uint64_t mag = negative ? uint64_t(0) - uint64_t(count) : uint64_t(count);
  const uint64_t per = uint64_t(per_second > 0 ? per_second : 1);
  const uint64_t secs = mag / per, frac = mag % per;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%02llu:%02llu:%02llu", negative ? "-" : "", static_cast<unsigned long long>(secs / 3600),
                static_cast<unsigned long long>(secs / 60 % 60), static_cast<unsigned long long>(secs % 60));
  std::string s(buf);
  if (frac) {
    int digits = 0;
    for (uint64_t p = per; p > 1; p /= 10) ++digits;
    std::snprintf(buf, sizeof buf, ".%0*llu", digits, static_cast<unsigned long long>(frac));
    s += buf;
    while (s.back() == '0') s.pop_back();
  }
  return s;
}

bool is_date_text(std::string_view s) {
  if (s.size() != 10) return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!is_digit(s[i])) return false;
  return s[4] == '-' && s[7] == '-';
}

bool is_datetime_text(std::string_view s) {
  if (s.size() < 19 || !is_date_text(s.substr(0, 10))) return false;
  if (s[10] != 'T' && s[10] != ' ') return false;
  if (s[13] != ':' || s[16] != ':') return false;
  for (size_t i : {11, 12, 14, 15, 17, 18})
    if (!is_digit(s[i])) return false;
  return true;
}

std::optional<int> zone_offset_minutes(std::string_view t, size_t at) {
  if (at >= t.size() || (t[at] != '+' && t[at] != '-')) return std::nullopt;
  int digits[4] = {0, 0, 0, 0};
  size_t n = 0;
  for (size_t i = at + 1; i < t.size(); ++i) {
    if (t[i] == ':') continue;
    if (t[i] < '0' || t[i] > '9' || n == 4) return std::nullopt;
    digits[n++] = t[i] - '0';
  }
  if (n != 2 && n != 4) return std::nullopt;
  const int minutes = (digits[0] * 10 + digits[1]) * 60 + digits[2] * 10 + digits[3];
  return t[at] == '-' ? -minutes : minutes;
}

}  // namespace kxbase::dates
