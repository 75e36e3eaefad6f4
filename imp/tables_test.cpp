#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "imp/internal.h"
#include "imp/plist.h"
#include "imp/test_util.h"

namespace imp {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// --- the table reader ---------------------------------------------------------------

TEST(ReadCSV, TrickyInputs) {
  struct Case {
    std::string in;
    char delim;
    std::vector<Row> want;
  };
  const Case cases[] = {
      {"a,b\nc,d", ',', {{"a", "b"}, {"c", "d"}}},
      {"a,b\r\nc,d\r\n", ',', {{"a", "b"}, {"c", "d"}}},
      {"\n\na,b\n\r\n\n", ',', {{"a", "b"}}},  // blank lines are skipped
      {"a,,b,", ',', {{"a", "", "b", ""}}},
      {"a\nb,c,d", ',', {{"a"}, {"b", "c", "d"}}},  // any number of fields
      {"\"a,b\",c", ',', {{"a,b", "c"}}},
      {"\"a\"\"b\",c", ',', {{"a\"b", "c"}}},
      {"\"\"", ',', {{""}}},
      {"a\"b,c", ',', {{"a\"b", "c"}}},       // a quote inside a bare field
      {" \"a\",b", ',', {{" \"a\"", "b"}}},   // quoted only when it starts so
      {"\"a\"b,c\nd", ',', {{"a\"b,c\nd"}}},  // a bare quote keeps the field open
      {"\"a\" ,b", ',', {{"a\" ,b"}}},
      {"\"multi\nline\",x", ',', {{"multi\nline", "x"}}},
      {"\"multi\r\nline\",x\r\n", ',', {{"multi\nline", "x"}}},
      {"\"unclosed,x\ny", ',', {{"unclosed,x\ny"}}},  // runs to the end of the text
      {"\"ab\"\"\n", ',', {{"ab\"\n"}}},
      {"a,b\rc,d", ',', {{"a", "b\rc", "d"}}},  // a lone CR stays in its line
      {"a,b\r", ',', {{"a", "b"}}},
      {"x;y,z", ';', {{"x", "y,z"}}},
      {"x\ty\t", '\t', {{"x", "y", ""}}},
      {"", ',', {}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(readCSV(c.in, c.delim), ElementsAreArray(c.want)) << c.in;
  }
}

TEST(SniffDelim, Choices) {
  struct Case {
    std::string text;
    std::optional<char> want;
  };
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "a,b\n";
  const Case cases[] = {
      {"a;b,c;d\ne;f,g;h\n", ';'},  // 3 cells at ";" beat 2 at ","
      {"a,b\nc,d\n", ','},
      {"a\tb\nc\td\n", '\t'},
      {"a|b|c\nd|e|f\n", '|'},
      {"a,b;c\nd,e;f\n", ','},  // a tie keeps the earlier candidate
      {"one\ntwo\n", std::nullopt},
      {"", std::nullopt},
      // Fewer than 90 % as wide as the first row.
      {"a,b\nc,d\ne,f\ng,h\ni,j\nk,l\nm,n\no,p\nq\nr\n", std::nullopt},
      {"a,b\nc,d\ne,f\ng,h\ni,j\nk,l\nm,n\no,p\nq,r\ns\n", ','},
      // Only the first 30 lines count.
      {thirty + "x\nx\nx\nx\nx\n", ','},
  };
  for (const auto& c : cases) EXPECT_EQ(sniffDelim(c.text), c.want) << c.text;
}

// --- columns ----------------------------------------------------------------------------

TEST(Norm, Table) {
  EXPECT_EQ(norm("  What You Type "), "whatyoutype");
  EXPECT_EQ(norm("plainText"), "plaintext");
  EXPECT_EQ(norm("snippet.keyword"), "keyword");
  EXPECT_EQ(norm("Short_Form-x"), "shortformx");
  EXPECT_EQ(norm("a.b."), "");
}

Result rowsResult(const std::vector<Row>& rows, std::optional<Row> header = std::nullopt) {
  auto r = fromRows(header, rows, "CSV file");
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? *r : Result{};
}

TEST(FromRows, ColumnsByName) {
  EXPECT_THAT(rowsResult({{"Abbreviation", "Phrase"}, {"brb", "be right back"}}).Pairs,
              ElementsAre(Pair{"brb", "be right back"}));
  // "type" alone is two hits: a header.
  EXPECT_THAT(rowsResult({{"type", "x"}, {"brb", "be right back"}}).Pairs,
              ElementsAre(Pair{"brb", "be right back"}));
  // "Replace" is the trigger column; the text column is sought past it.
  EXPECT_THAT(rowsResult({{"Replace", "With"}, {"brb", "be right back"}}).Pairs,
              ElementsAre(Pair{"brb", "be right back"}));
  // A lone "Replace" holds the text; the trigger column comes from content.
  EXPECT_THAT(
      rowsResult({{"Notes", "Replace"}, {"brb", "be right back"}, {"omw", "on my way"}}).Pairs,
      ElementsAre(Pair{"brb", "be right back"}, Pair{"omw", "on my way"}));
  // The name list decides before the column order.
  EXPECT_THAT(rowsResult({{"Label", "Keyword", "Snippet", "Shortcut"}, {"l", "k", "s", "t"}}).Pairs,
              ElementsAre(Pair{"t", "s"}));
  // One row is always data (its columns then chosen by content).
  EXPECT_THAT(rowsResult({{"Abbreviation", "Phrase"}}).Pairs,
              ElementsAre(Pair{"Phrase", "Abbreviation"}));
  // A given header: no detection, every row is data.
  EXPECT_THAT(rowsResult({{"brb", "be right back"}}, Row{"keyword", "text"}).Pairs,
              ElementsAre(Pair{"brb", "be right back"}));
}

TEST(FromRows, ColumnsByContent) {
  EXPECT_THAT(rowsResult({{"brb", "be right back"}, {"omw", "on my way"}}).Pairs,
              ElementsAre(Pair{"brb", "be right back"}, Pair{"omw", "on my way"}));
  EXPECT_THAT(rowsResult({{"be right back", "brb"}, {"on my way", "omw"}}).Pairs,
              ElementsAre(Pair{"brb", "be right back"}, Pair{"omw", "on my way"}));
  // Equal totals: the text goes to the right.
  EXPECT_THAT(rowsResult({{"ab cd", "ef gh"}}).Pairs, ElementsAre(Pair{"ab cd", "ef gh"}));
  // Label, trigger and text: the short, filled column without spaces is the trigger.
  EXPECT_THAT(rowsResult({{"Chat", "brb", "be right back"}, {"Chat", "omw", "on my way"}}).Pairs,
              ElementsAre(Pair{"brb", "be right back"}, Pair{"omw", "on my way"}));
  // Short rows give empty cells; untrimmed cells are kept as read.
  EXPECT_THAT(rowsResult({{" a ", " b c "}, {"d"}}).Pairs,
              ElementsAre(Pair{" a ", " b c "}, Pair{"d", ""}));
}

TEST(FromRows, Errors) {
  EXPECT_EQ(fromRows(std::nullopt, {}, "CSV file").error(), errNoShortForms);
  EXPECT_EQ(fromRows(std::nullopt, {{"a"}, {"b"}}, "CSV file").error().message,
            "That file has one column only. Two are needed: what you type, and what you get.");
  EXPECT_EQ(fromRows(std::nullopt, {{"", ""}, {"", ""}}, "CSV file").error(), errNoShortForms);
}

// The import reads a delimited text without holding the table: it must
// answer as reading the table whole and choosing its columns would.
TEST(ReadTable, AnswersAsTheWholeTableWould) {
  const std::vector<std::string> pieces = {"a",       "brb",     "be right back",
                                           " ",       ",",       ",",
                                           ";",       "\"",      "\"\"",
                                           "\n",      "\n",      "\r\n",
                                           "\r",      "Keyword", "Phrase",
                                           "replace", "type",    "with",
                                           "notes",   "snippet", ""};
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int n = 1 + static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    for (char delim : {',', ';'}) {
      auto want = fromRows(std::nullopt, readCSV(text, delim), "CSV file");
      // Also a few columns at a time, as a table wider than a stretch is read.
      for (size_t chunk : {kColumnChunk, size_t{1}, size_t{2}, size_t{3}}) {
        auto got = readTable(text, delim, "CSV file", chunk);
        ASSERT_EQ(got.ok(), want.ok()) << base::Quote(text) << " by " << chunk;
        if (!want.ok()) {
          EXPECT_EQ(got.error(), want.error()) << base::Quote(text) << " by " << chunk;
        } else {
          EXPECT_EQ(got->Pairs, want->Pairs) << base::Quote(text) << " by " << chunk;
        }
      }
    }
  }
}

// --- record trees ------------------------------------------------------------------------

std::string treeOutcome(std::string_view json) {
  auto r = readTree(json, false);
  if (!r.ok()) return r.error().message;
  std::string s = r->Format + ":";
  for (const Pair& p : r->Pairs) s += " " + p.Trigger + "=" + p.Result;
  return s;
}

std::string nested(int levels, std::string_view inner) {
  std::string s(inner);
  for (int i = 0; i < levels; ++i) s = "{\"a\": " + s + "}";
  return s;
}

TEST(ReadTree, Json) {
  const std::string one = R"([{"keyword": "k", "text": "t"}])";
  struct Case {
    std::string json, want;
  };
  const Case cases[] = {
      {R"({"brb": "be right back", "afaik": "as far as I know"})",
       "JSON file: afaik=as far as I know brb=be right back"},
      {R"({"brb": "x", "n": 1})", errNoShortForms.message},
      {R"({})", errNoShortForms.message},
      {R"([{"abbreviation": "td", "plainText": "Today is %A"}])",
       "TextExpander file: td=Today is {date:dddd}"},
      {R"([{"shortcut": "s", "phrase": "p"}])", "Mac Text Replacements file: s=p"},
      {R"([{"replace": "r", "with": "w"}])", "Mac Text Replacements: r=w"},
      {R"([{"keyword": "k", "snippet": "s"}])", "Beeftext file: k=s"},
      {R"([{"keyword": "p", "text": 1.50}])", "Raycast snippets: p=1.50"},
      {R"([{"foo": "a", "bar": "bb bb"}])", "JSON file: a=bb bb"},
      // Booleans and nulls are not cells; "on" means nothing in JSON.
      {R"([{"k": "a", "t": "b c", "on": 0, "x": true, "y": null}])", "JSON file: a=b c"},
      {R"([{"triggers": [":a", ":b"], "replace": "x"}])", "JSON file: :a=x"},
      {R"([{"snippet": {"keyword": "k", "text": "t", "deep": {"x": "y"}}}])", "JSON file: k=t"},
      {R"([{"a": "x"}])",
       "That file has one column only. Two are needed: what you type, and what you get."},
      {R"({"a": [{"k": "1"}, {"k": "2"}, {"k": "3"}, "s", "s", "s", "s"]})",
       errNoShortForms.message},
      {R"({"a": [{"k": "1", "t": "one"}, {"k": "2", "t": "two"}, "s", "s"]})",
       "JSON file: 1=one 2=two"},
      // Scalars beside records still count towards an array's length.
      {R"({"a": [{"keyword": "a", "text": "A"}], "b": [{"keyword": "b", "text": "B"}, 1]})",
       "Raycast snippets: b=B"},
      {R"([7, {"keyword": "a", "text": "A"}, "s", {"keyword": "b", "text": "B"}])",
       "Raycast snippets: a=A b=B"},
      // More snippet-like records win; then the longer array; then the first met.
      {R"({"a": [{"keyword": "a", "text": "A"}], "b": [{"keyword": "b", "text": "B"}, {"keyword": "x"}]})",
       "Raycast snippets: b=B x="},
      {R"({"a": [{"keyword": "a", "text": "A"}, {"keyword": "c", "text": "C"}],
           "b": [{"keyword": "b", "text": "B"}, {"x": "y"}, {"z": "w"}]})",
       "Raycast snippets: a=A c=C"},
      {R"({"b": [{"keyword": "b", "text": "B"}], "a": [{"keyword": "a", "text": "A"}]})",
       "Raycast snippets: a=A"},
      {R"([{"keyword": "o", "text": "outer", "in": [{"keyword": "i", "text": "inner"}]}])",
       "Raycast snippets: o=outer"},
      {nested(12, one), "Raycast snippets: k=t"},
      {nested(13, one), errNoShortForms.message},
      {"[{\"keyword\": \"k\", \"text\": \"t\"}] trailing", "Raycast snippets: k=t"},
      {"{\"a\": ", "That JSON file could not be read."},
  };
  for (const auto& c : cases) EXPECT_EQ(treeOutcome(c.json), c.want) << c.json;
}

// "{}," takes three bytes of the file and far more as a value: a document
// with more values than a property list may hold is refused.
TEST(ReadTree, JsonWithTooManyValues) {
  std::string many = "[{\"keyword\": \"k\", \"text\": \"t\"}";
  // The array, the record and its two texts, then empty objects up to the bound.
  for (int64_t i = 4; i < kMaxPlistValues; ++i) many += ",{}";
  auto atBound = readTree(many + "]", false);
  ASSERT_TRUE(atBound.ok()) << atBound.error().message;
  EXPECT_EQ(atBound->Format, "Raycast snippets");
  auto over = readTree(many + ",{}]", false);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message, "That JSON file could not be read.");
}

TEST(ReadTree, PropertyListsSkipSwitchedOffRecords) {
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array>
  <dict><key>shortcut</key><string>a</string><key>phrase</key><string>A</string>
        <key>on</key><integer>0</integer></dict>
  <dict><key>shortcut</key><string>b</string><key>phrase</key><string>B</string>
        <key>on</key><integer>1</integer></dict>
  <dict><key>shortcut</key><string>c</string><key>phrase</key><string>C</string>
        <key>n</key><integer>-7</integer></dict>
</array></plist>)";
  auto r = readTree(xml, true);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->Format, "Mac Text Replacements file");
  EXPECT_THAT(r->Pairs, ElementsAre(Pair{"b", "B"}, Pair{"c", "C"}));
  EXPECT_EQ(readTree("<plist><array>", true).error().message, "That file could not be read.");
  auto generic = readTree(
      "<plist><array><dict><key>a</key><string>x</string><key>b</key><string>y z</string></dict>"
      "</array></plist>",
      true);
  ASSERT_TRUE(generic.ok());
  EXPECT_EQ(generic->Format, "Property list");
  EXPECT_THAT(generic->Pairs, ElementsAre(Pair{"x", "y z"}));
  // Neither a table nor an array of records anywhere.
  EXPECT_EQ(readTree("<plist><string>x</string></plist>", true).error(), errNoShortForms);
}

TEST(FromTextExpander, Macros) {
  EXPECT_EQ(fromTextExpander("%Y-%m-%d"), "{date:YYYY}-{date:MM}-{date:DD}");
  EXPECT_EQ(fromTextExpander("%p %I:%M:%S %e %b %B %a %y %H"),
            "{date:A} {date:hh}:{date:mm}:{date:ss} {date:D} {date:MMM} {date:MMMM} {date:ddd} "
            "{date:YY} {date:HH}");
  EXPECT_EQ(fromTextExpander("%clipboard%|"), "{clipboard}{cursor}");
  EXPECT_EQ(fromTextExpander("100% %x %% %fill:name%"), "100% %x %% %fill:name%");
  EXPECT_EQ(fromTextExpander("%%Y"), "%{date:YYYY}");
}

}  // namespace
}  // namespace imp
