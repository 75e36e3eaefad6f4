/*
 * Tests the importer from outside in. It runs Read on the fixture files and on cases in the file
 * system, and readContent on bytes, to check which reader is chosen and which message the user
 * gets. It also checks that shapes built to cost time or memory still end with a bounded outcome,
 * and how DecodeText reads bytes in each encoding. Further tests cover Result::clean's tidying,
 * merging and limits, and what the fill-in pattern matches. Checks on the reader order, error text
 * and clean-up all compare whole strings, so a changed message or format name fails here.
 */
#include "imp/imp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>

#include "imp/internal.h"
#include "imp/test_util.h"

namespace imp {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The directory of fixture files, given by the QMD_IMP_TESTDATA macro; every fixture path is built
// from it.
const std::string kData = QMD_IMP_TESTDATA;

// Turns a success into the text "(ok)", so an expected error that does not come shows up as an
// unequal string instead of a call to error() on a success.
std::string errorOf(const base::Result<Result>& r) {
  return r.ok() ? "(ok)" : r.error().message;
}

// --- every format, from its fixture file ----------------------------------------

struct FixtureCase {
  const char* file;
  const char* format;
  std::vector<Pair> pairs;
  int64_t skipped;
  int64_t special;
};

TEST(Read, Fixtures) {
  // Each case gives the format name, the pairs in their kept order, and the Skipped and Special
  // counts. A nonzero Special means that a kept pair still holds a fill-in of the other
  // application, while fill-ins turned into this program's own "{clipboard}", "{cursor}" or
  // "{date:...}" do not count.
  const FixtureCase cases[] = {
      {"snippets.csv",
       "CSV file",
       {{"brb", "be right back"},
        {"omw", "On my way, see you soon!"},
        {"addr", "1 Main Street\nSpringfield"},
        {"sig", "Best regards,\nSam \"the man\" Doe"}},
       0,
       0},
      {"tabbed.tsv",
       "Tab-separated file",
       {{"ty", "Thank you very much"}, {"np", "No problem"}},
       1,
       0},
      {"Text Substitutions.plist",
       "Mac Text Replacements file",
       {{"omw", "On my way!"},
        {"sp", "Salt & pepper <3 &unknown; & more"},
        {"lb", "Text with a\nline break"}},
       0,
       0},
      {"replacements.bplist",
       "Mac Text Replacements file",
       {{"omw", "On my way!"}, {"gm", "Good morning \u2600"}, {"ty", "Thank you"}},
       0,
       0},
      {"Work.textexpander",
       "TextExpander file",
       {{";today", "Today is {date:dddd}, {date:MMMM} {date:D}, {date:YYYY}"},
        {";paste", "Quote: {clipboard}{cursor}"},
        {";hello", "Hello %fill:name%, nice to meet you."}},
       0,
       1},
      {"beeftext.json",
       "Beeftext file",
       {{"lorem", "Lorem ipsum dolor sit amet."}, {"mail", "sam@example.com"}},
       0,
       0},
      {"raycast.json",
       "Raycast snippets",
       {{"!sig", "Best,\nSam"}, {"!addr", "1 Main Street, Springfield"}, {"!q", "> {clipboard}"}},
       1,
       0},
      {"flat.json",
       "JSON file",
       {{"afaik", "as far as I know"}, {"brb", "be right back"}, {"price", "1.50 \u20ac"}},
       0,
       0},
      {"hotstrings.ahk",
       "AutoHotkey hotstrings",
       {{"btw", "by the way"},
        {"sig", "Best regards"},
        {"Addr", "1 Main Street\nSpringfield"},
        {"tab", "a\tb\n50;"}},
       3,
       0},
      {"espanso.yml",
       "espanso matches",
       {{":sig", "Best regards"},
        {":hi", "Hello"},
        {":hello", "Hello"},
        {":addr", "1 Main Street\nSpringfield"},
        {":cur", "Hi {cursor} there"},
        {":date", "{{mydate}}"}},
       0,
       1},
      {"Work.alfredsnippets",
       "Alfred snippets",
       {{";sig", "Best regards,\nSam"},
        {";addr", "1 Main Street\nSpringfield"},
        {";cur", "Dear {cursor},"}},
       1,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Only the path is given, so the whole of Read runs on each fixture: opening, sniffing the
    // content and cleaning.
    auto r = Read(kData + "/" + c.file);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->Format, c.format);
    EXPECT_THAT(r->Pairs, ElementsAreArray(c.pairs));
    EXPECT_EQ(r->Skipped, c.skipped);
    EXPECT_EQ(r->Special, c.special);
  }
}

// A plain list is refused with errPlainText, and content holds the file's bytes as they were, CR
// LF pairs and the "#" line included, so the caller can read them as its own list.
TEST(Read, PlainListHandsBackItsBytes) {
  std::string content;
  auto r = Read(kData + "/plain.txt", content);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), errPlainText);
  EXPECT_EQ(content, "brb=be right back\r\nomw=on my way\r\n# note\r\n");
}

// --- the entry: the file system ------------------------------------------------------

TEST(Read, FileSystemOutcomes) {
  // The folder named like a TextExpander bundle is not refused as a folder. With nothing in it,
  // the outcome is "could not be opened", as for a missing file.
  TempDir dir;
  std::filesystem::create_directory(dir.path() + "/folder");
  std::filesystem::create_directory(dir.path() + "/Work.TEXTEXPANDER");
  std::string fifo = dir.path() + "/pipe.csv";
  // A named pipe with no writer, which Read must refuse without blocking on its open or read.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  EXPECT_EQ(errorOf(Read(dir.path() + "/missing.csv")), "That file could not be opened.");
  EXPECT_EQ(errorOf(Read(dir.path() + "/folder")), "Choose a file, not a folder.");
  EXPECT_EQ(errorOf(Read(dir.path() + "/Work.TEXTEXPANDER")), "That file could not be opened.");
  // A pipe is not a file: refused without waiting for a writer.
  EXPECT_EQ(errorOf(Read(fifo)), "That file could not be read.");
}

// A file of exactly kMaxFileBytes reaches the content sniffing, where its SQLite header gets the
// database message. One byte more is refused for its size before any of it is sniffed.
TEST(Read, SizeLimitIsInclusive) {
  TempDir dir;
  std::string db = "SQLite format 3";
  db.resize(kMaxFileBytes, '\0');
  const std::string dbMessage =
      "That is another app's database, which cannot be read directly. Use that app's Export, then "
      "import the exported file.";
  EXPECT_EQ(errorOf(Read(dir.file("exact.db", db))), dbMessage);
  db += 'x';
  EXPECT_EQ(errorOf(Read(dir.file("over.db", db))), "That file is too large to import.");
}

// --- sniffing the content ------------------------------------------------------------

struct ContentCase {
  const char* name;
  std::string bytes;
  std::string want;  // the error, or the format when it reads
};

// Reduces an outcome to one string, the format on success or the message on error, so that one
// table can expect either.
std::string outcome(std::string_view name, std::string_view bytes) {
  auto r = readContent(name, bytes);
  return r.ok() ? r->Format : r.error().message;
}

// Several cases differ in their bytes or in their name alone. The same broken text is a damaged
// JSON file when named .json but a CSV table when named .data. A JSON object named .txt is read as
// a table, which has too few columns.
TEST(ReadContent, ChoosesTheReader) {
  const std::string csvNeeds =
      "No short forms were found in that file. A CSV file needs two columns: what you type, and "
      "what you get.";
  // "brb=be right back" is 17 characters, so 34 bytes in UTF-16, with no byte-order mark in either
  // byte order.
  const std::string utf16le("b\0r\0b\0=\0b\0e\0 \0r\0i\0g\0h\0t\0 \0b\0a\0c\0k\0", 34);
  const std::string utf16be("\0b\0r\0b\0=\0b\0e\0 \0r\0i\0g\0h\0t\0 \0b\0a\0c\0k", 34);
  const ContentCase cases[] = {
      {"x.csv", "", csvNeeds},
      {"x.yml", "", errNoShortForms.message},
      {"x.txt", utf16le, errPlainText.message},
      {"x.txt", "\xFF\xFE" + utf16le, errPlainText.message},
      {"x.txt", utf16be, errPlainText.message},
      {"x.txt", std::string("brb,be\0right back", 17), errNotImportable.message},
      {"x.txt", "  \n<html><body>hi</body></html>", errNotImportable.message},
      {"x.txt", "brb=be right back\nomw=on my way\n# note\n", errPlainText.message},
      {"x.txt", "a,b=c\nd,e=f\n", "CSV file"},
      // A table that looks like a plain list is still read as one when named so,
      // and handed back only when no delimiter fits.
      {"x.csv", "brb=be right back\nomw=on my way\n", errPlainText.message},
      {"x.csv", "brb=be right back,x\nomw=on my way,y\n", "CSV file"},
      {"x.json", "{,x\nbrb,be right back\nomw,on my way", "That JSON file could not be read."},
      {"x.data", "{,x\nbrb,be right back\nomw,on my way", "CSV file"},
      {"x.json", R"({"brb": "be right back"})", "JSON file"},
      {"x.txt", R"({"brb": "be right back"})", csvNeeds},
      {"x.json", R"({"brb": "be right back", "n": 1})", errNoShortForms.message},
      {"x", "brb;be right back;chat\nomw;on my way;chat\n", "CSV file"},
      {"x", "brb|be right back\nomw|on my way\n", "CSV file"},
      {"x", "brb\tbe right back\nomw\ton my way\n", "Tab-separated file"},
      {"x.txt", "one column\nonly here\n", csvNeeds},
      {"x.txt", "::a::\n::b::\n", errNoShortForms.message},  // every entry dropped
      {"x.zip", std::string("PK\x03\x04 not really", 15), "That file could not be opened."},
      {"x.plist", "bplist00 damaged", "That file could not be read."},
      {"x.plist", "<?xml version=\"1.0\"?><plist><dict>", "That file could not be read."},
  };
  // On a failure the name and bytes are printed, because several cases share a name.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.name, c.bytes), c.want) << c.name << ": " << c.bytes;
  }
}

// Shapes that a hostile file could use to make a small file cost a great
// deal of time or memory; each must end promptly.
TEST(ReadContent, HostileShapes) {
  // 100,000 good rows, then one row of a million empty fields. That row is the single skipped
  // entry, and the table must still be read promptly.
  std::string wide;
  for (int i = 0; i < 100000; ++i)
    wide += "k" + std::to_string(i) + ",text " + std::to_string(i) + "\n";
  wide += std::string(1000000, ',');
  auto r = readContent("x.csv", wide);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->Pairs.size(), 100000u);
  EXPECT_EQ(r->Skipped, 1);

  // Rows by the ten thousand, mostly repeats: the same outcome as a
  // short table, repeats merged and unusable rows counted.
  std::string rows;
  // Of i = 0 to 99,999, 33,334 rows are "brb" (the last at i = 99,999), 33,333 are "omw" and
  // 33,333 have a blank trigger. So two pairs remain, brb keeps its last text, and 33,333 rows are
  // skipped.
  for (int i = 0; i < 100000; ++i) {
    rows += i % 3 == 0   ? "brb,be right back " + std::to_string(i) + "\n"
            : i % 3 == 1 ? "omw,on my way\n"
                         : " ,lost\n";
  }
  auto merged = readContent("x.csv", rows);
  ASSERT_TRUE(merged.ok()) << merged.error().message;
  EXPECT_THAT(merged->Pairs,
              ElementsAre(Pair{"brb", "be right back 99999"}, Pair{"omw", "on my way"}));
  EXPECT_EQ(merged->Skipped, 33333);

  // Records whose member names all differ.
  std::string records = "[";
  // 50,000 one-member records with distinct names yield no pair.
  for (int i = 0; i < 50000; ++i)
    records += (i ? ",{\"k" : "{\"k") + std::to_string(i) + "\": \"v\"}";
  records += "]";
  EXPECT_EQ(readContent("x.json", records).error(), errNoShortForms);

  // One text for a great many triggers.
  std::string many = "- triggers: [";
  for (int i = 0; i < 130000; ++i) many += "a,";
  many += "b]\n  replace: " + std::string(1000, 'x') + "\n";
  EXPECT_EQ(readContent("x.yml", many).error(), errDamaged);
}

// A table saved by a Windows editor ("ANSI") keeps its characters, as does
// one that mixes UTF-8 with it.
TEST(ReadContent, TablesInOtherEncodings) {
  // Bytes that are not UTF-8 are read as Windows-1252, so 0x80, 0x93, 0x94 and 0x9C become €,
  // curly quotes and œ. A table mixing both encodings keeps both kinds of character.
  auto ansi = readContent("x.csv", "eur,5 \x80\nq,\x93hi\x94\noe,\x9Cuvre\n");
  ASSERT_TRUE(ansi.ok()) << ansi.error().message;
  EXPECT_THAT(ansi->Pairs, ElementsAre(Pair{"eur", "5 €"}, Pair{"q", "“hi”"}, Pair{"oe", "œuvre"}));
  auto mixed = readContent("x.csv", "cafe,café\ndeja,d\xE9j\xE0 vu\n");
  ASSERT_TRUE(mixed.ok()) << mixed.error().message;
  EXPECT_THAT(mixed->Pairs, ElementsAre(Pair{"cafe", "café"}, Pair{"deja", "déjà vu"}));
}

TEST(DecodeText, Table) {
  struct Case {
    std::string in, want;
  };
  // The cases cover a UTF-8 mark, which is dropped, and single-byte text after a UTF-8 mark, which
  // is still read as single bytes. A UTF-16 surrogate pair becomes one four-byte character and a
  // lone surrogate becomes U+FFFD. An odd byte count cannot be UTF-16, so its NULs are dropped.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xEF\xBB\xBF"
       "bom",
       "bom"},
      {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},  // ISO 8859-1
      {"\xEF\xBB\xBF\xE9", "\xC3\xA9"},    // a byte-order mark, then not UTF-8
      {std::string("\xFF\xFE"
                   "a\0\x3D\xD8\x00\xDE",
                   8),
       "a\xF0\x9F\x98\x80"},
      {std::string("\xFE\xFF\0a\xD8\x3D", 6), "a\xEF\xBF\xBD"},  // lone surrogate
      {"eur=5 \x80\nq=\x93hi\x94", "eur=5 €\nq=“hi”"},           // Windows-1252
      {"cafe=caf\xC3\xA9\nd\xE9j\xE0", "cafe=café\ndéjà"},       // mixed: its best reading
      {std::string("\0a\0b", 4), "ab"},                          // UTF-16 BE without a mark
      {std::string("a\0b\0c", 5), "abc"},  // odd size: not UTF-16 but NULs, dropped
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeText(c.in), c.want) << c.in;
}

// --- clean-up ----------------------------------------------------------------------------

TEST(Clean, TriggersAndTexts) {
  Result r;
  // White-space runs in a trigger become one space, and a NUL is removed. A text loses its outer
  // line breaks and has CR and CR LF turned into LF. "{clip}" becomes "{clipboard}" and "{^}"
  // becomes "{cursor}", and bytes that are not UTF-8 are dropped. "BRB" and "brb" merge into "BRB"
  // with the last text, "three". The empty trigger and the blank text make Skipped 2.
  r.Pairs = {
      {" b  r\tb ", "x"},
      {std::string("a\0b", 3), "\r\n\r\nHi\r\n"},
      {"clip", "{clip} and {^} and {{clip}}"},
      {"crs", "a\rb\r\nc\n\n"},
      {"bad", "ok\xFF\xFEyes"},
      {"BRB", "one"},
      {"x", "two"},
      {"brb", "three"},
      {"", "no trigger"},
      {"blank", " \t\n\u3000"},
      {"fill", "Hello {{name}}"},
  };
  r.clean();
  EXPECT_THAT(r.Pairs,
              ElementsAre(Pair{"b r b", "x"}, Pair{"ab", "Hi"},
                          Pair{"clip", "{clipboard} and {cursor} and {{clipboard}}"},
                          Pair{"crs", "a\nb\nc"}, Pair{"bad", "okyes"}, Pair{"BRB", "three"},
                          Pair{"x", "two"}, Pair{"fill", "Hello {{name}}"}));
  EXPECT_EQ(r.Skipped, 2);
  EXPECT_EQ(r.Special, 2);  // {{clipboard}} and {{name}} are double-brace variables
}

// Repeats are merged by the first place and the last text, and tidying
// what is tidy already changes nothing, so that a reader may tidy as its
// pairs pile up.
TEST(Clean, MergesRepeatsAsAMapWouldAndOnlyOnce) {
  const std::vector<std::string> triggers = {"a", "A", "b", "B ", " b", "", "\t", "ab", "aB"};
  const std::vector<std::string> texts = {"x", "y", "", " ", "z\r\n"};
  // A fixed seed gives the same 500 rounds on every run.
  std::mt19937 rng(5);
  for (int round = 0; round < 500; ++round) {
    Result r;
    int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i)
      r.Pairs.push_back({triggers[rng() % triggers.size()], texts[rng() % texts.size()]});

    // The plain way: a table from lower-cased trigger to place.
    std::vector<Pair> want;
    int64_t skipped = 0;
    std::map<std::string, size_t> seen;
    for (const Pair& p : r.Pairs) {
      Result one;
      one.Pairs = {p};
      // Tidying a one-pair Result gives that pair's tidied form, or an empty list when the pair is
      // unusable; each empty list counts one expected skip.
      tidyPairs(one);
      if (one.Pairs.empty()) {
        ++skipped;
        continue;
      }
      // Triggers are compared lower-cased: the first one seen keeps its place and each later one
      // replaces only the text.
      auto [it, fresh] = seen.try_emplace(base::ToLower(one.Pairs[0].Trigger), want.size());
      if (fresh) {
        want.push_back(one.Pairs[0]);
      } else {
        want[it->second].Result = one.Pairs[0].Result;
      }
    }

    r.clean();
    EXPECT_EQ(r.Pairs, want);
    EXPECT_EQ(r.Skipped, skipped);
    // A second clean must change neither pairs nor count, since PairPile may tidy the same pairs
    // several times before the last clean.
    r.clean();
    EXPECT_EQ(r.Pairs, want);
    EXPECT_EQ(r.Skipped, skipped);
  }
}

TEST(Clean, Limits) {
  Result r;
  // Both limits are inclusive. A 200-byte trigger and a 100,000-byte text are kept; one byte more
  // drops the pair and counts it.
  r.Pairs = {{std::string(200, 't'), "ok"},
             {std::string(201, 'u'), "ok"},
             {"long", std::string(100000, 'x')},
             {"longer", std::string(100001, 'x')}};
  r.clean();
  ASSERT_EQ(r.Pairs.size(), 2u);
  EXPECT_EQ(r.Pairs[0].Trigger.size(), 200u);
  EXPECT_EQ(r.Pairs[1].Trigger, "long");
  EXPECT_EQ(r.Skipped, 2);
}

TEST(Clean, ForeignFillIns) {
  // Entries such as "{Enter}", "%key:tab%" and "{{x y}}" count as foreign. "{enter}" in lower
  // case, "{{}}", a double-brace name split by a line break, a lone "$|" and this program's own
  // "{clipboard}" and "{cursor}" do not.
  const char* special[] = {"%fillin:x%", "%snippet:a%", "%key:tab%",     "%date:x%",
                           "%clipboard", "%|",          "{{x y}}",       "{Enter}",
                           "{Tab}",      "a $|$ b",     "{{snippet:x}}", "{key:x}",
                           "{input}",    "{query:}"};
  const char* plain[] = {"100%", "{clipboard}", "{cursor}", "{{}}", "{enter}", "{{a\nb}}", "$|"};
  for (const char* t : special) {
    EXPECT_TRUE(RE2::PartialMatch(t, patterns().foreignFillInPattern)) << t;
  }
  for (const char* t : plain) {
    EXPECT_FALSE(RE2::PartialMatch(t, patterns().foreignFillInPattern)) << t;
  }
}

TEST(Patterns, Compile) {
  const Patterns& p = patterns();
  // Each of the five patterns must compile; a pattern that fails to compile would otherwise never
  // match, with no error.
  for (const RE2* re : {&p.foreignFillInPattern, &p.textExpanderMacroPattern, &p.hotstringPattern,
                        &p.triggerLinePattern, &p.replaceLinePattern}) {
    EXPECT_TRUE(re->ok()) << re->pattern() << ": " << re->error();
  }
  // Five lines, the last one empty. Two of them match hotstringPattern, and passing "::" as
  // mustHold must not change that count.
  Lines lines("::a::b\n :*:x::y\na::b::c\n:x:y\n");
  EXPECT_EQ(countMatch(lines, p.hotstringPattern), 2);
  EXPECT_EQ(countMatch(lines, p.hotstringPattern, "::"), 2);
}

}  // namespace
}  // namespace imp
