/*
 * Checks readAlfred on ZIP archives built during the test. makeZip writes each Entry with libzip
 * into a file under a TempDir and returns the archive's bytes. snippet and info produce the
 * snippet JSON and settings plist texts put in those entries. alfred runs readAlfred on the result
 * and fails the test on any error. The tests cover the keyword prefix and suffix settings, which
 * entries give pairs or count as skipped, the error messages, and the bounds on total
 * decompression and on a prefix repeated over many snippets.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "imp/internal.h"
#include "imp/test_util.h"

namespace imp {
namespace {

using ::testing::ElementsAre;

// An archive member: its path inside the ZIP and its uncompressed content.
struct Entry {
  std::string name, bytes;
};

// A ZIP archive of these entries, deflated, as bytes.
std::string makeZip(const std::vector<Entry>& entries) {
  TempDir dir;
  std::string path = dir.path() + "/a.zip";
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const Entry& e : entries) {
    // The source refers to e.bytes without taking ownership (freep 0), so the entries must outlive
    // zip_close.
    zip_source_t* src = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
    zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(i, 0);
    // Deflate at the highest level, so long runs of one byte shrink to very little, as the bound
    // test needs.
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 9);
  }
  EXPECT_EQ(zip_close(z), 0);  // the sources are read here, while the entries live
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Alfred snippet JSON built by plain concatenation. Keyword and text go in unescaped, so they must
// hold no quote or backslash.
std::string snippet(std::string_view keyword, std::string_view text) {
  return std::string(R"({"alfredsnippet": {"snippet": ")") + std::string(text) +
         R"(", "uid": "1", "name": "n", "keyword": ")" + std::string(keyword) + "\"}}";
}

// A settings plist with both keyword keys. Prefix and suffix are inserted without XML escaping.
std::string info(std::string_view prefix, std::string_view suffix) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>snippetkeywordprefix</key><string>)") +
         std::string(prefix) + "</string>\n  <key>snippetkeywordsuffix</key><string>" +
         std::string(suffix) + "</string>\n</dict></plist>";
}

// On failure the error is reported and an empty Result returned, so later checks fail on contents
// instead of dereferencing an error.
Result alfred(const std::vector<Entry>& entries) {
  auto r = readAlfred(makeZip(entries));
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? *r : Result{};
}

TEST(ReadAlfred, PrefixAndSuffix) {
  Result plain = alfred({{"a.json", snippet("sig", "Best")}});
  EXPECT_EQ(plain.Format, "Alfred snippets");
  EXPECT_THAT(plain.Pairs, ElementsAre(Pair{"sig", "Best"}));

  // A prefix of ";" with an empty suffix turns keyword "sig" into ";sig".
  EXPECT_THAT(alfred({{"info.plist", info(";", "")}, {"a.json", snippet("sig", "Best")}}).Pairs,
              ElementsAre(Pair{";sig", "Best"}));
  // The settings are read before any snippet, wherever they stand.
  EXPECT_THAT(
      alfred({{"a.json", snippet("sig", "Best")}, {"sub/Info.PLIST", info("[", "]")}}).Pairs,
      ElementsAre(Pair{"[sig]", "Best"}));
  // A later settings entry sets both, even to empty; a broken one changes nothing.
  EXPECT_THAT(alfred({{"info.plist", info(";", "!")},
                      {"x/info.plist", "<plist><dict></dict></plist>"},
                      {"y/info.plist", "not a plist"},
                      {"a.json", snippet("sig", "Best")}})
                  .Pairs,
              ElementsAre(Pair{"sig", "Best"}));
  // A prefix that is not text counts as empty.
  EXPECT_THAT(alfred({{"info.plist",
                       "<plist><dict><key>snippetkeywordprefix</key><integer>1</integer>"
                       "<key>snippetkeywordsuffix</key><string>.</string></dict></plist>"},
                      {"a.json", snippet("sig", "Best")}})
                  .Pairs,
              ElementsAre(Pair{"sig.", "Best"}));
}

TEST(ReadAlfred, WhichEntriesCount) {
  // The text alone fills kMaxEntryBytes, so the JSON around it pushes the entry past the limit.
  std::string huge = snippet("big", std::string(kMaxEntryBytes, 'x'));
  Result r = alfred({
      {"a.JSON", snippet(" sp ", "kept as stored")},
      {"blank.json", snippet("   ", "never typed")},
      {"empty.json", snippet("e", "")},
      {"other.json", R"({"name": "not a snippet"})"},
      {"wrong.json", R"({"alfredsnippet": {"snippet": 5, "keyword": "w"}})"},
      {"trail.json", snippet("t", "x") + " {}"},
      {"huge.json", huge},  // cut at the entry limit, so no longer JSON
      {"readme.txt", "hello"},
      {"folder/", ""},
      {"case.json", R"({"AlfredSnippet": {"Snippet": "cased", "Keyword": "c"}})"},
      {"spaces.json", snippet("s", "   ")},
  });
  // Pairs follow archive order. "a.JSON" and "case.json" show that the extension and the JSON keys
  // match without regard to case. Of the rest, only the blank keyword is counted as skipped; the
  // others give nothing and are not counted.
  EXPECT_THAT(r.Pairs,
              ElementsAre(Pair{" sp ", "kept as stored"}, Pair{"c", "cased"}, Pair{"s", "   "}));
  EXPECT_EQ(r.Skipped, 1);
}

TEST(ReadAlfred, Errors) {
  EXPECT_EQ(readAlfred("PK\x03\x04 and then nothing").error().message,
            "That file could not be opened.");
  EXPECT_EQ(
      readAlfred(makeZip({{"readme.txt", "hello"}, {"info.plist", info(";", "")}})).error().message,
      "That file is a zip archive, but not a set of snippets this app knows. Unzip it and "
      "choose the file inside.");
  // Only blank keywords: no error here; the clean-up finds no short forms.
  auto blank = readAlfred(makeZip({{"a.json", snippet(" ", "x")}}));
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(blank->Skipped, 1);
  EXPECT_EQ(readContent("x.alfredsnippets", makeZip({{"a.json", snippet(" ", "x")}})).error(),
            errNoShortForms);
}

TEST(ReadAlfred, TotalDecompressionIsBounded) {
  // A few kilobytes that would expand far beyond any snippet collection.
  std::string big = std::string(kMaxEntryBytes, ' ');
  std::vector<Entry> entries;
  // The inclusive bound gives floor(kMaxArchiveBytes / kMaxEntryBytes) + 1 full entries, whose
  // total always exceeds kMaxArchiveBytes. For a ratio of 4, five entries hold more than four fit.
  for (size_t i = 0; i <= kMaxArchiveBytes / kMaxEntryBytes; ++i) {
    entries.push_back({"s" + std::to_string(i) + ".json", big});
  }
  // The only real snippet comes last, so the limit must trip before it is reached for errDamaged
  // to come back.
  entries.push_back({"last.json", snippet("k", "v")});
  std::string zip = makeZip(entries);
  // 2u << 20 is 2,097,152 bytes: the archive stays small although its entries expand past the
  // archive limit.
  EXPECT_LT(zip.size(), 2u << 20);
  EXPECT_EQ(readAlfred(zip).error(), errDamaged);
}

TEST(ReadAlfred, PrefixOnEverySnippetIsBounded) {
  // A 4,000,000-byte prefix on 40 keywords would make over 160 million bytes of triggers;
  // readContent must report errDamaged instead.
  std::vector<Entry> entries = {{"info.plist", info(std::string(4000000, 'p'), "")}};
  for (int i = 0; i < 40; ++i) {
    entries.push_back({"s" + std::to_string(i) + ".json", snippet("k" + std::to_string(i), "v")});
  }
  EXPECT_EQ(readContent("x.alfredsnippets", makeZip(entries)).error(), errDamaged);
}

}  // namespace
}  // namespace imp
