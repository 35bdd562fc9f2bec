// A token's genTime as local time text. The fields are read at fixed positions and checked
// against the range a calendar time of the platform's file-time form can take (years 1601 to
// 30827); the offset added is the one in force now, not the one at the stamp's date.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>

#include "tsa/ts_client.h"

namespace quor::tsa {

namespace {

constexpr int kMinYear = 1601;
constexpr int kMaxYear = 30827;
constexpr std::int64_t kSecondsPerDay = 86400;

struct CalendarTime {
  std::int64_t year = 0;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The decimal number of up to `width` characters from `first`, stopping at the first
// non-digit or the end of the text: a field that is missing reads as 0.
int Field(const std::string& text, std::size_t first, std::size_t width) {
  int value = 0;
  for (std::size_t i = first; i < first + width && i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool IsLeap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

bool Valid(const CalendarTime& t) {
  return t.year >= kMinYear && t.year <= kMaxYear && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 &&
         t.second >= 0 && t.second <= 59;
}

// Days from 1970-01-01 in the proleptic Gregorian calendar, and back (H. Hinnant's
// algorithms), so that no library call with a static result or a limited year is involved.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CalendarTime CivilFromSeconds(std::int64_t seconds) {
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t rest = seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  CalendarTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = yoe + era * 400 + (t.month <= 2);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

// Seconds east of UTC of the local zone as it is now, daylight saving included.
std::optional<long> CurrentUtcOffset() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return std::nullopt;
  return local.tm_gmtoff;
}

}  // namespace

std::optional<std::int64_t> TsTimeUtcSeconds(const std::string& genTime) {
  CalendarTime utc;
  utc.year = Field(genTime, 0, 4);
  utc.month = Field(genTime, 4, 2);
  utc.day = Field(genTime, 6, 2);
  utc.hour = Field(genTime, 8, 2);
  utc.minute = Field(genTime, 10, 2);
  utc.second = Field(genTime, 12, 2);
  if (!Valid(utc)) return std::nullopt;
  return DaysFromCivil(utc.year, utc.month, utc.day) * kSecondsPerDay + utc.hour * 3600 + utc.minute * 60 + utc.second;
}

std::optional<std::string> TsTimeAsLocalText(const std::string& genTime) {
  const auto seconds = TsTimeUtcSeconds(genTime);
  if (!seconds) return std::nullopt;
  const auto offset = CurrentUtcOffset();
  if (!offset) return std::nullopt;
  const CalendarTime local = CivilFromSeconds(*seconds + *offset);
  // A local time before the first file time does not convert; the last one a calendar time
  // can hold lies beyond any UTC year this accepts plus a day.
  if (local.year < kMinYear) return std::nullopt;

  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(local.year), local.month,
                local.day, local.hour, local.minute, local.second);
  return std::string(text);
}

std::string FormatTsTime(const std::string& genTime) { return TsTimeAsLocalText(genTime).value_or(genTime); }

}  // namespace quor::tsa
