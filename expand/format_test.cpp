/*
 * Checks Format against moments built with MomentAt. The tests cover token output and precedence,
 * bracket copying, the twelve-hour clock, English names, year widths, reading one instant in
 * several named zones, and agreement of the empty zone with the C library's localtime. Unless a
 * case builds its own moment, the expected strings follow from the fixed Berlin morning.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "expand/expand.h"
#include "expand/test_moments.h"

namespace expand {
namespace {

using namespace std::chrono;

// Thursday 5 March 2026, 09:07:03 in Berlin (08:07:03 UTC).
Moment fixed() {
  return MomentAt("Europe/Berlin", 2026, 3, 5, 9, 7, 3);
}

TEST(Format, FixedMomentIsTheRightInstant) {
  // If MomentAt resolved the wall time wrongly, every later expectation would be off, so the
  // instant itself is pinned here first.
  EXPECT_EQ(fixed().Instant, sys_days{2026y / March / 5} + 8h + 7min + 3s);
}

TEST(Format, TokensAndPatterns) {
  struct Case {
    const char* pattern;
    const char* want;
  } cases[] = {
      {"D MMMM YYYY", "5 March 2026"},
      {"dddd, D MMMM YYYY", "Thursday, 5 March 2026"},
      {"DD/MM/YYYY", "05/03/2026"},
      {"MMMM D, YYYY", "March 5, 2026"},
      {"D MMM YYYY", "5 Mar 2026"},
      {"YYYY-MM-DD", "2026-03-05"},
      {"h:mm A", "9:07 AM"},
      {"hh:mm A", "09:07 AM"},
      {"HH:mm", "09:07"},
      {"h:mm a", "9:07 am"},
      {"H:mm:ss", "9:07:03"},
      {"ddd YY M", "Thu 26 3"},
      // Longest token first, then whatever is left over.
      {"MMMMM", "March3"},
      {"YYY", "26Y"},
      {"DDD", "055"},
      {"hhh", "099"},
      // Lower-case letters that are no token are plain text.
      {"h:m", "9:m"},
      {"d dd m s y yy", "d dd m s y yy"},
      // Brackets copy their inside without the brackets.
      {"[Week of] D MMMM", "Week of 5 March"},
      {"[YYYY] YYYY", "YYYY 2026"},
      {"[]D", "5"},
      {"[a]b]", "ab]"},
      {"[[D]]", "[D]"},
      {"[D", "[5"},
      {"D [h", "5 [9"},
      {"D]", "5]"},
      // Bytes of any script, valid or not, are copied.
      {"D日 é", "5日 é"},
      {"\xFF"
       "D\xC3",
       "\xFF"
       "5\xC3"},
      {"", ""},
  };
  // The cases show the leftovers: "DDD" reads as DD then D, giving "05" and "5", and "hhh" reads
  // as hh then h.
  for (const auto& c : cases) EXPECT_EQ(Format(fixed(), c.pattern), c.want) << c.pattern;
}

// Hours 0 and 12 both print 12. The AM/PM switch falls at hour 12, so 12:00 is PM while 0:30 is
// AM.
TEST(Format, TwelveHourClock) {
  struct Case {
    int hour, minute;
    const char* want;  // by "h:mm A|hh a|H HH"
  } cases[] = {
      {0, 0, "12:00 AM|12 am|0 00"},    {0, 30, "12:30 AM|12 am|0 00"},
      {1, 5, "1:05 AM|01 am|1 01"},     {11, 59, "11:59 AM|11 am|11 11"},
      {12, 0, "12:00 PM|12 pm|12 12"},  {13, 30, "1:30 PM|01 pm|13 13"},
      {23, 59, "11:59 PM|11 pm|23 23"},
  };
  for (const auto& c : cases) {
    Moment t = MomentAt("Europe/Berlin", 2026, 3, 5, c.hour, c.minute);
    EXPECT_EQ(Format(t, "h:mm A|hh a|H HH"), c.want) << c.hour << ":" << c.minute;
  }
}

TEST(Format, EnglishMonthAndWeekdayNames) {
  const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                          "July",    "August",   "September", "October", "November", "December"};
  // Each month is read on its 10th day in UTC, so no zone offset can move the date into a
  // neighbouring month.
  for (int m = 1; m <= 12; ++m) {
    std::string name = months[m - 1];
    EXPECT_EQ(Format(MomentAt("UTC", 2026, m, 10), "MMMM MMM MM"),
              name + " " + name.substr(0, 3) + " " + (m < 10 ? "0" : "") + std::to_string(m));
  }
  // 1 March 2026 is a Sunday.
  const char* days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                        "Thursday", "Friday", "Saturday"};
  // Days 1 to 7 of that month run from Sunday to Saturday in order, which matches the Sunday-first
  // index of the expected names.
  for (int d = 0; d < 7; ++d) {
    std::string name = days[d];
    EXPECT_EQ(Format(MomentAt("UTC", 2026, 3, 1 + d), "dddd ddd"), name + " " + name.substr(0, 3));
  }
}

TEST(Format, Years) {
  // YYYY prints the year without padding, as 987 and 5 show, while YY always gives two digits.
  EXPECT_EQ(Format(MomentAt("UTC", 2005, 6, 1), "YY YYYY"), "05 2005");
  EXPECT_EQ(Format(MomentAt("UTC", 2000, 6, 1), "YY"), "00");
  EXPECT_EQ(Format(MomentAt("UTC", 987, 6, 1), "YYYY YY"), "987 87");
  EXPECT_EQ(Format(MomentAt("UTC", 5, 6, 1), "YYYY YY"), "5 05");
  // Gregorian rules before 1582 too, as in the C library.
  EXPECT_EQ(Format(Moment{sys_days{1000y / March / 1}, "UTC"}, "dddd D MMMM YYYY"),
            "Saturday 1 March 1000");
}

TEST(Format, ReadsTheMomentInItsOwnZone) {
  struct Case {
    const char* zone;
    const char* want;
  } cases[] = {
      {"Europe/Berlin", "2026-03-05 09:07"},     {"America/New_York", "2026-03-05 03:07"},
      {"Asia/Kolkata", "2026-03-05 13:37"},      {"Pacific/Kiritimati", "2026-03-05 22:07"},
      {"Pacific/Pago_Pago", "2026-03-04 21:07"}, {"UTC", "2026-03-05 08:07"},
      {"No/Such_Zone", "2026-03-05 08:07"},  // unknown names read as UTC
  };
  for (const auto& c : cases) {
    // One instant gives different calendar dates: Pago Pago is still on the 4th, and Kiritimati is
    // already at 22:07. Kolkata's 13:37 checks a half-hour offset.
    EXPECT_EQ(Format(Moment{fixed().Instant, c.zone}, "YYYY-MM-DD HH:mm"), c.want) << c.zone;
  }
}

// The system's own zone is whatever the C library says, TZ included.
TEST(Format, SystemZoneIsTheCLibrarysLocalTime) {
  for (sys_seconds t : {sys_days{2026y / January / 15} + 23h + 59min + 59s,
                        sys_days{2025y / July / 1} + 12h + 34min + 56s,
                        sys_days{1999y / December / 31} + 23h + 0s}) {
    // Each instant goes through localtime_r and strftime, so the expectation follows whatever TZ
    // the test runs under.
    std::time_t tt = t.time_since_epoch().count();
    std::tm tm{};
    // The assert stops the test rather than comparing against an unfilled tm when the conversion
    // fails.
    ASSERT_NE(localtime_r(&tt, &tm), nullptr);
    char want[64];
    std::strftime(want, sizeof want, "%Y-%m-%d %H:%M:%S", &tm);
    EXPECT_EQ(Format(Moment{t, ""}, "YYYY-MM-DD HH:mm:ss"), want);
  }
}

}  // namespace
}  // namespace expand
