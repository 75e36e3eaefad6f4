/*
 * Tests the whitelist's reading rules, its add, remove and replace operations, and its files. The
 * WhitelistFiles fixture gives each test a fresh temporary folder and a fresh Engine, and its
 * TearDown undoes the fault hook and permission changes some tests make. File tests trace the byte
 * bound case by case: exactly at it, one past it, and a list already past it. Failure tests check
 * that a refused import leaves the list unchanged and that a failed export leaves the previous
 * file and no stray entries.
 */
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "engine/engine.h"

namespace engine {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// 8 << 20 is 8,388,608 bytes; the tests use it as the bound the "8 MB" messages name.
constexpr size_t kEightMiB = 8 << 20;

std::unique_ptr<Engine> MakeEngine() {
  return New(DefaultSettings(), {});
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The sorted names in a folder, without "." and ".."; empty if it cannot be opened. Tests use it
// to show that no temporary file is left behind.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class WhitelistFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qmd-whitelist-XXXXXX";
    // mkdtemp replaces the XXXXXX in place and creates the folder, so dir names a new, empty
    // folder.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // Cleared here so a fault hook set by one test cannot reach the next.
    base::SetFaultHookForTesting(nullptr);
    // Restores write permission that ExportIntoAnUnwritableFolderFails removes, so rm can delete
    // the folder.
    chmod(dir.c_str(), 0755);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string Path(std::string_view name) { return dir + "/" + std::string(name); }

  std::string dir;
  std::unique_ptr<Engine> e = MakeEngine();
};

// --- Parsing ---------------------------------------------------------------

TEST(ParseWords, ReadingRules) {
  const std::string w64(64, 'a');
  const std::string w65(65, 'a');
  std::string e64;
  // Each "é" is two UTF-8 bytes, so this checks that the 64-character limit counts characters.
  for (int i = 0; i < 64; ++i) e64 += "é";  // 64 characters, 128 bytes
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> words;
    int skipped;
  };
  // Each case gives the words kept and how many entries were refused. An entry that trims to
  // nothing, such as "\"\"", is neither.
  const std::vector<Case> cases = {
      {"separators", "Hello, World;foo\nbar\tbaz", {"hello", "world", "foo", "bar", "baz"}, 0},
      {"comments and blank lines", "# note\n   # indented note\n   \n\n", {}, 0},
      {"hash inside an entry is kept", "c#,x#y", {"c#", "x#y"}, 0},
      {"line ends", "one\r\ntwo\rthree\nfour\r\n", {"one", "two", "three", "four"}, 0},
      {"runs of separators and a trailing one", "a,,b;\t;c,", {"a", "b", "c"}, 0},
      {"a space does not separate", "two words", {}, 1},
      {"entries are trimmed", "  a  ;  b  ", {"a", "b"}, 0},
      {"equals sign", "a=b", {}, 1},
      {"punctuation only", "!!!", {}, 1},
      {"control character", "a\x01z", {}, 1},
      {"no-break space inside", "a\u00A0b", {}, 1},
      {"64 characters", w64, {w64}, 0},
      {"64 accented characters", e64, {e64}, 0},
      {"65 characters", w65, {}, 1},
      {"straight quotes", "\"quoted\"", {"quoted"}, 0},
      {"curly quotes", "\u201CCurly\u201D", {"curly"}, 0},
      {"mixed quotes, several deep", "\"\u201D\"mixed\u201C\"", {"mixed"}, 0},
      {"space inside quotes", "\"a b\"", {}, 1},
      {"spaces inside quotes at the ends", "\" a \"", {}, 1},
      {"quotes only", "\"\"", {}, 0},
      {"lower-cased", "ÉCOLE,Straße", {"école", "straße"}, 0},
      {"repeats kept in order", "x\ny,X", {"x", "y", "x"}, 0},
      {"digits count", "42", {"42"}, 0},
  };
  for (const auto& c : cases) {
    ParsedWords p = parseWords(c.text);
    EXPECT_THAT(p.words, ElementsAreArray(c.words)) << c.name;
    EXPECT_EQ(p.skipped, c.skipped) << c.name;
  }
}

// --- Operations on the list ------------------------------------------------

TEST(Whitelist, AddAndRemoveAnswerWhetherTheListChanged) {
  auto e = MakeEngine();
  // Trimmed and lowercased to "teh"; the next call adds the same word again and so returns false.
  EXPECT_TRUE(e->AddWhitelist("  Teh \t"));
  EXPECT_FALSE(e->AddWhitelist("TEH"));
  EXPECT_FALSE(e->AddWhitelist("two words"));
  EXPECT_FALSE(e->AddWhitelist("   "));
  EXPECT_FALSE(e->AddWhitelist("a=b"));
  EXPECT_FALSE(e->AddWhitelist(std::string(65, 'x')));
  EXPECT_THAT(e->Whitelist(), ElementsAre("teh"));

  EXPECT_FALSE(e->RemoveWhitelist("other"));
  // Removal normalises too, so " TEH " finds "teh"; the second removal finds nothing.
  EXPECT_TRUE(e->RemoveWhitelist(" TEH "));
  EXPECT_FALSE(e->RemoveWhitelist("teh"));
  EXPECT_THAT(e->Whitelist(), IsEmpty());
}

TEST(Whitelist, SetReplacesTheWholeListAndSortsByBytes) {
  auto e = MakeEngine();
  e->AddWhitelist("old");
  // "old" is dropped by the replacement, the two blank entries are skipped, and "apple" with
  // "APPLE" becomes one word.
  e->SetWhitelist({" Zebra ", "éclair", "", "  ", "apple", "APPLE", "b"});
  // An accented letter sorts after every ASCII letter.
  EXPECT_THAT(e->Whitelist(), ElementsAre("apple", "b", "zebra", "éclair"));
}

// --- Files -----------------------------------------------------------------

TEST_F(WhitelistFiles, SavedTextAndExportLineEnds) {
  // An empty list still saves one line end, "\n" as text and "\r\n" when exported, with a count of
  // 0.
  EXPECT_EQ(*e->WhitelistText(), "\n");
  auto n = e->ExportWhitelist(Path("empty-export.txt"));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0);
  EXPECT_EQ(ReadAll(Path("empty-export.txt")), "\r\n");

  e->SetWhitelist({"zulu", "alpha", "éte"});
  EXPECT_EQ(*e->WhitelistText(), "alpha\nzulu\néte\n");
  EXPECT_EQ(*WhitelistFile({" Zulu", "alpha", "ZULU", "", "éte"}), "alpha\nzulu\néte\n");
  // The sub/dir folders do not exist beforehand, so the export creates missing folders.
  n = e->ExportWhitelist(Path("sub/dir/export.txt"));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(ReadAll(Path("sub/dir/export.txt")), "alpha\r\nzulu\r\néte\r\n");
  struct stat st;
  ASSERT_EQ(stat(Path("sub/dir/export.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The saved text reads back as it was.
  e->SetWhitelist({"b", "a", "ü"});
  auto other = MakeEngine();
  // Parsing the saved text and setting it on a new engine gives back the same sorted list.
  other->SetWhitelist(parseWords(*e->WhitelistText()).words);
  EXPECT_EQ(other->Whitelist(), e->Whitelist());
}

TEST_F(WhitelistFiles, ImportCountsAddedPresentAndSkipped) {
  e->AddWhitelist("old");
  // Entries are New, OLD, new, "two words" and "a=b", and the ",," line gives only empty ones. New
  // is added, OLD and the second new are present, and the last two are skipped.
  WriteAll(Path("in.txt"), "New, OLD\nnew\ntwo words; a=b\n,,\n");
  auto r = e->ImportWhitelist(Path("in.txt"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->added, 1);
  EXPECT_EQ(r->present, 2);
  EXPECT_EQ(r->skipped, 2);
  EXPECT_THAT(e->Whitelist(), ElementsAre("new", "old"));
}

TEST_F(WhitelistFiles, ImportReadsUtf16WithAByteOrderMark) {
  for (bool little : {true, false}) {
    // FF FE marks little-endian and FE FF big-endian; each UTF-16 unit is then written low byte
    // first or high byte first to match.
    std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t u : std::u16string(u"Caf\u00E9\r\nna\u00EFve\r\n")) {
      char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
      bytes += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    WriteAll(Path("u16.txt"), bytes);
    auto fresh = MakeEngine();
    auto r = fresh->ImportWhitelist(Path("u16.txt"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->added, 2);
    EXPECT_THAT(fresh->Whitelist(), ElementsAre("café", "naïve")) << little;
  }
}

TEST_F(WhitelistFiles, ImportRefusals) {
  e->AddWhitelist("kept");
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  // The NUL bytes make the file read as not text.
  WriteAll(Path("binary.dat"), std::string("ab\0\0\0\0cd", 8));
  // One "#" plus 8 MiB of "x" is one byte past the bound.
  WriteAll(Path("over.txt"), "#" + std::string(kEightMiB, 'x'));
  struct Case {
    std::string path;
    std::string message;  // empty: the system's error
  };
  const Case cases[] = {
      {Path("folder"), "that is a folder, not a whitelist file"},
      {Path("over.txt"), "that file is too large to be a whitelist (over 8 MB)"},
      {Path("binary.dat"), "that is not a text file"},
      {Path("pipe"), ""},  // refused at once, never waits for a writer
      {Path("missing.txt"), ""},
  };
  for (const auto& c : cases) {
    auto r = e->ImportWhitelist(c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message);
    }
    // Every refusal must leave the earlier list untouched.
    EXPECT_THAT(e->Whitelist(), ElementsAre("kept")) << c.path;
  }
  // A missing file keeps the system's own error, which reports that the path does not exist.
  EXPECT_TRUE(e->ImportWhitelist(Path("missing.txt")).error().NotExist());
}

TEST_F(WhitelistFiles, ImportOfExactlyEightMiB) {
  std::string bytes = "fresh\n#";
  // "fresh\n#" padded with x to exactly kEightMiB bytes: a file at the bound is read, and its "#"
  // line adds no word.
  bytes.resize(kEightMiB, 'x');
  WriteAll(Path("exact.txt"), bytes);
  auto r = e->ImportWhitelist(Path("exact.txt"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->added, 1);
}

// A whitelist past what its saved file may hold (a file in another
// encoding can load as one) is neither saved nor exported: no file is
// written that would not come back.
TEST_F(WhitelistFiles, AWhitelistPastItsBoundIsNotExported) {
  std::vector<std::string> words;
  // Each word is 63 characters, 64 bytes with its line end. The loop runs for i from 0 to 131072,
  // so 131073 words reach kEightMiB + 64, one word past the bound.
  for (size_t i = 0; i * 64 <= kEightMiB; ++i) {
    std::string w = "w" + std::to_string(i);
    w.resize(63, 'x');
    words.push_back(std::move(w));
  }
  e->SetWhitelist(words);
  ASSERT_EQ(e->WhitelistBytes(), kEightMiB + 64);
  const std::string overflowed =
      "the whitelist is larger than 8 MB, so it is not written: it could not be read back";
  EXPECT_EQ(e->WhitelistText().error().message, overflowed);
  EXPECT_EQ(WhitelistFile(words).error().message, overflowed);
  EXPECT_EQ(e->ExportWhitelist(Path("export.txt")).error().message, overflowed);
  // No refusal may leave a file or temporary in the folder.
  EXPECT_THAT(Entries(dir), IsEmpty());
}

// 8 MiB counting each CR LF as one byte is imported; one byte more is not.
TEST_F(WhitelistFiles, TheBoundCountsEachCrLfAsOneByte) {
  for (size_t extra : {0, 1}) {
    std::string bytes = "fresh\r\n#";
    // "fresh\r\n#" is 8 bytes; resized to kEightMiB + 1 + extra, it measures kEightMiB + extra
    // once its CR LF counts as one. That is exactly the bound when extra is 0 and one byte over
    // when it is 1.
    bytes.resize(kEightMiB + 1 + extra, 'x');
    WriteAll(Path("w.txt"), bytes);
    auto imported = MakeEngine()->ImportWhitelist(Path("w.txt"));
    if (extra == 0) {
      ASSERT_TRUE(imported.ok()) << imported.error().message;
      EXPECT_EQ(imported->added, 1);
    } else {
      EXPECT_EQ(imported.error().message, "that file is too large to be a whitelist (over 8 MB)");
    }
  }
}

TEST_F(WhitelistFiles, FailedExportKeepsThePreviousFileAndLeavesNoTemporary) {
  e->SetWhitelist({"before"});
  ASSERT_TRUE(e->ExportWhitelist(Path("w.txt")).ok());
  e->SetWhitelist({"after"});
  for (const char* step : {"create", "write", "sync", "rename"}) {
    // The hook returns EIO only for the named step, so each pass fails the atomic write at a
    // different point.
    base::SetFaultHookForTesting(
        [&](std::string_view s, const std::string&) { return s == step ? EIO : 0; });
    auto n = e->ExportWhitelist(Path("w.txt"));
    ASSERT_FALSE(n.ok()) << step;
    EXPECT_EQ(n.error().code, EIO) << step;
    EXPECT_EQ(ReadAll(Path("w.txt")), "before\r\n") << step;
    EXPECT_THAT(Entries(dir), ElementsAre("w.txt")) << step;
  }
}

TEST_F(WhitelistFiles, ExportIntoAnUnwritableFolderFails) {
  // Root ignores the folder's permissions, so the export would succeed.
  if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  e->SetWhitelist({"before"});
  ASSERT_TRUE(e->ExportWhitelist(Path("w.txt")).ok());
  // 0555 takes write permission from the folder, so nothing can be created or renamed in it.
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  e->SetWhitelist({"after"});
  EXPECT_FALSE(e->ExportWhitelist(Path("w.txt")).ok());
  EXPECT_EQ(ReadAll(Path("w.txt")), "before\r\n");
  EXPECT_THAT(Entries(dir), ElementsAre("w.txt"));
}

}  // namespace
}  // namespace engine
