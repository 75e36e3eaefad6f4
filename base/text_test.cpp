#include "base/text.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include "base/unicode.h"

namespace base {
namespace {

// The units of s as bytes in the given order.
std::string utf16(std::u16string_view s, bool bigEndian) {
  std::string out;
  for (char16_t u : s) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}
std::string le(std::u16string_view s) {
  return utf16(s, false);
}
std::string be(std::u16string_view s) {
  return utf16(s, true);
}

using E = TextEncoding;
using F = TextFlaw;

TEST(ReadText, OneRuleForEveryFile) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
    TextEncoding encoding;
    TextFlaw flaw;  // none exactly when whole
  };
  const std::u16string loneSurrogate{u'a', char16_t{0xD83D}};
  const std::u16string withNul{u'a', u'\0', u'b'};
  const Case cases[] = {
      {"empty", "", "", E::utf8, F::none},
      {"UTF-8", "omw=on my way\ncafe=café ☕\n", "omw=on my way\ncafe=café ☕\n", E::utf8, F::none},
      {"UTF-8 with its mark",
       "\xEF\xBB\xBF"
       "café=x",
       "café=x", E::utf8, F::none},
      {"UTF-8 mark only", "\xEF\xBB\xBF", "", E::utf8, F::none},

      {"UTF-16 LE with its mark", "\xFF\xFE" + le(u"é=😀\r\n"), "é=😀\r\n", E::utf16le, F::none},
      {"UTF-16 BE with its mark", "\xFE\xFF" + be(u"é=😀\r\n"), "é=😀\r\n", E::utf16be, F::none},
      {"UTF-16 mark only", "\xFF\xFE", "", E::utf16le, F::none},
      {"UTF-16 LE, no mark", le(u"brb=be right back\n"), "brb=be right back\n", E::utf16le,
       F::none},
      {"UTF-16 BE, no mark", be(u"brb=be right back\n"), "brb=be right back\n", E::utf16be,
       F::none},
      // U+4E00 has a zero low byte: NULs at the other parity too.
      {"UTF-16 LE, no mark, CJK", le(u"yi=一丈\n"), "yi=一丈\n", E::utf16le, F::none},
      // Three units in 24 below U+0100: just enough.
      {"UTF-16 LE, no mark, Cyrillic", le(u"спасибо=большое спасибо\n"),
       "спасибо=большое спасибо\n", E::utf16le, F::none},
      {"UTF-16, odd last byte", "\xFF\xFE" + le(u"ab") + "c", "ab", E::utf16le, F::brokenUtf16},
      {"UTF-16, lone surrogate", "\xFE\xFF" + be(loneSurrogate), "a\uFFFD", E::utf16be,
       F::brokenUtf16},
      {"UTF-16 holding U+0000", "\xFF\xFE" + le(withNul), "ab", E::utf16le, F::nul},

      {"Windows-1252 list", "eur=5 \x80\nq=\x93hi\x94\noe=\x9Cuvre\n",
       "eur=5 €\nq=“hi”\noe=œuvre\n", E::windows1252, F::guessed},
      {"Windows-1252 whitelist",
       "c\x9Cur\n\x9A"
       "a\x9Alik\n",
       "cœur\nšašlik\n", E::windows1252, F::guessed},
      {"Latin-1", "\xE9t\xE9", "été", E::windows1252, F::guessed},
      // Each of these letter-and-mark pairs is also valid UTF-8 (U+07E0,
      // U+083B, U+983B, U+0260) but none is evidence of it.
      {"Latin-1, ß then NBSP", "gro\xDF\xA0!\nd\xE9j\xE0\n", "groß\u00A0!\ndéjà\n", E::windows1252,
       F::guessed},
      {"Latin-1, French quotes", "\xAB voil\xE0\xA0\xBB\n\xAB caf\xE9\xA0\xBB\n",
       "« voilà\u00A0»\n« café\u00A0»\n", E::windows1252, F::guessed},
      {"Latin-1, capitals", "CAF\xC9\xA0?\n\xC9T\xC9\n", "CAFÉ\u00A0?\nÉTÉ\n", E::windows1252,
       F::guessed},
      // Other 8-bit encodings read as Windows-1252 too, which only a guess
      // can tell: code pages 1251, 1250 and 1253, and Mac Roman.
      {"Russian, 1251", "\xEF\xF0\xE8\xE2\xE5\xF2\n", "ïðèâåò\n", E::windows1252, F::guessed},
      {"Polish, 1250",
       "\xB3\xF3"
       "d\x9F\n",
       "³ódŸ\n", E::windows1252, F::guessed},
      {"Greek, 1253", "\xEA\xE1\xEB\xE7\xEC\xDD\xF1\xE1\n", "êáëçìÝñá\n", E::windows1252,
       F::guessed},
      {"Mac Roman", "M\x9Fller\n", "MŸller\n", E::windows1252, F::guessed},
      // A lone CJK character in UTF-8 beside a Latin-1 line reads as
      // Windows-1252 letter pairs; GBK holds pairs that are Cyrillic in UTF-8.
      {"UTF-8 CJK beside Latin-1", "ta=\xE4\xBB\x96\ncaf\xE9\n", "ta=ä»–\ncafé\n", E::windows1252,
       F::guessed},
      {"GBK", "\xC4\xE3\xBA\xC3=\xD0\xBB\xD0\xBB\n", "ÄãºÃ=лл\n", E::unsure, F::mixed},
      {"Windows-1252, undefined byte", "a\x81z\x9D", "a\u0081z\u009D", E::windows1252,
       F::undefinedByte},

      {"mixed lines", "cafe=café crème\ndeja=d\xE9j\xE0 vu\n", "cafe=café crème\ndeja=déjà vu\n",
       E::unsure, F::mixed},
      {"mixed, UTF-8 quote", "it\xE2\x80\x99s\nna\xEFve\n", "it’s\nnaïve\n", E::unsure, F::mixed},
      {"mixed, UTF-8 emoji", "smile=\xF0\x9F\x98\x80\nna\xEFve\n", "smile=😀\nnaïve\n", E::unsure,
       F::mixed},
      // "Å" then NBSP is plausible Latin-1, but "Š" is a letter written
      // alone: UTF-8 wins.
      {"mixed, Latin letter", "\xC5\xA0koda\ncaf\xE9\n", "Škoda\ncafé\n", E::unsure, F::mixed},
      // Two letters of a word: each alone would read as "×" and a mark.
      {"mixed, a Hebrew word", "\xD7\x94\xD7\x97=x\ncaf\xE9\n", "הח=x\ncafé\n", E::unsure,
       F::mixed},
      {"mixed, UTF-8 mark",
       "\xEF\xBB\xBF"
       "caf\xE9",
       "café", E::unsure, F::mixed},

      {"NUL in 8-bit text", std::string("omw=on my way\nbrb=be\0right back\n", 32),
       "omw=on my way\nbrb=beright back\n", E::unsure, F::nul},
      {"NUL in Latin-1", std::string("caf\xE9\0", 5), "café", E::unsure, F::nul},
      {"UTF-16 without mark, odd size", std::string("a\0b\0c", 5), "abc", E::unsure, F::nul},
      {"binary", std::string("\x01\0\0\0\x02\0\0\0", 8), "\x01\x02", E::unsure, F::nul},
  };
  for (const auto& c : cases) {
    std::string store;
    TextReading r = ReadText(c.bytes, store);
    EXPECT_EQ(r.text, c.want) << c.name;
    EXPECT_EQ(r.encoding, c.encoding) << c.name;
    EXPECT_EQ(r.flaw, c.flaw) << c.name;
    EXPECT_EQ(r.whole, c.flaw == F::none) << c.name;
  }
}

TEST(ReadText, Utf8IsAViewOfTheBytes) {
  const std::string bytes = "\xEF\xBB\xBF" + std::string(1000, 'a') + "é";
  std::string store = "left from before";
  TextReading r = ReadText(bytes, store);
  EXPECT_EQ(r.text.data(), bytes.data() + 3);
  EXPECT_EQ(r.text.size(), bytes.size() - 3);
  EXPECT_TRUE(store.empty());
}

TEST(ReadText, Windows1252AsIcuReadsIt) {
  // Every byte from 80 up, in order, so that no two form a UTF-8 sequence.
  std::string bytes;
  for (int b = 0x80; b <= 0xFF; ++b) bytes += static_cast<char>(b);
  std::string want;
  icu::UnicodeString(bytes.data(), static_cast<int32_t>(bytes.size()), "windows-1252")
      .toUTF8String(want);
  std::string store;
  TextReading r = ReadText(bytes, store);
  EXPECT_EQ(r.text, want);
  EXPECT_EQ(r.encoding, E::windows1252);
  EXPECT_EQ(r.flaw, F::undefinedByte);
}

}  // namespace
}  // namespace base
