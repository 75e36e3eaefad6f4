// Reading a moment's wall clock and calendar date in its zone, and the way
// back. Named zones come from ICU's zone data, so no process-wide TZ is ever
// touched; the system's own zone comes from the C library (TZ honoured).
#pragma once

#include <unicode/gregocal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

namespace expand {

using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

struct CivilTime {
  int year = 1970;  // astronomical: 0 is 1 BC
  int month = 1;    // 1 to 12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int weekday = 4;  // 0 is Sunday; ignored by At
};

// One zone's calendar; not shared between threads (make one per call).
class ZoneCalendar {
 public:
  explicit ZoneCalendar(std::string_view zone);

  CivilTime Fields(Instant t);

  // The instant at which the clock shows c. Month and day may run past their
  // ranges and roll over (day 32 of January is 1 February). A time skipped by
  // a clock change reads with the offset before it (2:30 becomes 3:30); a
  // repeated one is taken the second time. Nothing only for dates beyond any
  // clock's range.
  std::optional<Instant> At(const CivilTime& c);

 private:
  std::unique_ptr<icu::GregorianCalendar> cal_;  // null for the system's own zone
};

}  // namespace expand
