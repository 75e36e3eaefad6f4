// Live parts of replacement texts ("{date}", "{clipboard}", "{cursor}"...) and
// the program's date and time pattern language. Nothing here keeps state;
// every function may be called from any thread at once.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/unicode.h"

namespace expand {

// Where the caret is to end, in UTF-8.
inline constexpr std::string_view cursorMark = base::cursorMarkUtf8;

// A moment in time with the zone its calendar date and clock are read in.
struct Moment {
  std::chrono::sys_time<std::chrono::milliseconds> Instant{};
  // An IANA zone name such as "Europe/Berlin"; empty means the system's own
  // local time (TZ honoured). A name the zone data does not know reads as UTC.
  std::string Zone;
};

// What a text is expanded with, filled by the caller at the moment of typing.
struct ExpandContext {
  Moment Now;
  std::string DateFormat;  // empty means "D MMMM YYYY"
  std::string TimeFormat;  // empty means "h:mm A"
  // The clipboard text; may be empty when there is no clipboard source.
  std::function<std::string()> Clipboard;
};

// Whether the text holds "{" at all: a text without it never changes.
bool HasTokens(std::string_view text);

// The text with every recognised live part replaced; everything else,
// unknown and unclosed braces included, stays as written.
std::string Expand(std::string_view text, const ExpandContext& ctx);

// One live part: token is the text between the braces. Gives nothing when the
// part is not recognised. cursorDone records, across one expansion, whether a
// cursor part has already given its mark.
std::optional<std::string> one(std::string_view token, const ExpandContext& ctx, bool& cursorDone);

// t moved by n months on the calendar, the wall-clock time kept; a day past
// the end of the new month becomes its last day (31 January + 1 = 28 February).
Moment addMonths(const Moment& t, int n);

// t written by a pattern of tokens such as "YYYY", "MMMM", "dddd", "HH" and
// "A"; "[text]" is copied without its brackets; anything else is copied.
std::string Format(const Moment& t, std::string_view pattern);

}  // namespace expand
