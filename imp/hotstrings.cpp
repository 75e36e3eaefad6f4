// AutoHotkey hotstrings and espanso match files, read line by line: only the
// few line shapes that carry short forms are understood.
#include "base/unicode.h"
#include "imp/internal.h"

namespace imp {

namespace {

// Handles AutoHotkey backtick escapes. `n and `t become newline and tab, and `; and `` become a
// semicolon and a backtick. Any other backtick, or one at the end, stays. For example, "50`; `x"
// gives "50; `x".
std::string unescapeAHK(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '`' && i + 1 < s.size()) {
      char n = s[i + 1];
      if (n == 'n' || n == 't' || n == ';' || n == '`') {
        out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
        ++i;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

Result readAHK(Lines lines) {
  Result res;
  res.Format = "AutoHotkey hotstrings";
  PairPile pile;
  // Group 1 is the options between the first colons, group 2 the trigger up to the first "::"
  // after it, and group 3 the rest of the line.
  const RE2& re = patterns().hotstringPattern;
  for (std::string_view line; lines.next(line);) {
    // A block comment runs from a "/*" line through the next "*/" line, or
    // to the end of the file; the script never runs what it holds.
    if (base::TrimSpace(line).starts_with("/*")) {
      while (lines.next(line) && !base::TrimSpace(line).starts_with("*/")) {
      }
      continue;
    }
    re2::StringPiece options, trigger, rest;
    if (line.find("::") == std::string_view::npos ||
        !RE2::PartialMatch(line, re, &options, &trigger, &rest)) {
      continue;
    }
    std::string_view text = base::TrimSpace(std::string_view(rest));
    // Only a semicolon after a space starts a comment, so "::semi::;x" keeps ";x" as its text.
    size_t comment = text.find(" ;");
    if (comment != std::string_view::npos) text = base::TrimSpace(text.substr(0, comment));
    std::string body(text);
    // An empty text continues only in a section opened by a "(" line. peek leaves any other line
    // to be read as usual, and the hotstring counts as skipped.
    if (body.empty()) {
      auto open = lines.peek();
      if (open && base::TrimSpace(*open) == "(") {
        lines.next(line);
        std::string joined;
        bool any = false;
        // Reading goes on after the ")" line.
        while (lines.next(line) && base::TrimSpace(line) != ")") {
          if (any) joined += '\n';
          joined.append(line);
          any = true;
        }
        body = std::move(joined);
      } else {
        ++res.Skipped;
        continue;
      }
    }
    // The X option runs the text as code: there is nothing to type.
    if (std::string_view(options).find_first_of("Xx") != std::string_view::npos) {
      ++res.Skipped;
      continue;
    }
    pile.add(res, {std::string(std::string_view(trigger)), unescapeAHK(body)});
  }
  return res;
}

namespace {

// Decodes a double-quoted literal with backslash escapes; none when it is
// malformed.
std::optional<std::string> unquoteDouble(std::string_view s) {
  std::string out;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    // An unescaped quote means the outer quotes did not enclose one literal; yamlScalar then keeps
    // the inner text raw.
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) return std::nullopt;
    char e = s.at(i + 1);
    i += 2;
    switch (e) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'x':
      case 'u':
      case 'U': {
        size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        // i never exceeds s.size() here, so the subtraction cannot wrap. Fewer than n digits left
        // fails.
        if (s.size() - i < n) return std::nullopt;
        uint32_t v = 0;
        for (size_t k = 0; k < n; ++k) {
          int d = hex(s.at(i + k));
          if (d < 0) return std::nullopt;
          v = v * 16 + static_cast<uint32_t>(d);
        }
        i += n;
        if (e == 'x') {
          // A \x value is added as one raw byte, not encoded: \x41 gives "A", and \xe9 gives the
          // single byte 0xE9.
          out += static_cast<char>(v);  // a byte
        } else {
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
          base::AppendUtf8(out, static_cast<char32_t>(v));
        }
        break;
      }
      default: {
        // Octal takes exactly three digits, the escape character being the first: \101 is 1*64 +
        // 0*8 + 1 = 65, "A".
        if (e < '0' || e > '7' || s.size() - i < 2) return std::nullopt;
        uint32_t v = static_cast<uint32_t>(e - '0');
        for (size_t k = 0; k < 2; ++k) {
          char o = s.at(i + k);
          if (o < '0' || o > '7') return std::nullopt;
          v = v * 8 + static_cast<uint32_t>(o - '0');
        }
        // Three octal digits reach 511, and \400 (256) and above do not fit a byte.
        if (v > 255) return std::nullopt;
        i += 2;
        out += static_cast<char>(v);
      }
    }
  }
  return out;
}

}  // namespace

// Reads one YAML-like scalar. A double-quoted one is decoded, or kept raw inside its quotes if
// malformed. A single-quoted one turns '' into '. A plain one ends before " #". A lone quote is
// shorter than two characters and is returned as plain text.
std::string yamlScalar(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    std::string_view inner = t.substr(1, t.size() - 2);
    if (auto v = unquoteDouble(inner)) return *v;
    return std::string(inner);
  }
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
    return base::ReplaceAll(t.substr(1, t.size() - 2), "''", "'");
  }
  size_t comment = t.find(" #");
  if (comment != std::string_view::npos) return std::string(base::TrimSpace(t.substr(0, comment)));
  return std::string(t);
}

Result readEspanso(Lines lines) {
  Result res;
  res.Format = "espanso matches";
  const Patterns& pat = patterns();
  // Triggers waiting for their text count as pairs from the moment they
  // are read, so that one long trigger list meets the limit before it is
  // built rather than after.
  std::vector<std::string> pending;
  PairBytes bytes;
  PairPile pile;
  auto hold = [&](std::string t) {
    bytes.add(t.size());
    pending.push_back(std::move(t));
  };
  // Runs when a new trigger line arrives: triggers never given a text are dropped and their
  // counted bytes returned. So ":a" followed by ":b" and one replace yields only ":b".
  auto drop = [&] {
    for (const std::string& t : pending) bytes.giveBack(t.size());
    pending.clear();
  };
  for (std::string_view line; lines.next(line);) {
    re2::StringPiece value, indent;
    if (line.find("trigger") != std::string_view::npos &&
        RE2::PartialMatch(line, pat.triggerLinePattern, &value)) {
      std::string_view v = base::TrimSpace(std::string_view(value));
      drop();
      if (v.starts_with("[")) {
        // All leading '[' and trailing ']' are stripped, so "[[a,,b]]" gives "a,,b". That is split
        // at each comma into "a", "" and "b", and empty items are kept.
        size_t b = v.find_first_not_of('[');
        v = b == std::string_view::npos ? std::string_view() : v.substr(b);
        size_t e = v.find_last_not_of(']');
        v = e == std::string_view::npos ? std::string_view() : v.substr(0, e + 1);
        for (size_t at = 0;;) {
          size_t comma = v.find(',', at);
          hold(yamlScalar(v.substr(at, comma == std::string_view::npos ? comma : comma - at)));
          if (comma == std::string_view::npos) break;
          at = comma + 1;
        }
      } else if (v.empty()) {
        // Following "- " items are taken while they last. A "- trigger:" line matches the trigger
        // pattern and ends the list without being consumed.
        for (auto next = lines.peek(); next; next = lines.peek()) {
          std::string_view item = base::TrimSpace(*next);
          if (!item.starts_with("- ") || RE2::PartialMatch(*next, pat.triggerLinePattern)) break;
          hold(yamlScalar(item.substr(2)));
          lines.next(line);
        }
      } else {
        hold(yamlScalar(v));
      }
      continue;
    }
    // A replace line counts only while triggers are pending. pending is cleared after use, so a
    // second replace is ignored.
    if (pending.empty() || line.find("replace:") == std::string_view::npos ||
        !RE2::PartialMatch(line, pat.replaceLinePattern, &indent, &value)) {
      continue;
    }
    size_t indent0 = indent.size();
    std::string_view v = base::TrimSpace(std::string_view(value));
    std::string text;
    // In a block scalar, lines belong to the block while they are blank or indented deeper than
    // the replace line. The first non-blank line fixes how much indent is cut from each.
    if (v == "|" || v == "|-" || v == "|+" || v == ">" || v == ">-") {
      std::optional<size_t> blockIndent;
      std::vector<std::string_view> pieces;
      for (auto next = lines.peek(); next; next = lines.peek()) {
        std::string_view l = *next;
        size_t ind = l.find_first_not_of(' ');
        if (ind == std::string_view::npos) ind = l.size();
        bool blank = base::IsBlank(l);
        if (!blank && ind <= indent0) break;
        if (!blockIndent && !blank) blockIndent = ind;
        if (blockIndent && l.size() >= *blockIndent) {
          pieces.push_back(l.substr(*blockIndent));
        } else {
          // Lines before the first non-blank one, and lines shorter than the block indent, are
          // trimmed instead.
          pieces.push_back(base::TrimSpace(l));
        }
        lines.next(line);
      }
      // ">" joins lines with spaces and "|" keeps newlines. The chomping marks are not told apart,
      // since trailing newlines and spaces are always cut: "|+" over "kept\n\n" gives "kept".
      std::string_view sep = v.starts_with(">") ? " " : "\n";
      for (size_t k = 0; k < pieces.size(); ++k) {
        if (k > 0) text.append(sep);
        text.append(pieces[k]);
      }
      size_t end = text.find_last_not_of("\n ");
      text.resize(end == std::string::npos ? 0 : end + 1);
    } else {
      text = yamlScalar(v);
    }
    text = base::ReplaceAll(text, "$|$", "{cursor}");
    for (std::string& t : pending) {
      // The trigger was counted when it was read.
      bytes.more(text.size());
      pile.add(res, {std::move(t), text});
    }
    pending.clear();
  }
  return res;
}

}  // namespace imp
