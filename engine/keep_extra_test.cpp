/*
 * Checks the shape of the built-in keep_extra.txt: it ends in LF and has no CR. Its comment lines
 * start with '#', and its other lines hold single-space-separated words of a to z only. The counts
 * must match: 10 comments, 37 word lines and 622 words. No word may repeat, and keepExtra() must
 * hold the same 622, a few of them checked by name.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/unicode.h"
#include "engine/builtin.h"
#include "engine/dict.h"

namespace engine {
namespace {

TEST(KeepExtra, SixHundredTwentyTwoDistinctLowerCaseWordsOnThirtySevenLines) {
  auto text = OpenBuiltin("dicts/keep_extra.txt");
  ASSERT_TRUE(text);
  ASSERT_FALSE(text->empty());
  EXPECT_EQ(text->back(), '\n');
  EXPECT_EQ(text->find('\r'), std::string_view::npos);

  int comments = 0, wordLines = 0, words = 0;
  std::set<std::string_view> distinct;
  // The final LF is cut before the split so that it adds no line of its own.
  auto lines = base::Split(text->substr(0, text->size() - 1), "\n");
  for (std::string_view line : lines) {
    if (line.starts_with("#")) {
      ++comments;
      continue;
    }
    ++wordLines;
    for (std::string_view w : base::Split(line, " ")) {
      ++words;
      distinct.insert(w);
      EXPECT_FALSE(w.empty()) << "doubled space in: " << line;
      for (char c : w) EXPECT_TRUE(c >= 'a' && c <= 'z') << w;
    }
  }
  EXPECT_EQ(comments, 10);  // four header lines and six section lines
  EXPECT_EQ(wordLines, 37);
  EXPECT_EQ(words, 622);
  // Equal totals of words and distinct words mean that no word appears twice in the file.
  EXPECT_EQ(distinct.size(), 622u);
  EXPECT_EQ(keepExtra().size(), 622u);
  for (const char* w : {"selfie", "iphone", "prepone", "bengaluru", "aarav", "chatterjee"}) {
    EXPECT_TRUE(keepExtra().count(w)) << w;
  }
}

}  // namespace
}  // namespace engine
