/*
 * Exercises Expand and the helpers the header declares: live-part recognition with offsets and
 * patterns, brace escaping, the single cursor mark, clipboard line-ending cleanup, calendar
 * arithmetic, random input and use from several threads. Most cases share one context from
 * context(), so each expected string can be read off that moment directly. DateOffsets runs every
 * case twice through the BothZones fixture: once with a zone name, and once with an empty zone
 * while TZ names the same zone. Both calendar paths must therefore give the same results.
 */
#include "expand/expand.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "base/unicode.h"
#include "expand/test_moments.h"

namespace expand {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

// Kept as a std::string so expected outputs can be built with operator+.
const std::string kMark(cursorMark);

// Thursday 5 March 2026, 09:07:03 in Berlin, default patterns.
ExpandContext context() {
  // The seconds are set to 3 so that {time:ss} has a nonzero value to show. The two empty patterns
  // make {date} and {time} fall back to their defaults, and the clipboard always gives "clip".
  return ExpandContext{MomentAt("Europe/Berlin", 2026, 3, 5, 9, 7, 3), "", "",
                       [] { return "clip"s; }};
}

TEST(Expand, TextWithoutBraceIsUnchanged) {
  ExpandContext none;  // no moment, no patterns, no clipboard: not needed
  // The inputs include a lone '}', invalid UTF-8 and a cursor mark that is already there; without
  // a '{', none of them may change.
  for (std::string s : {""s, "plain text"s, "a} b"s, "\xFF\xFE"s, kMark + "x"}) {
    EXPECT_FALSE(HasTokens(s));
    EXPECT_EQ(Expand(s, none), s);
  }
  // A lone '{' is enough for HasTokens, even though Expand leaves such a text unchanged.
  EXPECT_TRUE(HasTokens("a{"));
}

// An offset that fails to parse is expected back byte for byte, not dropped. The cases show 36500
// as the largest offset accepted in any unit: +36500 and -36500 expand, while +36501 days, -36501
// weeks and a 20-digit number stay as written. "{{" writes a single '{', so in "{{{date}" the
// first pair gives '{' and the third brace opens the part.
TEST(Expand, LiveParts) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"{date}", "5 March 2026"},
      {"{time}", "9:07 AM"},
      {"{Date}", "5 March 2026"},
      {"{ DATE }", "5 March 2026"},
      {"{\tdate\u00A0}", "5 March 2026"},  // any white space is trimmed
      {"{date:DD-MM-YYYY}", "05-03-2026"},
      {"{date:}", "5 March 2026"},
      {"{time:HH:mm}", "09:07"},  // split at the first colon only
      {"{TIME:ss}", "03"},
      {"{time:}", "9:07 AM"},
      {"{date+1:[Tomorrow:] dddd}", "Tomorrow: Friday"},
      // Offsets.
      {"{date+7}", "12 March 2026"},
      {"{date+1d}", "6 March 2026"},
      {"{date+2w}", "19 March 2026"},
      {"{DATE+1W}", "12 March 2026"},
      {"{date - 1 w}", "26 February 2026"},
      {"{date -1 m:D MMMM}", "5 February"},
      {"{date-1y:YYYY}", "2025"},
      {"{date+1m:MMMM}", "April"},
      {"{date+007}", "12 March 2026"},
      {"{date-0}", "5 March 2026"},
      {"{date+36500}", "9 February 2126"},
      {"{date-36500}", "30 March 1926"},
      {"{date+36500y:YYYY}", "38526"},
      // Offsets that do not parse stay as written.
      {"{date7}", "{date7}"},
      {"{date+}", "{date+}"},
      {"{date+w}", "{date+w}"},
      {"{date1}", "{date1}"},
      {"{datew}", "{datew}"},
      {"{dates}", "{dates}"},
      {"{date++1}", "{date++1}"},
      {"{date+-1}", "{date+-1}"},
      {"{date+1.5}", "{date+1.5}"},
      {"{date+1x}", "{date+1x}"},
      {"{date+1dd}", "{date+1dd}"},
      {"{date+\t1}", "{date+\t1}"},  // only spaces are ignored inside an offset
      {"{date+36501}", "{date+36501}"},
      {"{date-36501w}", "{date-36501w}"},
      {"{date+99999999999999999999}", "{date+99999999999999999999}"},
      {"{time+1}", "{time+1}"},
      // Small parts, which take no pattern.
      {"a{space}b{tab}c", "a b\tc"},
      {"{ Space }{TAB:}", " \t"},
      {"{space:x}{tab: }", "{space:x}{tab: }"},
      {"{clipboard}", "clip"},
      {"{clipboard:x}", "{clipboard:x}"},
      {"{cursor:x}", "{cursor:x}"},
      // Braces.
      {"{{date}", "{date}"},
      {"{{date}}", "{date}}"},
      {"{{{date}", "{5 March 2026"},
      {"{{", "{"},
      {"{", "{"},
      {"a}", "a}"},
      {"}{date}", "}5 March 2026"},
      {"{date}{{", "5 March 2026{"},
      {"x {date and {time", "x {date and {time"},
      {"{unknown} {} {:} { }", "{unknown} {} {:} { }"},
      {"{a{date}", "{a{date}"},
      {"{date:{time}}", "{time}"},  // the pattern "{time" has no tokens
      {"{date} and {date+1:D} and {date}", "5 March 2026 and 6 and 5 March 2026"},
      {"{time}{space}{date:YYYY}", "9:07 AM 2026"},
      // Bytes that are not UTF-8 are carried through.
      {"\xFF{date:D}\xFE",
       "\xFF"
       "5\xFE"},
      {"{date:\xFF D}", "\xFF 5"},
      {"{\xFF"
       "date}",
       "{\xFF"
       "date}"},
  };
  const ExpandContext ctx = context();
  for (const auto& c : cases) EXPECT_EQ(Expand(c.in, ctx), c.want) << base::Quote(c.in);
}

// The settings' patterns replace the defaults for a bare {date} or {time} and for an offset
// without a pattern, as {date+1} shows. An explicit pattern such as ":D" still wins over them.
TEST(Expand, PatternsOfTheSettings) {
  ExpandContext ctx = context();
  ctx.DateFormat = "YYYY-MM-DD";
  ctx.TimeFormat = "HH:mm";
  EXPECT_EQ(Expand("{date} {time} {date+1} {date:D}", ctx), "2026-03-05 09:07 2026-03-06 5");
}

// cursorDone lasts for one Expand call, so only the first cursor part, in any case or spacing,
// gives a mark. Later cursor parts vanish; they are not left as written.
TEST(Expand, OnlyTheFirstCursorMakesAMark) {
  const ExpandContext ctx = context();
  EXPECT_EQ(Expand("{cursor}x{cursor}", ctx), kMark + "x");
  EXPECT_EQ(Expand("a{CURSOR}b{ cursor }c{cursor:}", ctx), "a" + kMark + "bc");
  // A fresh expansion starts without a cursor.
  EXPECT_EQ(Expand("{cursor:}", ctx), kMark);
  // The unknown part stays as written and does not use up the cursor.
  EXPECT_EQ(Expand("{x}{cursor}", ctx), "{x}" + kMark);
}

// CR LF pairs become LF, trailing line breaks are dropped, and a lone CR inside the text stays.
// Trace of "line\r\r\nnext": the "\r\n" turns into "\n", leaving "line\r\nnext".
TEST(Expand, Clipboard) {
  struct Case {
    std::string clip, want;
  } cases[] = {
      {"a\r\nb\r\n\r\n", "a\nb"},
      {"a\n\r\n\n", "a"},
      {"a\rb\r", "a\rb"},  // a lone carriage return inside stays
      {"line\r\r\nnext", "line\r\nnext"},
      {"\r\n", ""},
      {"", ""},
      {"{date}", "{date}"},  // the clipboard's own braces are not expanded
  };
  ExpandContext ctx = context();
  for (const auto& c : cases) {
    // The lambda refers to c, which lives for this iteration, and Expand calls it before c
    // changes.
    ctx.Clipboard = [&] { return c.clip; };
    EXPECT_EQ(Expand("<{clipboard}>", ctx), "<" + c.want + ">") << base::Quote(c.clip);
  }
  // With no clipboard source the part expands to nothing instead of staying as written, and the
  // rest of the text still expands.
  ctx.Clipboard = nullptr;
  EXPECT_EQ(Expand("<{clipboard}>{date:D}", ctx), "<>5");
}

// Calendar arithmetic, in a named zone and in the system zone set to the same.
class DateOffsets : public BothZones {};

// Day and week offsets move the calendar date but keep the wall clock, so the elapsed time across
// a clock change is 23 or 25 hours rather than 24. A wall time skipped by the change lands one
// hour later: 2:30 becomes 3:30.
TEST_P(DateOffsets, DaysAndWeeksKeepTheWallClock) {
  struct Case {
    int y, mo, d, h, mi;
    const char* offset;
    const char* want;
  } cases[] = {
      {2024, 2, 28, 10, 0, "+1", "2024-02-29 10:00"},
      {2026, 2, 28, 10, 0, "+1", "2026-03-01 10:00"},
      {2024, 3, 1, 10, 0, "-1", "2024-02-29 10:00"},
      {2025, 12, 31, 23, 30, "+1", "2026-01-01 23:30"},
      {2026, 1, 1, 0, 0, "-1d", "2025-12-31 00:00"},
      // Berlin moves its clocks forward on 30 March 2025 and back on 26 October.
      {2025, 3, 29, 12, 0, "+1", "2025-03-30 12:00"},
      {2025, 3, 31, 12, 0, "-1", "2025-03-30 12:00"},
      {2025, 3, 26, 9, 0, "+1w", "2025-04-02 09:00"},
      {2025, 3, 29, 2, 30, "+1", "2025-03-30 03:30"},  // 2:30 does not exist that day
      {2025, 10, 25, 2, 30, "+1", "2025-10-26 02:30"},
      {2025, 10, 25, 12, 0, "+1w", "2025-11-01 12:00"},
  };
  for (const auto& c : cases) {
    // Clipboard is left empty because no case here uses a clipboard part.
    ExpandContext ctx{at(c.y, c.mo, c.d, c.h, c.mi), "", "", nullptr};
    EXPECT_EQ(Expand("{date"s + c.offset + ":YYYY-MM-DD HH:mm}", ctx), c.want)
        << c.y << "-" << c.mo << "-" << c.d << " " << c.offset;
  }
}

// The day is clamped to the new month's length only when it does not exist there. For example, 30
// November + 3m gives 28 February, but 28 February + 1m stays on the 28th. Years far beyond four
// digits print in full, and negative ones print with a sign.
TEST_P(DateOffsets, MonthsAndYearsStopAtTheMonthsEnd) {
  struct Case {
    int y, mo, d, h, mi;
    const char* offset;
    const char* want;
  } cases[] = {
      {2026, 1, 31, 10, 0, "+1m", "2026-02-28 10:00"},
      {2024, 1, 31, 10, 0, "+1m", "2024-02-29 10:00"},
      {2026, 3, 31, 10, 0, "-1m", "2026-02-28 10:00"},
      {2024, 3, 31, 10, 0, "-1m", "2024-02-29 10:00"},
      {2024, 2, 29, 10, 0, "+1y", "2025-02-28 10:00"},
      {2024, 2, 29, 10, 0, "+4y", "2028-02-29 10:00"},
      {2024, 2, 29, 10, 0, "-1y", "2023-02-28 10:00"},
      {2025, 11, 30, 10, 0, "+3m", "2026-02-28 10:00"},
      {2026, 1, 15, 10, 0, "-13m", "2024-12-15 10:00"},
      {2025, 12, 31, 10, 0, "+1m", "2026-01-31 10:00"},
      {2026, 1, 31, 10, 0, "+0m", "2026-01-31 10:00"},
      {2025, 2, 28, 10, 0, "+1m", "2025-03-28 10:00"},  // not stuck to the month's end
      {2025, 8, 31, 10, 0, "+1m", "2025-09-30 10:00"},
      {2025, 3, 15, 12, 0, "+1m", "2025-04-15 12:00"},  // across the clock change
      {2025, 1, 30, 2, 30, "+2m", "2025-03-30 03:30"},  // onto the skipped hour
      {2026, 3, 5, 9, 7, "+36500y", "38526-03-05 09:07"},
      {2026, 3, 5, 9, 7, "-36500y", "-34474-03-05 09:07"},
  };
  for (const auto& c : cases) {
    ExpandContext ctx{at(c.y, c.mo, c.d, c.h, c.mi), "", "", nullptr};
    EXPECT_EQ(Expand("{date"s + c.offset + ":YYYY-MM-DD HH:mm}", ctx), c.want)
        << c.y << "-" << c.mo << "-" << c.d << " " << c.offset;
  }
  ExpandContext ctx{at(2026, 1, 31), "", "", nullptr};
  EXPECT_EQ(Expand("{date+1m:D MMMM}", ctx), "28 February");
  // addMonths keeps the Moment's zone, and that includes the empty system zone.
  EXPECT_EQ(addMonths(ctx.Now, 1).Zone, zone());
}

// The instants behind the wall clock around Berlin's clock changes of 2025.
TEST_P(DateOffsets, WallClockAcrossClockChanges) {
  // The same noon wall time on two consecutive days is 23 hours apart across the spring change and
  // 25 hours apart across the autumn one.
  EXPECT_EQ(at(2025, 3, 30, 12).Instant - at(2025, 3, 29, 12).Instant, 23h);
  EXPECT_EQ(at(2025, 10, 26, 12).Instant - at(2025, 10, 25, 12).Instant, 25h);
  // A skipped time reads with the offset before the change; a repeated one
  // is the second of the two.
  EXPECT_EQ(at(2025, 3, 30, 2, 30).Instant, sys_days{2025y / March / 30} + 1h + 30min);
  EXPECT_EQ(at(2025, 10, 26, 2, 30).Instant, sys_days{2025y / October / 26} + 1h + 30min);
  // Noon on 28 February is 11:00 UTC. One month later the clocks have not yet moved forward, so
  // noon on 28 March is also 11:00 UTC.
  EXPECT_EQ(addMonths(at(2025, 2, 28, 12), 1).Instant, sys_days{2025y / March / 28} + 11h);
}

// The empty value reads the system zone through the TZ that BothZones sets; ZoneName labels the
// two runs Named and System.
INSTANTIATE_TEST_SUITE_P(Zones, DateOffsets, ::testing::Values("Europe/Berlin", ""), ZoneName);

size_t countMarks(std::string_view s) {
  size_t n = 0;
  // Each search restarts one byte past the previous find, so overlapping marks would also be
  // counted.
  for (size_t i = s.find(cursorMark); i != std::string_view::npos; i = s.find(cursorMark, i + 1)) {
    ++n;
  }
  return n;
}

// Any text expands to something: random mixes of parts, braces, patterns and
// stray bytes never crash, add at most one mark and keep UTF-8 valid.
TEST(Expand, RandomTextNeverBreaks) {
  // The pieces mix truncated and invalid UTF-8, multi-byte sequences, an offset beyond the limit
  // and a huge number, so random joins reach parse failures and byte handling.
  const char* pieces[] = {
      "{",     "}",   "{{", ":",    "date", "time",  "cursor",       "clipboard",
      "space", "tab", "+",  "-",    "1",    "36500", "99999999999",  "d",
      "w",     "m",   "y",  " ",    "[",    "]",     "YYYY",         "MMMM",
      "dddd",  "h",   "A",  "\xFF", "\xC3", "é",     "\xEE\x80\x80", "\r\n",
      "\t",    "x"};
  // A fixed seed makes any failing input recur on every run.
  std::mt19937 rng(20260305);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1), len(0, 24);
  std::uniform_int_distribution<int> byte(0, 255), coin(0, 9);
  ExpandContext ctx = context();
  ctx.Clipboard = [] { return "c\r\n"s; };
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    for (size_t n = len(rng); n > 0; --n) {
      // About one step in ten adds a random byte, which makes invalid UTF-8 common.
      if (coin(rng) == 0) {
        s.push_back(static_cast<char>(byte(rng)));
      } else {
        s += pieces[pick(rng)];
      }
    }
    if (round % 2) ctx.Clipboard = nullptr;
    std::string out = Expand(s, ctx);
    if (!HasTokens(s)) {
      EXPECT_EQ(out, s);
    }
    // Only the first cursor part adds a mark, so the output may hold at most one mark more than
    // the input. The clipboard text "c\r\n" adds none.
    EXPECT_LE(countMarks(out), countMarks(s) + 1) << base::Quote(s);
    // Validity is checked only for valid input, because invalid bytes are carried through
    // unchanged.
    if (base::ValidUtf8(s)) {
      EXPECT_TRUE(base::ValidUtf8(out)) << base::Quote(s);
    }
    (void)Format(ctx.Now, s);
  }
}

// Expansions in different zones at once share nothing.
TEST(Expand, SafeFromSeveralThreads) {
  struct Case {
    const char* zone;
    const char* want;
  } cases[] = {
      {"Europe/Berlin", "2026-03-01 00:00 11 January 2026"},
      {"America/New_York", "2026-02-28 18:00 10 January 2026"},
      {"Asia/Tokyo", "2026-03-01 08:00 11 January 2026"},
      {"UTC", "2026-02-28 23:00 10 January 2026"},
  };
  // Trace for Berlin: 23:00 UTC is already 1 February at 00:00 there, so +1m gives 1 March. In New
  // York it is still 31 January at 18:00, so +1m clamps to 28 February.
  const std::string text = "{date+1m:YYYY-MM-DD} {time:HH:mm} {date-3w}";
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the slots are read only after join.
  std::vector<int> wrong(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    threads.emplace_back([&, i] {
      ExpandContext ctx;
      ctx.Now = Moment{sys_days{2026y / January / 31} + 23h, cases[i].zone};
      for (int k = 0; k < 300; ++k) wrong[i] += Expand(text, ctx) != cases[i].want;
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(wrong[i], 0) << cases[i].zone;
}

}  // namespace
}  // namespace expand
