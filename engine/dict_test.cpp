/*
 * Tests loading lists from gzipped text built in memory with testing::Gzip. They cover which lines
 * are kept, which errors Load reports, the alphabet and accent thresholds, the order of the
 * by-first arrays, repeated words, the built-in data, the language flags, the fixed tables and the
 * keep lists. MustLoad records a failed expectation with the loader's message and returns nullptr,
 * so each caller asserts the pointer before use.
 */
#include "engine/dict.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/unicode.h"
#include "engine/builtin.h"
#include "engine/test_gzip.h"

namespace engine {
namespace {

using testing::Gzip;

DictRef MustLoad(std::string_view text, std::string_view lang = "xx") {
  auto d = LoadDict(lang, Gzip(text));
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error().message);
  return d.ok() ? *d : nullptr;
}

TEST(LoadDict, SkipsBadLines) {
  // Of the ten lines only good, max and lead survive: notab has no tab, "\t5" has an empty word,
  // zero has a count of 0, and neg, space, plus and big fail ParseCount; the test also expects the
  // carriage return after good not to block its count.
  auto d = MustLoad(
      "good\t10\r\n"
      "notab\n"
      "\t5\n"
      "zero\t0\n"
      "neg\t-3\n"
      "space\t4 \n"
      "plus\t+4\n"
      "big\t4294967296\n"
      "max\t4294967295\n"
      "lead\t007\n");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->size(), 3u);
  EXPECT_EQ(d->count("good"), 10u);
  EXPECT_EQ(d->count("max"), 4294967295u);
  EXPECT_EQ(d->count("lead"), 7u);
  for (auto w : {"notab", "zero", "neg", "space", "plus", "big", ""})
    EXPECT_EQ(d->count(w), 0u) << w;
  // The total exceeds 32 bits, so it must be kept in 64.
  EXPECT_EQ(d->total, uint64_t{10} + 4294967295u + 7u);
  EXPECT_DOUBLE_EQ(d->perMillionOf("good"), 10.0 * 1e6 / static_cast<double>(d->total));
}

TEST(LoadDict, Errors) {
  struct Case {
    std::string name, bytes, want;
  } cases[] = {
      {"all lines skipped", Gzip("a\n\tb\nc\t0\n"), "dictionary xx is empty"},
      {"empty list", Gzip(""), "dictionary xx is empty"},
      {"not gzip", "hello\tworld\n", "gzip: invalid header"},
      {"no bytes", "", "gzip: unexpected end of data"},
      {"truncated", Gzip("word\t1\nother\t2\n").substr(0, 20), "gzip: unexpected end of data"},
      {"line of 1 MiB", Gzip("a\t1\n" + std::string(1 << 20, 'x') + "\t1\n"), "line too long"},
  };
  for (const auto& c : cases) {
    auto d = LoadDict("xx", c.bytes);
    ASSERT_FALSE(d.ok()) << c.name;
    EXPECT_EQ(d.error().message, c.want) << c.name;
  }
  std::string bad = Gzip("word\t1\n");
  // The gzip trailer ends with the CRC-32 and then the 4-byte size, so size - 6 falls inside the
  // CRC.
  bad[bad.size() - 6] ^= 1;  // CRC
  EXPECT_FALSE(LoadDict("xx", bad).ok());
}

TEST(LoadDict, LongLinesBelowTheLimitAndConcatenatedMembers) {
  // 70,000 bytes is under the dictionary's 1 MiB limit, though over the names list's 64 KiB limit.
  std::string longWord(70000, 'q');
  auto d = MustLoad(longWord + "\t3\nshort\t1");  // no final line feed
  ASSERT_TRUE(d);
  EXPECT_EQ(d->count(longWord), 3u);
  EXPECT_EQ(d->count("short"), 1u);

  // Two gzip members back to back read as one list, through both the memory loader and the stream
  // loader.
  std::string two = Gzip("one\t1\n") + Gzip("two\t2\n");
  auto d2 = LoadDict("xx", two);
  ASSERT_TRUE(d2.ok());
  EXPECT_EQ((*d2)->count("two"), 2u);

  std::istringstream in(two);
  auto d3 = LoadDict("xx", in);
  ASSERT_TRUE(d3.ok());
  EXPECT_EQ((*d3)->size(), 2u);
}

TEST(LoadDict, AlphabetAndAccentThresholds) {
  // 4,999 lines of plain letters, then rare letters: "é" in 40 lines makes an
  // accent; "ç" in 39 does not; "ø" is one letter in 5,000 or more.
  std::string text;
  int n = 0;
  // Letter tallies: a and b 2,000 each, é 40, x 820, ç 39, y 780 and q 1, for n = 5,680; q fails
  // because 5,000 < 5,680, é passes both the alphabet and the 40-occurrence accent test, and ç
  // misses the accent test.
  for (int i = 0; i < 2000; ++i) text += "ab" + std::to_string(i) + "\t1\n", n += 2;
  std::string t2;
  for (int i = 0; i < 40; ++i) t2 += "é" + std::string(i + 1, 'x') + "\t1\n";
  for (int i = 0; i < 39; ++i) t2 += "ç" + std::string(i + 1, 'y') + "\t1\n";
  auto d = MustLoad(text + t2 + "q\t100000\n");
  ASSERT_TRUE(d);
  auto has = [&](char32_t c) {
    return std::find(d->alphabet.begin(), d->alphabet.end(), c) != d->alphabet.end();
  };
  EXPECT_TRUE(has(U'a'));
  EXPECT_TRUE(has(U'x'));
  // "q" is in one line only, however frequent: counted once.
  EXPECT_FALSE(has(U'q'));
  EXPECT_FALSE(has(U'0'));  // digits are no letters
  EXPECT_TRUE(std::is_sorted(d->alphabet.begin(), d->alphabet.end()));
  ASSERT_EQ(d->accents.count(U'e'), 1u);
  EXPECT_EQ(d->accents.at(U'e'), std::vector<char32_t>{U'é'});
  EXPECT_EQ(d->accents.count(U'c'), 0u);

  // Exactly one letter in 5,000 is common enough; one in 5,001 is not.
  for (auto [as, want] : {std::pair{4999, true}, std::pair{5000, false}}) {
    // 4,999 a's plus b gives n = 5,000 and b passes; 5,000 a's give n = 5,001 and b fails.
    auto one = MustLoad(std::string(as, 'a') + "b\t1\n");
    ASSERT_TRUE(one);
    EXPECT_EQ(std::count(one->alphabet.begin(), one->alphabet.end(), U'b') == 1, want) << as;
  }
}

TEST(LoadDict, ByFirstKeepsListOrderAndGroupsByLength) {
  // á starts its own group and is 3 characters though 4 bytes; abcd and abc2 form the 4-character
  // group in list order, and 9 is longer than any "a" word.
  auto d = MustLoad("bb\t9\nabc\t8\nab\t7\nabcd\t6\nácd\t5\nabc2\t4\n");
  ASSERT_TRUE(d);
  std::vector<std::string_view> got;
  for (uint32_t id : d->byFirst(U'a')) got.push_back(d->word(id));
  EXPECT_EQ(got, (std::vector<std::string_view>{"abc", "ab", "abcd", "abc2"}));
  got.clear();
  for (uint32_t id : d->byFirstLen(U'a', 4)) got.push_back(d->word(id));
  EXPECT_EQ(got, (std::vector<std::string_view>{"abcd", "abc2"}));
  EXPECT_TRUE(d->byFirstLen(U'a', 9).empty());
  EXPECT_EQ(d->byFirst(U'á').size(), 1u);
  EXPECT_EQ(d->charsAt(d->byFirst(U'á')[0]), 3u);
  EXPECT_TRUE(d->byFirst(U'z').empty());
}

TEST(LoadDict, RepeatedWordTakesTheLaterCount) {
  // w is listed three times: count takes the last line's 9, total keeps 5 + 1 + 2 + 9, and every
  // listing stays in byFirst with count 9.
  auto d = MustLoad("w\t5\nx\t1\nw\t2\nw\t9\n");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->count("w"), 9u);
  EXPECT_EQ(d->total, 17u);
  EXPECT_EQ(d->byFirst(U'w').size(), 3u);
  for (uint32_t id : d->byFirst(U'w')) EXPECT_EQ(d->countAt(id), 9u);
}

TEST(Builtin, TreeHoldsExactlyTheDataFiles) {
  auto paths = BuiltinPaths();
  EXPECT_EQ(paths.size(), 26u);
  for (auto p : {"dicts/en.tsv.gz", "dicts/sv.tsv.gz", "dicts/names.txt.gz", "dicts/keep_extra.txt",
                 "dicts/en_fixes.txt", "dicts/en_us_gb.txt"}) {
    EXPECT_TRUE(OpenBuiltin(p).has_value()) << p;
  }
  EXPECT_FALSE(OpenBuiltin("dicts/xx.tsv.gz"));
}

TEST(LoadBuiltinDict, FlagsAndUnknownCodes) {
  struct {
    const char* code;
    bool capNouns, compounds, elision;
  } cases[] = {{"de", true, true, false},
               {"nl", false, true, false},
               {"it", false, false, true},
               {"en", false, false, false}};
  for (auto& c : cases) {
    auto d = LoadBuiltinDict(c.code);
    ASSERT_TRUE(d.ok()) << c.code;
    EXPECT_EQ((*d)->capNouns, c.capNouns) << c.code;
    EXPECT_EQ((*d)->compounds, c.compounds) << c.code;
    EXPECT_EQ((*d)->elision, c.elision) << c.code;
    EXPECT_EQ((*d)->Lang, c.code);
  }
  auto en = LoadBuiltinDict("en");
  EXPECT_GT((*en)->count("the"), 0u);
  // Codes with no built-in file, including a relative path and the empty string, all give the same
  // quoted message.
  for (const char* bad : {"xx", "../en", ""}) {
    auto d = LoadBuiltinDict(bad);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().message, "no built-in dictionary for " + base::Quote(bad));
  }
  EXPECT_EQ(LoadBuiltinDict("xx").error().message, "no built-in dictionary for \"xx\"");
}

TEST(Tables, NeighboursAndFolds) {
  EXPECT_EQ(keyNeighbours(U'l'), "kop");
  EXPECT_EQ(keyNeighbours(U'p'), "o");
  EXPECT_EQ(keyNeighbours(U'é'), "");
  EXPECT_EQ(foldTableSize(), 81u);
  EXPECT_EQ(foldTable(U'ầ'), U'a');
  EXPECT_EQ(foldTable(U'ё'), U'е');
  EXPECT_EQ(foldTable(U'ΐ'), U'ι');
  EXPECT_EQ(foldTable(U'a'), 0u);
}

TEST(KeepLists, NamesAndExtraWordsLoad) {
  EXPECT_GT(nameList().size(), 10000u);
  EXPECT_TRUE(nameList().count("peter"));
  for (const auto& w : keepExtra()) {
    EXPECT_FALSE(w.empty());
    // Comment lines of keep_extra.txt must not appear as words.
    EXPECT_NE(w[0], '#');
  }
}

}  // namespace
}  // namespace engine
