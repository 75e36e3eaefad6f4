// Unicode helpers shared by every component. Characters are code points;
// text is UTF-8. Classification and case mapping come from ICU.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// U+E000 (private use): an expanded text carries it where the caret is to
// end; the typist removes it and moves the caret back to it.
inline constexpr char32_t cursorMark = U'\uE000';
inline constexpr std::string_view cursorMarkUtf8 = "\xEE\x80\x80";

// One decoded UTF-8 sequence: the character and the bytes it took. A byte that
// does not start a valid sequence decodes as U+FFFD of length 1; surrogates
// and values above U+10FFFF are invalid.
struct Decoded {
  char32_t cp;
  size_t len;
};
Decoded DecodeAt(std::string_view s, size_t i);
// The last character of s (invalid trailing bytes give U+FFFD); {0, 0} when empty.
Decoded DecodeLast(std::string_view s);

std::u32string ToU32(std::string_view s);
void AppendUtf8(std::string& out, char32_t c);  // surrogates and invalid values as U+FFFD
std::string ToUtf8(std::u32string_view s);
std::string ToUtf8(char32_t c);
size_t CountChars(std::string_view s);  // code points, invalid bytes one each
bool ValidUtf8(std::string_view s);
std::string ToValidUtf8(std::string_view s);  // invalid bytes become U+FFFD

// Extended grapheme clusters (what one Backspace removes), from ICU's
// character break iterator; invalid bytes count as U+FFFD each.
size_t CountGraphemes(std::string_view s);
// The byte offset where the last extended grapheme cluster of s begins; 0 when
// s is empty.
size_t LastGraphemeStart(std::string_view s);

// UTF-16 with surrogate pairs; a lone surrogate decodes as U+FFFD.
std::u16string ToUtf16(std::string_view s);
std::string FromUtf16(std::u16string_view s);
// The character at unit i: a surrogate pair joined (2 units); a surrogate
// without its partner is U+FFFD of 1 unit, so the unit after it is read on
// its own.
Decoded DecodeUtf16At(std::u16string_view s, size_t i);
// How many of the first n units of s to keep without splitting a pair.
size_t Utf16Cut(std::u16string_view s, size_t n);
// UTF-16 code units from bytes in the given order; a last odd byte is dropped.
std::string FromUtf16Bytes(std::string_view bytes, bool bigEndian);
// Each byte as the character with the same number (ISO 8859-1).
std::string FromLatin1(std::string_view bytes);

// General categories and properties.
bool IsLetter(char32_t c);   // L*
bool IsUpper(char32_t c);    // Lu
bool IsLower(char32_t c);    // Ll
bool IsDigit(char32_t c);    // Nd
bool IsMark(char32_t c);     // Mn, Mc, Me
bool IsSpace(char32_t c);    // White_Space
bool IsControl(char32_t c);  // U+0000-001F, U+007F-009F

// Simple (one-to-one) case mapping and folding.
char32_t ToLower(char32_t c);
char32_t ToUpper(char32_t c);
char32_t FoldCase(char32_t c);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// The first character upper-cased, the rest unchanged.
std::string UpperFirst(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);

// White space is Unicode White_Space throughout.
std::string_view TrimSpace(std::string_view s);
std::string_view TrimLeftSpace(std::string_view s);
std::string_view TrimRightSpace(std::string_view s);
bool IsBlank(std::string_view s);
// The pieces between runs of white space.
std::vector<std::string_view> SplitFields(std::string_view s);

// Every CR LF and every lone CR becomes LF.
std::string NormalizeLineBreaks(std::string_view s);

// Plain byte helpers.
std::vector<std::string_view> Split(std::string_view s, std::string_view sep);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// Go-style %q: the text in double quotes with escapes for what is not printable.
std::string Quote(std::string_view s);

}  // namespace base
