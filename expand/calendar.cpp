/*
 * Converts between millisecond instants and wall-clock date fields in one zone, and back again. A
 * named zone is read through an ICU Gregorian calendar built once in the constructor and kept in
 * cal_. An empty name leaves cal_ null, and Fields and At then use localtime_r and mktime with the
 * process's TZ. If the ICU calendar cannot be set up, cal_ also stays null and the same C library
 * path is taken. Each method reuses cal_'s state, so calls on one object run one at a time.
 */
#include "expand/calendar.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <ctime>
#include <string>

namespace expand {
namespace {

// Instants are milliseconds in 64 bits; stay well inside that.
constexpr double kMaxMillis = 9e18;

}  // namespace

ZoneCalendar::ZoneCalendar(std::string_view zone) {
  if (zone.empty()) {
    // localtime_r reads TZ only once; mktime every time. Read it here too so
    // both sides of a conversion agree.
    tzset();
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::TimeZone* tz = icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
      icu::StringPiece(zone.data(), static_cast<int32_t>(zone.size()))));
  // The calendar takes ownership of tz.
  auto cal = std::make_unique<icu::GregorianCalendar>(tz, icu::Locale::getRoot(), status);
  // Proleptic Gregorian throughout, like the C library: no Julian dates
  // before 1582.
  cal->setGregorianChange(-DBL_MAX, status);
  if (U_SUCCESS(status)) cal_ = std::move(cal);
}

CivilTime ZoneCalendar::Fields(Instant t) {
  using namespace std::chrono;
  CivilTime c;
  if (cal_) {
    UErrorCode status = U_ZERO_ERROR;
    cal_->setTime(static_cast<UDate>(t.time_since_epoch().count()), status);
    // ICU counts months from 0 and Sunday as 1, hence the +1 and -1; the extended year is
    // astronomical, matching CivilTime.
    c.year = cal_->get(UCAL_EXTENDED_YEAR, status);
    c.month = cal_->get(UCAL_MONTH, status) + 1;
    c.day = cal_->get(UCAL_DATE, status);
    c.hour = cal_->get(UCAL_HOUR_OF_DAY, status);
    c.minute = cal_->get(UCAL_MINUTE, status);
    c.second = cal_->get(UCAL_SECOND, status);
    c.millisecond = cal_->get(UCAL_MILLISECOND, status);
    c.weekday = cal_->get(UCAL_DAY_OF_WEEK, status) - 1;
    // Any ICU failure yields the default CivilTime, 1 January 1970, a Thursday.
    if (U_FAILURE(status)) return CivilTime{};
    return c;
  }
  // Flooring rather than truncating keeps milliseconds in 0 to 999 before the epoch: -1 ms reads
  // as second -1 with millisecond 999.
  auto secs = floor<seconds>(t);
  std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  // Cannot fail for any instant a millisecond count holds (the year fits an int).
  if (localtime_r(&tt, &tm) == nullptr) return CivilTime{};
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  c.millisecond = static_cast<int>((t - secs).count());
  c.weekday = tm.tm_wday;
  return c;
}

std::optional<Instant> ZoneCalendar::At(const CivilTime& c) {
  using namespace std::chrono;
  if (cal_) {
    UErrorCode status = U_ZERO_ERROR;
    // Clearing first stops fields left by an earlier Fields call from taking part in the result.
    cal_->clear();
    cal_->set(UCAL_EXTENDED_YEAR, c.year);
    cal_->set(UCAL_MONTH, c.month - 1);
    cal_->set(UCAL_DATE, c.day);
    cal_->set(UCAL_HOUR_OF_DAY, c.hour);
    cal_->set(UCAL_MINUTE, c.minute);
    cal_->set(UCAL_SECOND, c.second);
    cal_->set(UCAL_MILLISECOND, c.millisecond);
    UDate ms = cal_->getTime(status);
    // Written as !(abs < max) so that a NaN result is refused too.
    if (U_FAILURE(status) || !(std::abs(ms) < kMaxMillis)) return std::nullopt;
    return Instant(milliseconds(static_cast<int64_t>(ms)));
  }
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  // -1 lets mktime decide whether daylight time is in force.
  tm.tm_isdst = -1;
  errno = 0;
  std::time_t tt = std::mktime(&tm);
  // -1 is also a real result, one second before the epoch, so only errno tells overflow apart.
  if (tt == -1 && errno == EOVERFLOW) return std::nullopt;
  // Keeps tt * 1000 within the 64-bit millisecond range.
  if (std::abs(static_cast<double>(tt)) >= kMaxMillis / 1000) return std::nullopt;
  return Instant(seconds(tt)) + milliseconds(c.millisecond);
}

}  // namespace expand
