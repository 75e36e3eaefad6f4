/*
 * Decodes, encodes, measures, classifies, case-maps, trims, splits and quotes UTF-8 text, with
 * conversions to and from UTF-16 and UTF-32. DecodeAt is the single UTF-8 decoder, and most
 * routines walk their input through it or through DecodeLast. As a result an invalid byte becomes
 * one U+FFFD of length 1 everywhere, and counts, conversions and escapes agree. Properties and
 * case mapping outside ASCII come from ICU. Grapheme work uses a per-thread ICU break iterator,
 * reached only after a cheap scan shows the text needs it.
 */
#include "base/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <cstdio>
#include <memory>

namespace base {

// Precondition: i < s.size(), because the lead byte is read unchecked. The lead byte fixes how
// many continuation bytes follow and the smallest value that length may encode; C0, C1 and F5-FF
// never lead. Example: C3 A9 starts with cp 0x03, then (0x03 << 6) | 0x29 = 0xE9, length 2.
Decoded DecodeAt(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  unsigned char b0 = p[i];
  if (b0 < 0x80) return {b0, 1};
  size_t need;
  char32_t cp, min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {kReplacementChar, 1};
  }
  // i + need indexes the last continuation byte, so it must be below n; a truncated sequence
  // yields one U+FFFD and the caller resumes at the next byte.
  if (i + need >= n) return {kReplacementChar, 1};
  for (size_t k = 1; k <= need; ++k) {
    unsigned char b = p[i + k];
    // Only the lead byte is consumed, so the byte that broke the sequence is decoded on its own
    // next.
    if ((b & 0xC0) != 0x80) return {kReplacementChar, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, values past U+10FFFF that F4 can reach, and encoded surrogates.
  // Example: F4 90 80 80 builds 0x110000 and fails.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kReplacementChar, 1};
  return {cp, need + 1};
}

// Backs up over at most three continuation bytes and accepts the sequence found only if it ends
// exactly at n.
Decoded DecodeLast(std::string_view s) {
  if (s.empty()) return {0, 0};
  size_t n = s.size();
  // A sequence is at most four bytes: try the longest valid one ending at n.
  size_t start = n - 1;
  size_t lim = n >= 4 ? n - 4 : 0;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  Decoded d = DecodeAt(s, start);
  // Example: for "ab" plus a stray A9, the walk stops at 'b', whose length-1 decode ends at 2, not
  // 3, so the lone A9 is reported as U+FFFD of length 1.
  if (start + d.len == n) return d;
  return {kReplacementChar, 1};
}

std::u32string ToU32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Decoded d = DecodeAt(s, i);
    out.push_back(d.cp);
    i += d.len;
  }
  return out;
}

// Out-of-range values and surrogates are written as EF BF BD, so the output is always well formed.
// Example: U+00E9 gives 0xC0 | 0x03 = C3, then 0x80 | 0x29 = A9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string ToUtf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) AppendUtf8(out, c);
  return out;
}

std::string ToUtf8(char32_t c) {
  std::string out;
  AppendUtf8(out, c);
  return out;
}

// Counts exactly what ToU32 would produce, without building it.
size_t CountChars(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    unsigned char b = s[i];
    i += b < 0x80 ? 1 : DecodeAt(s, i).len;
  }
  return n;
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = DecodeAt(s, i);
    // Only a length-1 U+FFFD marks an error; a real U+FFFD in the input has length 3 and passes.
    if (d.cp == kReplacementChar && d.len == 1) return false;
    i += d.len;
  }
  return true;
}

std::string ToValidUtf8(std::string_view s) {
  // Each invalid byte becomes the three bytes of U+FFFD, so the output can outgrow s and the
  // reserve is only a hint.
  if (ValidUtf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    Decoded d = DecodeAt(s, i);
    AppendUtf8(out, d.cp);
    i += d.len;
  }
  return out;
}

namespace {

// One character break iterator per thread: making one costs far more than
// using it, and an iterator may not be shared between threads.
icu::BreakIterator* graphemeIterator() {
  // The lambda runs once per thread; if ICU fails, null is kept and every later call on that
  // thread sends callers to their fallbacks.
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> bi(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), st));
    if (U_FAILURE(st)) bi.reset();
    return bi;
  }();
  return it.get();
}

// Points the thread's iterator at u; null when no iterator could be made.
icu::BreakIterator* graphemesOf(const std::u16string& u, UText* ut) {
  icu::BreakIterator* bi = graphemeIterator();
  if (!bi) return nullptr;
  UErrorCode st = U_ZERO_ERROR;
  // ut reads u's buffer in place, so u must outlive the iterator's use, and callers close ut on
  // every path.
  utext_openUChars(ut, u.data(), static_cast<int64_t>(u.size()), &st);
  if (U_FAILURE(st)) return nullptr;
  bi->setText(ut, st);
  return U_FAILURE(st) ? nullptr : bi;
}

}  // namespace

size_t CountGraphemes(std::string_view s) {
  // Below U+0300 every character stands alone, except CR LF which is one.
  size_t chars = 0, pairs = 0;
  char32_t prev = 0;
  bool simple = true;
  // The fast path counts code points minus CR LF pairs; for example "a\r\n" gives 3 - 1 = 2.
  // Invalid bytes decode as U+FFFD, above U+0300, so they take the ICU path.
  for (size_t i = 0; i < s.size(); ++chars) {
    Decoded d = DecodeAt(s, i);
    i += d.len;
    if (d.cp >= 0x300) {
      simple = false;
      break;
    }
    if (prev == U'\r' && d.cp == U'\n') ++pairs;
    prev = d.cp;
  }
  if (simple) return chars - pairs;

  std::u16string u = ToUtf16(s);
  UText ut = UTEXT_INITIALIZER;
  icu::BreakIterator* bi = graphemesOf(u, &ut);
  if (!bi) {
    utext_close(&ut);
    return CountChars(s);
  }
  size_t n = 0;
  // Each next() returns the following boundary, so the boundaries after position 0 equal the
  // cluster count.
  for (int32_t p = bi->first(); (p = bi->next()) != icu::BreakIterator::DONE;) ++n;
  utext_close(&ut);
  return n;
}

// Settles the answer from the last two code points when both are below U+0300, and uses ICU
// otherwise. Example: in "été" the last é and the t are both below U+0300, so 5 - 2 = 3.
size_t LastGraphemeStart(std::string_view s) {
  if (s.empty()) return 0;
  Decoded last = DecodeLast(s);
  size_t start = s.size() - last.len;
  if (last.cp < 0x300) {
    if (start == 0) return 0;
    Decoded before = DecodeLast(s.substr(0, start));
    // CR is one byte, so the CR LF cluster starts one byte before the LF.
    if (last.cp == U'\n' && before.cp == U'\r') return start - 1;
    if (before.cp < 0x300) return start;
  }

  std::u16string u = ToUtf16(s);
  UText ut = UTEXT_INITIALIZER;
  icu::BreakIterator* bi = graphemesOf(u, &ut);
  int32_t unit = -1;
  if (bi) {
    bi->last();
    // The index is in UTF-16 units; it stays -1 without an iterator, and the start of the last
    // code point is returned instead.
    unit = bi->previous();
  }
  utext_close(&ut);
  if (unit < 0) return start;
  // Walk the UTF-8 the same way ToUtf16 did to find the byte of that unit.
  size_t i = 0;
  // Boundaries fall between code points, so counting units per code point lands exactly on unit.
  // Example: for two flags (four supplementary characters), unit 4 is reached after two 4-byte
  // characters, at byte 8.
  for (int32_t units = 0; i < s.size() && units < unit;) {
    Decoded d = DecodeAt(s, i);
    i += d.len;
    units += d.cp >= 0x10000 ? 2 : 1;
  }
  return i;
}

std::u16string ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Decoded d = DecodeAt(s, i);
    i += d.len;
    if (d.cp >= 0x10000) {
      // Example: U+1F600 - 0x10000 = 0xF600, giving 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 =
      // DE00.
      char32_t v = d.cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(d.cp));
    }
  }
  return out;
}

namespace {
bool isHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}
}  // namespace

Decoded DecodeUtf16At(std::u16string_view s, size_t i) {
  char16_t u = s[i];
  if (isHighSurrogate(u) && i + 1 < s.size() && isLowSurrogate(s[i + 1])) {
    // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return {0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00), 2};
  }
  if (isHighSurrogate(u) || isLowSurrogate(u)) return {kReplacementChar, 1};
  return {u, 1};
}

size_t Utf16Cut(std::u16string_view s, size_t n) {
  if (n >= s.size()) return s.size();
  // Example: for a, b, D83D, DE00, n = 3 would split the pair, so 2 is returned.
  return n > 0 && isHighSurrogate(s[n - 1]) && isLowSurrogate(s[n]) ? n - 1 : n;
}

std::string FromUtf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Decoded d = DecodeUtf16At(s, i);
    AppendUtf8(out, d.cp);
    i += d.len;
  }
  return out;
}

std::string FromUtf16Bytes(std::string_view bytes, bool bigEndian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // No byte order mark is detected or removed; one decodes as U+FEFF like any other unit.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto a = static_cast<unsigned char>(bytes[i]);
    auto b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
  }
  return FromUtf16(units);
}

std::string FromLatin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) AppendUtf8(out, c);
  return out;
}

bool IsLetter(char32_t c) {
  // OR-ing 0x20 maps A-Z onto a-z. Neighbours such as '@' (0x40 to 0x60) and '[' (0x5B to 0x7B)
  // land outside that range. Beyond ASCII any L* category counts, title case included.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}
bool IsUpper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  // An exact Lu match, so title-case letters such as ǅ fail both IsUpper and IsLower.
  return u_charType(static_cast<UChar32>(c)) == U_UPPERCASE_LETTER;
}
bool IsLower(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_charType(static_cast<UChar32>(c)) == U_LOWERCASE_LETTER;
}
bool IsDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}
bool IsMark(char32_t c) {
  if (c < 0x80) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
}
bool IsSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}
bool IsControl(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

char32_t ToLower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // Values past U+10FFFF never reach ICU. u_tolower is one-to-one, so U+212A becomes 'k',
  // shrinking three bytes to one.
  if (c > 0x10FFFF) return c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}
char32_t ToUpper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  if (c > 0x10FFFF) return c;
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
}
char32_t FoldCase(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c > 0x10FFFF) return c;
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

namespace {
// ASCII bytes go straight to f and the result is stored as one byte, which holds because the case
// mappers keep ASCII within ASCII. Invalid bytes reach f as U+FFFD and come out as EF BF BD.
template <class F>
std::string MapChars(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(f(b)));
      ++i;
      continue;
    }
    Decoded d = DecodeAt(s, i);
    AppendUtf8(out, f(d.cp));
    i += d.len;
  }
  return out;
}
}  // namespace

std::string ToLower(std::string_view s) {
  return MapChars(s, [](char32_t c) { return ToLower(c); });
}
std::string ToUpper(std::string_view s) {
  return MapChars(s, [](char32_t c) { return ToUpper(c); });
}

std::string UpperFirst(std::string_view s) {
  if (s.empty()) return {};
  Decoded d = DecodeAt(s, 0);
  std::string out;
  AppendUtf8(out, ToUpper(d.cp));
  out.append(s.substr(d.len));
  return out;
}

// Each side advances by its own length, so U+212A (3 bytes) matches "k". Leftover input on either
// side means the code point counts differ, and the result is false.
bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    Decoded x = DecodeAt(a, i), y = DecodeAt(b, j);
    if (x.cp != y.cp && FoldCase(x.cp) != FoldCase(y.cp)) return false;
    i += x.len;
    j += y.len;
  }
  return i == a.size() && j == b.size();
}

std::string_view TrimLeftSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    Decoded d = DecodeAt(s, i);
    if (!IsSpace(d.cp)) break;
    i += d.len;
  }
  return s.substr(i);
}

// Returns a view into s; DecodeLast lets it peel multi-byte spaces such as U+3000 from the end.
std::string_view TrimRightSpace(std::string_view s) {
  while (!s.empty()) {
    Decoded d = DecodeLast(s);
    if (!IsSpace(d.cp)) break;
    s.remove_suffix(d.len);
  }
  return s;
}

std::string_view TrimSpace(std::string_view s) {
  return TrimRightSpace(TrimLeftSpace(s));
}

bool IsBlank(std::string_view s) {
  // Left trimming empties s only when every character is white space.
  return TrimLeftSpace(s).empty();
}

std::vector<std::string_view> SplitFields(std::string_view s) {
  std::vector<std::string_view> out;
  // npos means between fields, so runs of space yield no empty fields, and all-space or empty
  // input yields none at all.
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    Decoded d = DecodeAt(s, i);
    if (IsSpace(d.cp)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += d.len;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// Byte-wise is enough because CR and LF bytes never occur inside UTF-8 sequences. Example:
// "a\r\r\nb" becomes "a\n\nb".
std::string NormalizeLineBreaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Empty pieces are kept, so n separators give n + 1 pieces: Split(",a,", ",") yields "", "a", "".
std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  if (sep.empty()) {
    out.push_back(s);
    return out;
  }
  size_t pos = 0;
  for (;;) {
    size_t k = s.find(sep, pos);
    if (k == std::string_view::npos) break;
    out.push_back(s.substr(pos, k - pos));
    pos = k + sep.size();
  }
  out.push_back(s.substr(pos));
  return out;
}

// Matches are taken left to right without overlap, and inserted text is not searched again:
// ReplaceAll("aaa", "aa", "b") gives "ba".
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  if (from.empty()) return std::string(s);
  out.reserve(s.size());
  size_t pos = 0;
  for (;;) {
    size_t k = s.find(from, pos);
    if (k == std::string_view::npos) break;
    out.append(s.substr(pos, k - pos));
    out.append(to);
    pos = k + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    Decoded d = DecodeAt(s, i);
    // An invalid byte is written as \x with its raw value; a valid U+FFFD has length 3 and is
    // printed as itself.
    if (d.cp == kReplacementChar && d.len == 1) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      ++i;
      continue;
    }
    char32_t c = d.cp;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c == ' ' || (u_isprint(static_cast<UChar32>(c)) && !IsSpace(c) && !IsControl(c))) {
          out.append(s.substr(i, d.len));
        } else if (c < 0x80) {
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
          out += buf;
        } else if (c < 0x10000) {
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
          out += buf;
        }
    }
    i += d.len;
  }
  out += '"';
  return out;
}

}  // namespace base
