/*
 * Expands brace tokens in text. Expand scans for "{…}" and passes each token's body to one, which
 * returns the replacement, or nothing to leave the token as written. Time and date tokens format
 * ctx.Now through Format. A date token may carry an offset, which datePart applies through
 * moveDate or addMonths using a ZoneCalendar for the moment's zone. A cursorDone flag is shared by
 * every token in one Expand call, so only the first {cursor} yields cursorMark.
 */
#include "expand/expand.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "base/unicode.h"
#include "expand/calendar.h"

namespace expand {
namespace {

constexpr std::string_view kDefaultDateFormat = "D MMMM YYYY";
constexpr std::string_view kDefaultTimeFormat = "h:mm A";
// The largest offset accepted, counted in the token's unit.
constexpr int kMaxOffset = 36500;

// The calendar date moved by months and days, the wall-clock time kept. Left
// unmoved only when the date lies beyond any clock's range.
Moment moveDate(ZoneCalendar& cal, const Moment& t, int months, int days) {
  CivilTime c = cal.Fields(t.Instant);
  c.month += months;
  c.day += days;
  // At rolls over out-of-range fields, so 31 January plus one day asks for day 32 and lands on 1
  // February.
  std::optional<Instant> at = cal.At(c);
  return at ? Moment{*at, t.Zone} : t;
}

// "+7", "-12": a sign, then decimal digits only, at most kMaxOffset.
std::optional<int> parseOffset(std::string_view s) {
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return std::nullopt;
  std::string_view digits = s.substr(1);
  uint64_t v = 0;
  // The sign was stripped above, and from_chars rejects another sign, so "+-3" and "++3" fail. The
  // bound is checked before the narrowing cast.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() ||
      v > kMaxOffset) {
    return std::nullopt;
  }
  return s[0] == '-' ? -static_cast<int>(v) : static_cast<int>(v);
}

std::optional<std::string> datePart(std::string_view offset, std::string_view pattern,
                                    const ExpandContext& ctx) {
  // Spaces are removed first, so "+ 3 d" reads as "+3d".
  std::string off = base::ReplaceAll(offset, " ", "");
  Moment t = ctx.Now;
  if (!off.empty()) {
    char unit = 'd';
    std::string_view number = off;
    // With no unit letter the offset counts days: "+7" is seven days, and "-2w" becomes -14 days.
    if (char last = off.back(); last == 'd' || last == 'w' || last == 'm' || last == 'y') {
      unit = last;
      number.remove_suffix(1);
    }
    std::optional<int> n = parseOffset(number);
    if (!n) return std::nullopt;
    if (unit == 'm' || unit == 'y') {
      // Months and years go through addMonths, which clamps the day to the target month's length.
      t = addMonths(t, unit == 'y' ? 12 * *n : *n);
    } else {
      ZoneCalendar cal(t.Zone);
      t = moveDate(cal, t, 0, unit == 'w' ? 7 * *n : *n);
    }
  }
  if (pattern.empty()) pattern = ctx.DateFormat.empty() ? kDefaultDateFormat : ctx.DateFormat;
  return Format(t, pattern);
}

std::string cleanClipboard(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return base::ReplaceAll(s, "\r\n", "\n");
}

}  // namespace

bool HasTokens(std::string_view text) {
  return text.find('{') != std::string_view::npos;
}

std::string Expand(std::string_view s, const ExpandContext& ctx) {
  if (!HasTokens(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 32);
  bool cursorDone = false;
  size_t i = 0;
  while (i < s.size()) {
    size_t open = s.find('{', i);
    if (open == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, open - i));
    // "{{" stands for a plain "{"; what follows it is ordinary text.
    if (open + 1 < s.size() && s[open + 1] == '{') {
      out.push_back('{');
      i = open + 2;
      continue;
    }
    size_t close = s.find('}', open + 1);
    if (close == std::string_view::npos) {
      // An unclosed brace and everything after it are copied unchanged.
      out.append(s.substr(open));
      break;
    }
    if (auto part = one(s.substr(open + 1, close - open - 1), ctx, cursorDone)) {
      out += *part;
    } else {
      // A token one does not recognise is kept with its braces: "{foo}" stays "{foo}".
      out.append(s.substr(open, close - open + 1));
    }
    i = close + 1;
  }
  return out;
}

std::optional<std::string> one(std::string_view token, const ExpandContext& ctx, bool& cursorDone) {
  std::string_view pattern;
  // The first colon splits keyword from pattern: "date+1d:YYYY" gives "date+1d" and "YYYY". Only
  // the keyword is trimmed and lowercased.
  size_t colon = token.find(':');
  if (colon != std::string_view::npos) {
    pattern = token.substr(colon + 1);
    token = token.substr(0, colon);
  }
  const std::string keyword = base::ToLower(base::TrimSpace(token));

  // These four keywords are recognised only without a pattern; "{tab:x}" falls through to nothing
  // and is kept as written.
  if (pattern.empty()) {
    if (keyword == "cursor") {
      // Every {cursor} after the first expands to nothing.
      if (cursorDone) return std::string();
      cursorDone = true;
      return std::string(cursorMark);
    }
    if (keyword == "space") return " ";
    if (keyword == "tab") return "\t";
    if (keyword == "clipboard") {
      if (!ctx.Clipboard) return std::string();
      return cleanClipboard(ctx.Clipboard());
    }
  }
  if (keyword == "time") {
    if (pattern.empty()) pattern = ctx.TimeFormat.empty() ? kDefaultTimeFormat : ctx.TimeFormat;
    return Format(ctx.Now, pattern);
  }
  if (keyword.starts_with("date")) {
    // The rest after "date" is the offset; text that is no valid offset, as in "datex", yields
    // nothing.
    return datePart(std::string_view(keyword).substr(4), pattern, ctx);
  }
  return std::nullopt;
}

// Moves to the first of the month, which every month has, and shifts the month there. It then
// finds the target month's last day by going one month forward and one day back, and clamps the
// original day to it. For 31 January plus one month in a non-leap year: day 0 of March is 28
// February, so last is 28 and the result is 28 February.
Moment addMonths(const Moment& t, int n) {
  ZoneCalendar cal(t.Zone);
  CivilTime c = cal.Fields(t.Instant);
  const int day = c.day;
  c.day = 1;
  std::optional<Instant> firstOfMonth = cal.At(c);
  // If the first of the month lies beyond the clock's range, the moment is returned unchanged.
  if (!firstOfMonth) return t;
  Moment first = moveDate(cal, Moment{*firstOfMonth, t.Zone}, n, 0);
  const int last = cal.Fields(moveDate(cal, first, 1, -1).Instant).day;
  return moveDate(cal, first, 0, std::min(day, last) - 1);
}

}  // namespace expand
