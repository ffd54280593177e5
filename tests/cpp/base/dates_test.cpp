#include "base/dates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace kxbase::dates;

TEST(Dates, ParseAndFormatDates) {
  EXPECT_EQ(format_date(0), "1970-01-01");
  EXPECT_EQ(format_date(-1), "1969-12-31");
  // Year 0 is a leap year of the proleptic calendar: 0000-01-01 is 719528
  // days before 1970-01-01.
  EXPECT_EQ(format_date(-719528), "0000-01-01");
  EXPECT_EQ(format_date(-719529), "-001-12-31");
  EXPECT_EQ(format_date(days_from_civil(12345, 6, 7)), "12345-06-07");
  // Every day of 1600-2400 and a sample of years 0 to 10000 read back, on
  // both sides of the four-digit years.
  for (int64_t d = days_from_civil(1600, 1, 1); d <= days_from_civil(2400, 12, 31); ++d)
    ASSERT_EQ(parse_date(format_date(d)), d) << d;
  for (int64_t d = days_from_civil(0, 1, 1); d < days_from_civil(10000, 1, 1); d += 97)
    ASSERT_EQ(parse_date(format_date(d)), d) << d;
  EXPECT_EQ(format_date(days_from_civil(9999, 12, 31)), "9999-12-31");
  EXPECT_EQ(format_date(days_from_civil(10000, 1, 1)), "10000-01-01");
  const std::vector<std::pair<std::string, std::optional<int32_t>>> cases = {
      {"2024-02-29", 19782},
      // Days past the month's end are no dates (they must not roll over).
      {"2023-02-30", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"2000-02-29", static_cast<int32_t>(days_from_civil(2000, 2, 29))},
      {"1900-02-29", std::nullopt},
      {"2023-04-31", std::nullopt},
      {"2023-13-01", std::nullopt},
      {"2023-00-10", std::nullopt},
      {"2023-01-32", std::nullopt},
      {"2023-01-05T10:00", static_cast<int32_t>(days_from_civil(2023, 1, 5))},
      {"+123-01-01", static_cast<int32_t>(days_from_civil(123, 1, 1))},
      {"2023/01/05", std::nullopt},
      {"2023-01-0", std::nullopt},
      {"2023-01-05\xC3\xA9", static_cast<int32_t>(days_from_civil(2023, 1, 5))},
      {"2023-01-0\xC3\xA9", std::nullopt},
  };
  for (const auto& [text, days] : cases) EXPECT_EQ(parse_date(text), days) << text;
}

// The plain ten bytes of every day from 0000-01-01 to 9999-12-31 against
// the standard library's civil calendar, and the days just outside, which
// take the longer forms.
TEST(Dates, PlainDatesAreTheCivilCalendarsEveryDay) {
  using namespace std::chrono;
  char text[10];
  char want[16];
  for (int64_t d = kFirstPlainDay; d <= kLastPlainDay; ++d) {
    const year_month_day ymd{sys_days{days{d}}};
    std::snprintf(want, sizeof want, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    write_plain_date(d, text);
    ASSERT_EQ(std::string(text, 10), want) << d;
  }
  EXPECT_EQ(format_date(kFirstPlainDay - 1), "-001-12-31");
  EXPECT_EQ(format_date(kLastPlainDay + 1), "10000-01-01");
}

// DateReader keeps the last month read between texts: whatever came
// before, each text must read as parse_date reads it. A sequence that moves
// between months, meets bad days of a kept month, texts of the kept month
// with odd bytes, other lengths and leap days, then every day of eight
// years in order, and the same days shuffled.
TEST(Dates, DateReaderReadsEveryTextAsParseDate) {
  std::vector<std::string> texts = {
      "2023-02-10", "2023-02-28", "2023-02-29", "2023-02-00", "2023-02-1x", "2023-02- 1", "2023-02-31",
      "2024-02-29", "2024-02-30", "2023-02-05", "2023-02-05T10:00", "2023-02-0", "+123-01-01", "-012-03-04",
      "0000-01-01", "9999-12-31", "2023-13-01", "2023-13-02", "2023-00-10", "2023-02-1\xC3\xA9", "2023/02/10",
      "2023-02-10", "1900-02-29", "2000-02-29", "2023-04-31", "2023-04-30", "",
  };
  for (int64_t d = days_from_civil(2019, 1, 1); d <= days_from_civil(2026, 12, 31); ++d)
    texts.push_back(format_date(d));
  std::vector<std::string> shuffled(texts.begin() + 27, texts.end());
  for (size_t k = 0; k < shuffled.size(); ++k) std::swap(shuffled[k], shuffled[(k * 7919) % shuffled.size()]);
  texts.insert(texts.end(), shuffled.begin(), shuffled.end());
  DateReader reader;
  for (const std::string& t : texts) ASSERT_EQ(reader(t), parse_date(t)) << t;
}

TEST(Dates, FormatTimesOfDayInEveryUnit) {
  const std::vector<std::tuple<int64_t, int64_t, std::string>> cases = {
      {0, 1, "00:00:00"},
      {86399, 1, "23:59:59"},
      {3723004, 1000, "01:02:03.004"},
      {3723500, 1000, "01:02:03.5"},
      {3723000004, 1'000'000, "01:02:03.000004"},
      {86399999999999, 1'000'000'000, "23:59:59.999999999"},
      // Outside the day every digit is kept.
      {90000, 1, "25:00:00"},
      {-1500, 1000, "-00:00:01.5"},
      {INT64_MIN, 1'000'000'000, "-2562047:47:16.854775808"},
  };
  for (const auto& [count, per_second, want] : cases) EXPECT_EQ(format_time(count, per_second), want) << count;
}

TEST(Dates, ParseAndFormatDateTimes) {
  const int64_t day = days_from_civil(2023, 1, 5) * 86'400'000;
  const int64_t t = day + (10 * 3600 + 20 * 60 + 30) * 1000;
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"2023-01-05", day},
      {"2023-01-05 10:20:30", t},
      {"2023-01-05T10:20:30Z", t},
      {"2023-01-05T10:20:30.5", t + 500},
      {"2023-01-05T10:20:30.123000", t + 123},
      // Finer digits are dropped, as other readers of such texts do.
      {"2023-01-05T10:20:30.123456", t + 123},
      {"2023-01-05T10:20:30.", std::nullopt},
      // Fields past their range would give another instant.
      {"2024-05-01T25:00:00Z", std::nullopt},
      {"2023-01-05T25:61:61", std::nullopt},
      {"2023-01-05T24:00:00", std::nullopt},
      {"2023-01-05T23:59:60", std::nullopt},
      {"2023-02-30T10:20:30", std::nullopt},
      {"2023-01-05T10:20:30+24:00", std::nullopt},
      {"2023-01-05T10:20:30+01:00junk", std::nullopt},
      {"2023-01-05T10:20:30+01:00", t - 3'600'000},
      {"2023-01-05T10:20:30+0100", t - 3'600'000},
      {"2023-01-05T10:20:30-05:30", t + 19'800'000},
      {"2023-01-05T10:20:30+01", std::nullopt},
      {"2023-01-05T10:20:30z", std::nullopt},
      {"2023-01-05X10:20:30", std::nullopt},
      {"2023-01-05T10:20", std::nullopt},
  };
  for (const auto& [text, ms] : cases) EXPECT_EQ(parse_datetime(text), ms) << text;
  // The plain 19-byte form is read by its own path: it gives the instant of
  // the same text with a fraction (the general path), and refuses the same.
  const std::vector<std::pair<std::string, bool>> plain = {
      {"2023-01-05T10:20:30", true},  {"2023-01-05 10:20:30", true},  {"0000-01-01T00:00:00", true},
      {"1600-02-29T12:00:00", true},  {"1899-12-31T23:59:59", true},  {"1969-12-31T23:59:59", true},
      {"2000-02-29T00:00:00", true},  {"9999-12-31T23:59:59", true},  {"1900-02-29T00:00:00", false},
      {"2023-02-29T00:00:00", false}, {"2023-04-31T00:00:00", false}, {"2023-00-10T00:00:00", false},
      {"2023-13-10T00:00:00", false}, {"2023-01-00T00:00:00", false}, {"2023-01-05T24:00:00", false},
      {"2023-01-05T23:60:00", false}, {"2023-01-05T23:59:60", false}, {"2023-+1-05T10:20:30", true},
      {"2023-01-05T+1:20:30", true},  {"2023-01-05t10:20:30", false}, {"2023-01-05T10-20:30", false},
      {"2023-01-05T1a:20:30", false},
  };
  for (const auto& [text, valid] : plain) {
    EXPECT_EQ(parse_datetime(text).has_value(), valid) << text;
    EXPECT_EQ(parse_datetime(text), parse_datetime(text + ".000")) << text;
  }
  EXPECT_EQ(format_datetime(0, false), "1970-01-01T00:00:00");
  EXPECT_EQ(format_datetime(1500, true), "1970-01-01T00:00:01.500Z");
  EXPECT_EQ(format_datetime(-1, false), "1969-12-31T23:59:59.999");
}

}  // namespace
