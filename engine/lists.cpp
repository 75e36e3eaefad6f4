/*
 * Reads and writes the text-replacement list, where each line holds a trigger, "=", and a result,
 * and ˽ stands for a space the trigger keeps. ParseReplacementList walks the lines through
 * ForEachListLine, brings each trigger to its normal form with NormalTrigger and unescapes each
 * result. FormatReplacementList goes the other way with MarkSpaces and escape, and leaves out
 * entries the reader could not take back. ResolveSpaceTwins keeps one entry among triggers that
 * differ only in case or in trailing spaces.
 */
#include "engine/lists.h"

#include <algorithm>
#include <unordered_map>

#include "base/unicode.h"

namespace engine {

namespace {
// The mark that stands for a space in a written trigger; MarkSpaces writes it and NormalTrigger
// turns it back into a space.
constexpr std::string_view kSpaceMark = "\xCB\xBD";  // "˽"
}

// Every line starts with "#", so the reader passes over the whole header and a written file reads
// back to its entries alone.
const std::string_view replacementsHeader =
    "# My Text Replacements: one per line as  what you type=what you get\r\n"
    "# What you type can be one word or several. A space in it is written as \xCB\xBD.\r\n"
    "# Symbols such as * @ ; can be used too (not = or #).\r\n"
    "# If it ends with \xCB\xBD or a symbol (2\xCB\xBD\xCB\xBD = the digit 2 and two spaces, or "
    "***) "
    "it is swapped the moment\r\n"
    "# that last key is typed; otherwise when you press space or a punctuation mark.\r\n"
    "# What you get can be anything, including a whole sentence. \\n is a line break.\r\n"
    "# Live parts: {date} {time} {date+7} {date:DD-MM-YYYY} {clipboard} {cursor}\r\n";

std::string NormalTrigger(std::string_view trigger) {
  // "˽" is not white space, so it survives the split inside its field and
  // only then becomes the space it stands for; no other character stands in
  // for it, so whatever the line holds comes through as it was.
  std::string out;
  // Each field is a run of non-blank bytes, so runs of spaces or tabs between words become the
  // single space added on the next line: "thank  u" and "thank\tu" both give "thank u".
  for (std::string_view f : base::SplitFields(trigger)) {
    if (!out.empty()) out += ' ';
    // Each ˽ inside a field becomes a space, so "2˽˽" gives "2  " and its trailing spaces are
    // kept.
    for (size_t at; (at = f.find(kSpaceMark)) != std::string_view::npos;) {
      out.append(f.substr(0, at));
      out += ' ';
      f.remove_prefix(at + kSpaceMark.size());
    }
    out.append(f);
  }
  // Marks at the start leave leading spaces, which are cut: "˽˽hi" becomes "hi", and "˽ ˽" becomes
  // empty, which the parser then drops as blank.
  size_t lead = out.find_first_not_of(' ');
  return lead == std::string::npos ? std::string() : out.substr(lead);
}

// Only U+0020 is marked; a tab is written as it is and reads back as a plain space through
// NormalTrigger.
std::string MarkSpaces(std::string_view trigger) {
  return base::ReplaceAll(trigger, " ", kSpaceMark);
}

// Keeps a result on one line: backslash, line feed and tab become two-character escapes and CR is
// dropped, so "a\r\nb" is written as a, backslash, n, b.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Only a backslash followed by a backslash, n or t is an escape; any other backslash, including a
// lone one at the very end, is kept, so "c\qd\" comes back unchanged.
std::string unescape(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      char n = text[i + 1];
      if (n == '\\' || n == 'n' || n == 't') {
        out += n == '\\' ? '\\' : n == 'n' ? '\n' : '\t';
        // Skips the escaped character, so an escaped backslash followed by n gives a backslash and
        // n, not a line break.
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

void ForEachListLine(std::string_view text, const std::function<void(std::string_view)>& onLine) {
  // pos can reach one past the last line end, so text ending in a line break yields a final empty
  // line; a CR LF pair also yields an empty line between them, and both are skipped.
  for (size_t pos = 0; pos <= text.size();) {
    size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
    std::string_view line = base::TrimSpace(text.substr(pos, end - pos));
    pos = end + 1;
    // The "#" test comes after trimming, so an indented comment line is skipped too.
    if (!line.empty() && line.front() != '#') onLine(line);
  }
}

std::vector<Replacement> ParseReplacementList(std::string_view text) {
  // Text starting with these three bytes has them removed before the lines are read.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<Replacement> out;
  std::unordered_map<std::string, size_t> seen;  // lower-cased trigger to its place
  ForEachListLine(text, [&](std::string_view line) {
    size_t eq = line.find('=');
    // A line with no "=" or with nothing before it is no entry; only the first "=" splits, so
    // "a=b=c" gives the result "b=c".
    if (eq == std::string_view::npos || eq == 0) return;
    std::string trigger = NormalTrigger(line.substr(0, eq));
    // The result is trimmed before it is unescaped, so escaped white space at its ends, as in "\n
    // hi \t", survives.
    std::string result = unescape(base::TrimSpace(line.substr(eq + 1)));
    if (base::IsBlank(trigger) || base::IsBlank(result)) return;
    std::string key = base::ToLower(trigger);
    auto it = seen.find(key);
    // A repeat keeps the first spelling and place but takes the later result: "Omw=first" then
    // "OMW=second" gives one entry, Omw=second.
    if (it != seen.end()) {
      out[it->second].Result = std::move(result);
      return;
    }
    seen.emplace(std::move(key), out.size());
    out.push_back({std::move(trigger), std::move(result)});
  });
  return out;
}

namespace {

// Trims U+0020, TAB and CR from both ends.
std::string_view TrimResult(std::string_view s) {
  // Only these three are cut, unlike the reader's trim, so other white space at a result's ends is
  // written out and removed only when read back.
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string FormatReplacementList(std::string_view header, const std::vector<Replacement>& list) {
  std::string out(header);
  for (const Replacement& r : list) {
    std::string_view trigger = r.Trigger;
    while (!trigger.empty() && trigger.front() == ' ') trigger.remove_prefix(1);
    // lead also skips tabs and other white space, so a trigger such as "\t#x", which the reader
    // would trim into a comment line, is left out as well.
    std::string_view lead = base::TrimLeftSpace(trigger);
    // A trigger the reader would take for a comment, split at "=", or break
    // across lines cannot be written; "#" elsewhere reads back fine.
    if (base::IsBlank(trigger) || trigger.find('=') != std::string_view::npos ||
        (!lead.empty() && lead[0] == '#') ||
        trigger.find_first_of("\r\n") != std::string_view::npos)
      continue;
    if (base::IsBlank(r.Result)) continue;
    // Each CR LF becomes one line feed, and escape drops any CR left, so "a\rb" is written "ab".
    std::string result = base::ReplaceAll(r.Result, "\r\n", "\n");
    // Inner and trailing line feeds survive the trim: "one\r\ntwo\n" is written with two \n
    // escapes.
    std::string escaped = escape(TrimResult(result));
    if (escaped.empty()) continue;
    // Each space becomes ˽ so that trailing spaces survive the reader's trim: " omw " is written
    // "omw˽".
    out += MarkSpaces(trigger);
    out += '=';
    out += escaped;
    out += "\r\n";
  }
  return out;
}

SpaceTwins ResolveSpaceTwins(const std::vector<Replacement>& list) {
  // The rank of a trigger with no trailing space, set above ordinary counts of trailing spaces so
  // that such a trigger loses to a twin that has them.
  static constexpr size_t kNoTrailing = size_t{1} << 30;
  // Gives the trigger lower-cased without its trailing spaces, plus the count of those spaces:
  // "OMW  " gives ("omw", 2) and "omw" gives ("omw", kNoTrailing); a trigger of spaces alone gives
  // key "" with its length as rank.
  auto keyRank = [](const Replacement& r) {
    std::string_view t = r.Trigger;
    size_t end = t.find_last_not_of(' ');
    size_t trailing = end == std::string_view::npos ? t.size() : t.size() - end - 1;
    std::string key = base::ToLower(t.substr(0, t.size() - trailing));
    return std::make_pair(std::move(key), trailing == 0 ? kNoTrailing : trailing);
  };
  std::unordered_map<std::string, std::pair<size_t, size_t>> holder;  // key to (rank, index)
  std::vector<std::string> keys;
  keys.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    auto [key, rank] = keyRank(list[i]);
    auto it = holder.find(key);
    // The lowest rank wins, and on equal ranks the later entry wins, so {"omw", "OMW"} keeps
    // "OMW".
    if (it == holder.end() || rank <= it->second.first) holder[key] = {rank, i};
    keys.push_back(std::move(key));
  }
  SpaceTwins out;
  // Both outputs keep the input order, and exactly one entry per key goes to kept.
  for (size_t i = 0; i < list.size(); ++i) {
    (holder[keys[i]].second == i ? out.kept : out.setAside).push_back(list[i]);
  }
  return out;
}

}  // namespace engine
