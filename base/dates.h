// Date and date-time texts as the Arrow and GeoParquet exchange reads and
// writes them: days since 1970-01-01 and milliseconds since
// 1970-01-01T00:00:00Z in the proleptic Gregorian calendar.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace kxbase::dates {

// "YYYY-MM-DD" of a day count; the year padded to four places, a minus sign
// counted in the width ("-012"), more digits when needed.
std::string format_date(int64_t days);
// Days of 0000-01-01 and 9999-12-31: the range whose texts are the plain
// ten bytes "YYYY-MM-DD".
inline constexpr int64_t kFirstPlainDay = -719528, kLastPlainDay = 2932896;
// format_date's ten bytes of a day from kFirstPlainDay to kLastPlainDay,
// written at `out` (no terminator).
void write_plain_date(int64_t days, char* out);
// The days of month m (1-12) of year y in the proleptic Gregorian calendar.
int64_t days_in_month(int64_t y, int64_t m);
// The day count of the first ten bytes "YYYY-MM-DD" (year: four digits or a
// sign and three; month 1-12, day within the month of the proleptic
// Gregorian calendar); none for anything else. Later bytes are ignored.
std::optional<int32_t> parse_date(std::string_view text);

// parse_date over a column's texts, which mostly stay within a month from
// one row to the next: the "YYYY-MM-" of the last plain date read (eight
// digits) is kept with its month's first day and length, and a text with
// the same eight bytes takes only its day's two digits. Anything else goes
// through parse_date. The days are parse_date's.
class DateReader {
 public:
  std::optional<int32_t> operator()(std::string_view t) {
    if (t.size() == 10 && have_) {
      uint64_t head;
      std::memcpy(&head, t.data(), 8);
      const unsigned d1 = static_cast<unsigned>(static_cast<unsigned char>(t[8])) - '0';
      const unsigned d0 = static_cast<unsigned>(static_cast<unsigned char>(t[9])) - '0';
      if (head == head_ && d1 < 10u && d0 < 10u) {
        const int64_t day = d1 * 10 + d0;
        if (day < 1 || day > length_) return std::nullopt;
        return static_cast<int32_t>(first_ + day - 1);
      }
    }
    return read(t);
  }

 private:
  std::optional<int32_t> read(std::string_view t);
  bool have_ = false;
  uint64_t head_ = 0;
  int64_t first_ = 0, length_ = 0;
};

// "YYYY-MM-DDTHH:MM:SS", ".mmm" when the milliseconds are not 0, "Z" with a zone.
std::string format_datetime(int64_t ms, bool has_zone);
// Milliseconds of a date, or a date, "T" or a blank, "HH:MM:SS" (00:00:00 to
// 23:59:59), an optional fraction (its first three digits: milliseconds)
// and an optional "Z" or "+HH:MM"/"-HHMM" offset, which is applied to give
// UTC; none for anything else, so that writers keep such texts as text rather
// than store another instant.
std::optional<int64_t> parse_datetime(std::string_view text);

// Minutes of the zone offset whose sign ('+' or '-') is at `sign_at` of a
// date-time text: "HH", "HHMM" or "HH:MM" to the end, the sign applied; none
// for anything else.
std::optional<int> zone_offset_minutes(std::string_view text, size_t sign_at);

// "HH:MM:SS" of a time of day counted in 1/per_second seconds (1000,
// 10^6 or 10^9), with the fraction when it is not 0 ("12:00:00.5"); a count
// outside the day keeps every digit (more hours, a leading minus sign).
std::string format_time(int64_t count, int64_t per_second);

// The shapes text fields are typed by, checked byte by byte only (no
// calendar check), so every reader that infers a field's type agrees:
// exactly ten bytes, digits at 0-3, 5-6 and 8-9, '-' at 4 and 7;
bool is_date_text(std::string_view s);
// at least 19 bytes: a date, 'T' or ' ', then hh:mm:ss; anything may follow.
bool is_datetime_text(std::string_view s);

// Days since 1970-01-01 of a civil date (any month and day count on).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d);

}  // namespace kxbase::dates
