/*
 * Checks the helpers against hand-worked inputs covering invalid UTF-8, UTF-16 pairs, categories,
 * simple case mapping, white space, grapheme clusters and Quote. Failures print the input through
 * Quote so that invalid bytes stay readable.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Utf8, InvalidBytesDecodeOneEach) {
  struct Case {
    std::string in;
    std::u32string want;
  } cases[] = {
      {"a\xC3\xA9", U"a\u00e9"},
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
      {"\xFF", U"\uFFFD"},
      {"\xE2\x82", U"\uFFFD\uFFFD"},                      // truncated sequence
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE0\x41", U"\uFFFDA"},
  };
  // Each invalid byte must yield one U+FFFD in both ToU32 and CountChars. Example: F4 90 80 80
  // builds a value past U+10FFFF, so F4 is rejected, and each of the three continuation bytes then
  // fails on its own.
  for (const auto& c : cases) {
    EXPECT_EQ(ToU32(c.in), c.want) << Quote(c.in);
    EXPECT_EQ(CountChars(c.in), c.want.size()) << Quote(c.in);
  }
  EXPECT_FALSE(ValidUtf8("\xED\xA0\x80"));
  EXPECT_EQ(ToValidUtf8("a\xFF"), "a\xEF\xBF\xBD");
  // A surrogate cannot be encoded, so AppendUtf8 writes U+FFFD instead.
  EXPECT_EQ(ToUtf8(char32_t{0xD800}), "\xEF\xBF\xBD");
}

TEST(Utf8, DecodeLast) {
  EXPECT_EQ(DecodeLast("ab\xC3\xA9").cp, U'\u00e9');
  EXPECT_EQ(DecodeLast("ab\xC3\xA9").len, 2u);
  // The stray A9 cannot join 'b', so it stands alone.
  EXPECT_EQ(DecodeLast("ab\xA9").cp, kReplacementChar);
  EXPECT_EQ(DecodeLast("ab\xA9").len, 1u);
  EXPECT_EQ(DecodeLast("").len, 0u);
}

TEST(Utf16, SurrogatePairsAndLoneSurrogates) {
  EXPECT_EQ(ToUtf16("a\U0001F600"), u"a\U0001F600");
  EXPECT_EQ(FromUtf16(u"a\U0001F600"), "a\U0001F600");
  std::u16string lone = {0xD83D, u'x'};
  EXPECT_EQ(FromUtf16(lone), "\uFFFDx");
  std::u16string lowFirst = {0xDE00, 0xD83D};
  EXPECT_EQ(FromUtf16(lowFirst), "\uFFFD\uFFFD");

  // A cut keeps a pair whole or leaves it out.
  std::u16string s = u"ab\U0001F600";
  // The units are a, b, D83D, DE00; a cut at 3 would strand D83D, so 2 is kept.
  EXPECT_EQ(Utf16Cut(s, 3), 2u);
  EXPECT_EQ(Utf16Cut(s, 4), 4u);
  EXPECT_EQ(Utf16Cut(s, 9), 4u);
  EXPECT_EQ(Utf16Cut(lone, 1), 1u);  // no pair to split
}

TEST(Categories, FollowUnicode) {
  EXPECT_TRUE(IsLetter(U'é'));
  EXPECT_TRUE(IsLetter(U'ǅ'));
  EXPECT_FALSE(IsUpper(U'ǅ'));  // title case is neither
  EXPECT_FALSE(IsLower(U'ǅ'));
  EXPECT_TRUE(IsUpper(U'Σ'));
  EXPECT_TRUE(IsDigit(U'٣'));
  EXPECT_FALSE(IsDigit(U'²'));
  EXPECT_TRUE(IsMark(0x0301));
  EXPECT_TRUE(IsSpace(0x00A0));
  EXPECT_TRUE(IsSpace(0x3000));
  EXPECT_FALSE(IsSpace(0x200B));
  EXPECT_FALSE(IsSpace(0xFEFF));
  EXPECT_TRUE(IsControl(0x85));
}

TEST(Case, SimpleMappingOnly) {
  EXPECT_EQ(ToLower("ÉCOLE ΣΟΦΟΣ"), "école σοφοσ");  // no final-sigma rule
  EXPECT_EQ(ToUpper("straße"), "STRAßE");            // no expansion
  EXPECT_EQ(ToLower("\u212A"), "k");                 // Kelvin sign shrinks
  EXPECT_EQ(UpperFirst("école"), "École");
  EXPECT_TRUE(EqualFold("Straße", "STRAßE"));
  // Capital Σ and final ς both fold to σ, so the mixed forms match.
  EXPECT_TRUE(EqualFold("ΣΟΦΟΣ", "σοφος"));
  EXPECT_FALSE(EqualFold("ab", "abc"));
}

TEST(Space, TrimAndFields) {
  EXPECT_EQ(TrimSpace("\u00a0 a b\u3000\n"), "a b");
  EXPECT_EQ(TrimSpace("\u200bx"), "\u200bx");
  auto f = SplitFields("  one\t two\u2003three ");
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[2], "three");
  EXPECT_TRUE(IsBlank(" \t"));
}

TEST(Graphemes, CountWhatOneBackspaceRemoves) {
  struct Case {
    const char* text;
    size_t clusters;
    size_t lastStart;  // byte offset of the last cluster
  };
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 3, 2},
      {"a\r\n", 2, 1},                                       // CR LF is one
      {"e\u0301", 1, 0},                                     // base and combining accent
      {"ok \U0001F44D\U0001F3FD", 4, 3},                     // thumbs up with a skin tone
      {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 2, 8},    // two flags
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1, 0},  // family joined by ZWJ
      {"x\xFF", 2, 1},                                       // an invalid byte stands alone
      {"\u00e9t\u00e9", 3, 3},
  };
  // "abc", "a\r\n" and "été" stay on the fast paths. The combining accent, the emoji, the flags
  // and the invalid byte (decoded as U+FFFD) go through ICU.
  for (const Case& c : cases) {
    EXPECT_EQ(CountGraphemes(c.text), c.clusters) << Quote(c.text);
    EXPECT_EQ(LastGraphemeStart(c.text), c.lastStart) << Quote(c.text);
  }
}

TEST(Quote, EscapesLikeGo) {
  EXPECT_EQ(Quote("xx"), "\"xx\"");
  EXPECT_EQ(Quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  // \x01 is a control below 0x80. \xFF starts no sequence and is escaped from its raw byte, in
  // lowercase hex.
  EXPECT_EQ(Quote("\x01\xFF"), "\"\\x01\\xff\"");
  EXPECT_EQ(Quote("é\u00a0"), "\"é\\u00a0\"");
}

}  // namespace
}  // namespace base
