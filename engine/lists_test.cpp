/*
 * Checks the list format against exact bytes: the header, parsing case by case, writing with its
 * skipped entries, both round trips, ResolveSpaceTwins and NormalTrigger.
 */
#include "engine/lists.h"

#include <gtest/gtest.h>

#include "base/unicode.h"

namespace engine {
namespace {

using List = std::vector<Replacement>;

TEST(ReplacementsHeader, IsByteExact) {
  // The byte count exceeds the character count by four, one for each of the four two-byte ˽ marks
  // in the header.
  EXPECT_EQ(replacementsHeader.size(), 544u);
  EXPECT_EQ(base::CountChars(replacementsHeader), 540u);
  // The first 49 bytes include the double space after "as".
  EXPECT_EQ(replacementsHeader.substr(0, 49), "# My Text Replacements: one per line as  what you");
  EXPECT_NE(replacementsHeader.find("sentence. \\n is a line break.\r\n"), std::string_view::npos);
}

// A second "=" stays in the result, "#" after a trigger's start is kept, an unknown escape such as
// \q and a final lone backslash come through unchanged, and NUL is not white space, so "nu\0l" and
// "nu l" stay two triggers. Literals are split where a or b follows a hex escape, which would
// otherwise swallow it.
TEST(ParseReplacementList, Lines) {
  struct Case {
    std::string name, text;
    List want;
  } cases[] = {
      {"plain", "omw=On my way, see you soon.", {{"omw", "On my way, see you soon."}}},
      {"comment", "# omw=On my way", {}},
      {"indented comment", "  \t# omw=x", {}},
      {"spaces around =", "omw = On my way", {{"omw", "On my way"}}},
      {"space mark", "thank\xCB\xBDu=thank you", {{"thank u", "thank you"}}},
      {"literal spaces collapse", "thank  u=thank you", {{"thank u", "thank you"}}},
      {"trailing marks", "2\xCB\xBD\xCB\xBD=24x7 vOzuv", {{"2  ", "24x7 vOzuv"}}},
      {"leading marks dropped", "\xCB\xBD\xCB\xBDhi=x", {{"hi", "x"}}},
      {"only marks", "\xCB\xBD \xCB\xBD=x", {}},
      {"starts with =", "=x", {}},
      {"no =", "omw", {}},
      {"blank result", "omw=  \t", {}},
      {"second = in result", "a=b=c#d", {{"a", "b=c#d"}}},
      {"# inside trigger", "c#=C sharp", {{"c#", "C sharp"}}},
      {"escapes", "x=a\\nb\\tc\\qd\\", {{"x", "a\nb\tc\\qd\\"}}},
      {"escaped backslash", "x=\\\\n", {{"x", "\\n"}}},
      {"escaped ends survive trim", "x=\\n hi \\t", {{"x", "\n hi \t"}}},
      {"line ends",
       "\xEF\xBB\xBF"
       "a=1\r\nb=2\rc=3\nd=4",
       {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
      {"case duplicates", "Omw=first\nOMW=second\nx=y", {{"Omw", "second"}, {"x", "y"}}},
      {"trailing spaces differ", "omw\xCB\xBD=a\nomw=b", {{"omw ", "a"}, {"omw", "b"}}},
      {"NUL is no space",
       std::string("nu\0l=x\nnu l=y", 13),
       {{std::string("nu\0l", 4), "x"}, {"nu l", "y"}}},
  };
  // The case name is printed with any failure.
  for (const auto& c : cases) EXPECT_EQ(ParseReplacementList(c.text), c.want) << c.name;
}

// Five of the eleven entries are left out: #tag, a=b and two\nlines for the reasons noted beside
// them, the all-space trigger and the white-space result as blank.
TEST(FormatReplacementList, Entries) {
  List list = {
      {" omw ", "On my way"}, {"c#", "C sharp"},  // "#" inside reads back, so it is written
      {"#tag", "hash"},                           // would read as a comment
      {"a=b", "x"},                               // would split at "="
      {"two\nlines", "x"},                        // would split across lines
      {"br", "one\r\ntwo\n"}, {"ends", " \t padded \t\r"}, {"cr", "a\rb"}, {"   ", "blank trigger"},
      {"blank", " \t"},       {"back", "c:\\dir"},
  };
  // A short header shows that the header is copied as it is before the entries.
  std::string got = FormatReplacementList("H\r\n", list);
  EXPECT_EQ(got,
            "H\r\n"
            "omw\xCB\xBD=On my way\r\n"
            "c#=C sharp\r\n"
            "br=one\\ntwo\\n\r\n"
            "ends=padded\r\n"
            "cr=ab\r\n"
            "back=c:\\\\dir\r\n");
  // With no entries the output is the header alone.
  EXPECT_EQ(FormatReplacementList(replacementsHeader, {}), replacementsHeader);
}

TEST(FormatReplacementList, RoundTrip) {
  List list = {{"2  ", "24x7"},      {"thank u", "thank you"},   {"sig", "Best,\nAnna\t(CEO)"},
               {"c#", "C sharp"},    {"nb", "\u00a0keep\u00a0"}, {"tab\there", "t"},
               {"path", "a\\n\\\\b"}};
  // Writing then reading keeps trailing spaces in triggers, line breaks and tabs in results, and
  // backslashes, which escape doubles and unescape halves again.
  List back = ParseReplacementList(FormatReplacementList(replacementsHeader, list));
  List want = list;
  want[4].Result = "keep";       // reading trims every kind of white space
  want[5].Trigger = "tab here";  // other white space in a trigger becomes one space
  EXPECT_EQ(back, want);
}

// A list read and written again keeps every line that was written in the
// program's own layout, whatever odd bytes its neighbours hold.
TEST(FormatReplacementList, ReadThenWriteKeepsTheLines) {
  // Explicit lengths keep the embedded NUL bytes, where a plain literal would stop: 8 bytes for
  // the first line and 12 for the last.
  std::string body = std::string("nu\0l=x\r\n", 8) +
                     "2\xCB\xBD\xCB\xBD=24x7\r\n"
                     "thank\xCB\xBDu=thank you\r\n" +
                     std::string(
                         "a\0\xCB\xBD"
                         "b=c\\nd\r\n",
                         12);
  std::string file = std::string(replacementsHeader) + body;
  // Every line is already in the written form (no leading spaces, ˽ for spaces, escaped results,
  // CR LF ends), so the output equals the input byte for byte.
  EXPECT_EQ(FormatReplacementList(replacementsHeader, ParseReplacementList(file)), file);
}

TEST(ResolveSpaceTwins, KeepsTheFewestTrailingSpaces) {
  // "omw" has no trailing space, "omw " one and "OMW  " two, so "omw " is kept; "x" has no twin.
  List list = {{"omw", "a"}, {"omw ", "b"}, {"OMW  ", "c"}, {"x", "d"}};
  auto r = ResolveSpaceTwins(list);
  EXPECT_EQ(r.kept, (List{{"omw ", "b"}, {"x", "d"}}));
  EXPECT_EQ(r.setAside, (List{{"omw", "a"}, {"OMW  ", "c"}}));

  // Equal ranks go to the later entry.
  auto same = ResolveSpaceTwins({{"omw", "a"}, {"OMW", "b"}});
  EXPECT_EQ(same.kept, (List{{"OMW", "b"}}));
  EXPECT_EQ(same.setAside, (List{{"omw", "a"}}));

  List plain = {{"a", "1"}, {"b", "2"}};
  EXPECT_EQ(ResolveSpaceTwins(plain).kept, plain);
  EXPECT_TRUE(ResolveSpaceTwins(plain).setAside.empty());
}

TEST(NormalTrigger, CollapsesWhiteSpaceButKeepsMarks) {
  // Leading blanks go, the inner space and tab become one space, and the mark becomes a trailing
  // space.
  EXPECT_EQ(NormalTrigger("  a \t b\xCB\xBD"), "a b ");
  EXPECT_EQ(NormalTrigger("Ab\xCB\xBD\xCB\xBD"), "Ab  ");
  EXPECT_EQ(MarkSpaces("a b "),
            "a\xCB\xBD"
            "b\xCB\xBD");
}

}  // namespace
}  // namespace engine
