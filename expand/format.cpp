/*
 * Formats a Moment by a pattern. The moment is turned into calendar fields once, through a
 * ZoneCalendar for its zone, and the pattern is then scanned from left to right. At each position
 * a bracketed run is copied without its brackets; failing that, the first formatTokens entry that
 * matches is written through appendField; failing that, one byte is copied as is. No state is kept
 * between calls.
 */
#include <array>
#include <string>
#include <utility>

#include "expand/calendar.h"
#include "expand/expand.h"

namespace expand {
namespace {

enum class Field {
  Year,
  MonthName,
  WeekdayName,
  MonthShort,
  WeekdayShort,
  Year2,
  Month2,
  Day2,
  Hour2,
  Hour12x2,
  Minute2,
  Second2,
  Month,
  Day,
  Hour,
  Hour12,
  AmPmUpper,
  AmPmLower,
};

// Matched in this order at each position, so longer tokens win over their prefixes.
constexpr std::array<std::pair<std::string_view, Field>, 18> formatTokens{{
    {"YYYY", Field::Year},
    {"MMMM", Field::MonthName},
    {"dddd", Field::WeekdayName},
    {"MMM", Field::MonthShort},
    {"ddd", Field::WeekdayShort},
    {"YY", Field::Year2},
    {"MM", Field::Month2},
    {"DD", Field::Day2},
    {"HH", Field::Hour2},
    {"hh", Field::Hour12x2},
    {"mm", Field::Minute2},
    {"ss", Field::Second2},
    {"M", Field::Month},
    {"D", Field::Day},
    {"H", Field::Hour},
    {"h", Field::Hour12},
    {"A", Field::AmPmUpper},
    {"a", Field::AmPmLower},
}};

// Both arrays are indexed the way appendField uses them: by month minus one, and by weekday with
// Sunday as 0.
constexpr std::array<std::string_view, 12> monthNames{
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> weekdayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

void appendTwoDigits(std::string& out, int n) {
  // Only 0 to 9 get a leading zero. A value of 100 or more prints in full, and a negative value
  // gets no padding.
  if (n >= 0 && n < 10) out.push_back('0');
  out += std::to_string(n);
}

void appendField(std::string& out, Field f, const CivilTime& c) {
  std::string_view month = monthNames[(c.month - 1) % 12];
  std::string_view weekday = weekdayNames[c.weekday % 7];
  // Hours 0 and 12 map to 12 and 13 to 23 map to 1 to 11; for example 13 % 12 = 1.
  int hour12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
  switch (f) {
    case Field::Year:
      out += std::to_string(c.year);
      break;
    case Field::MonthName:
      out += month;
      break;
    case Field::WeekdayName:
      out += weekday;
      break;
    case Field::MonthShort:
      out += month.substr(0, 3);
      break;
    case Field::WeekdayShort:
      out += weekday.substr(0, 3);
      break;
    // A true modulo, so years before year 0 still give two digits.
    case Field::Year2:
      // Example: year -34474 % 100 is -74 in C++, and adding 100 and taking % 100 again gives 26.
      appendTwoDigits(out, (c.year % 100 + 100) % 100);
      break;
    case Field::Month2:
      appendTwoDigits(out, c.month);
      break;
    case Field::Day2:
      appendTwoDigits(out, c.day);
      break;
    case Field::Hour2:
      appendTwoDigits(out, c.hour);
      break;
    case Field::Hour12x2:
      appendTwoDigits(out, hour12);
      break;
    case Field::Minute2:
      appendTwoDigits(out, c.minute);
      break;
    case Field::Second2:
      appendTwoDigits(out, c.second);
      break;
    case Field::Month:
      out += std::to_string(c.month);
      break;
    case Field::Day:
      out += std::to_string(c.day);
      break;
    case Field::Hour:
      out += std::to_string(c.hour);
      break;
    case Field::Hour12:
      out += std::to_string(hour12);
      break;
    case Field::AmPmUpper:
      out += c.hour < 12 ? "AM" : "PM";
      break;
    case Field::AmPmLower:
      out += c.hour < 12 ? "am" : "pm";
      break;
  }
}

}  // namespace

std::string Format(const Moment& t, std::string_view f) {
  // The fields are worked out once, so every token in the pattern reads the same instant.
  const CivilTime c = ZoneCalendar(t.Zone).Fields(t.Instant);
  std::string out;
  // The 16 spare bytes leave room for names longer than their tokens; the call is only a size
  // hint.
  out.reserve(f.size() + 16);
  size_t i = 0;
  while (i < f.size()) {
    // A '[' with no later ']' falls through and is copied as a plain byte, so "[D" gives "[5".
    if (f[i] == '[') {
      size_t close = f.find(']', i + 1);
      if (close != std::string_view::npos) {
        // Tokens inside the brackets are not read. A nested '[' is copied too, and the first ']'
        // ends the run, so "[[D]]" gives "[D]".
        out.append(f.substr(i + 1, close - i - 1));
        i = close + 1;
        continue;
      }
    }
    bool matched = false;
    for (const auto& [token, field] : formatTokens) {
      // The first match in table order wins, so "MMMMM" reads as MMMM followed by M.
      if (f.substr(i).starts_with(token)) {
        appendField(out, field, c);
        i += token.size();
        matched = true;
        break;
      }
    }
    // This advances one byte, not one character, so multi-byte UTF-8 passes through unchanged,
    // byte by byte.
    if (!matched) out.push_back(f[i++]);
  }
  return out;
}

}  // namespace expand
