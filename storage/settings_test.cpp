/*
 * Tests of the Store's start-up and settings handling, run on the StoreTest fixture's home and
 * data folder. They cover a first start, a private umask, a missing home, how each settings file
 * is read and normalised, the setting aside of an undecodable file, the refusal to write over a
 * file that could not be read or kept aside, list files already present, a save failing at each
 * step, the undo key table, and jsonfile::Load leaving its target alone on error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <regex>

#include "engine/lists.h"
#include "jsonfile/load.h"
#include "storage/test_home.h"

namespace storage {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The exact text a default record is saved as: two-space indent, no final line break, and no
// "syncBookmark" or "syncAutoDone", since kOmitEmpty leaves out an empty string and a false flag.
constexpr std::string_view kDefaultSettingsFile = R"({
  "enabled": true,
  "languages": [
    "en"
  ],
  "englishVariant": "en-GB",
  "convertSpelling": true,
  "minLength": 5,
  "sound": true,
  "undoKey": "shift",
  "dateFormat": "D MMMM YYYY",
  "timeFormat": "h:mm A",
  "lineBreakKey": "shift-return",
  "syncFolder": "",
  "openWindowAtStart": true
})";

// Permission bits with the setuid, setgid and sticky bits, or -1 when stat fails; stat follows
// links.
int Mode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

// Only the copies initData keeps aside carry this prefix, so the count tells whether an
// undecodable file was kept, and how often.
std::vector<std::string> SetAsideCopies(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& n : Names(dir)) {
    if (n.starts_with("settings.json.unreadable-")) out.push_back(n);
  }
  return out;
}

using SettingsTest = StoreTest;

TEST_F(SettingsTest, FirstStartCreatesTheFolderTheListsAndDefaultSettings) {
  // A first start has nothing to report, so anything on stderr fails the test.
  testing::internal::CaptureStderr();
  ASSERT_EQ(store->initData(), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  EXPECT_EQ(store->dataDir(), data);
  EXPECT_EQ(Current(), Settings{});
  EXPECT_EQ(ReadText(Path("settings.json")), kDefaultSettingsFile);

  EXPECT_EQ(ReadText(Path("whitelist.txt")), "");
  EXPECT_EQ(ReadText(Path("replacements.txt")), std::string(engine::replacementsHeader) +
                                                    "# Examples (remove the # to use them):\r\n"
                                                    "# omw=On my way, see you soon.\r\n"
                                                    "# thank˽u=thank you\r\n"
                                                    "# 2˽˽=24x7 vOzuv\r\n");
  std::string excluded = ReadText(Path("excluded_apps.txt"));
  // Two comment lines and twelve application names, each ending in "\r\n", give 14 line breaks.
  EXPECT_EQ(std::count(excluded.begin(), excluded.end(), '\n'), 14);
  EXPECT_TRUE(
      excluded.starts_with("# Apps where Quillmend is switched off, one per line.\r\n"
                           "# The app's name as it shows in the menu bar. Password fields "
                           "are always skipped.\r\n1Password\r\n"));
  EXPECT_TRUE(excluded.ends_with("\r\nTerminal\r\niTerm2\r\n"));
  for (auto name : {"settings.json", "whitelist.txt", "replacements.txt", "excluded_apps.txt"}) {
    EXPECT_EQ(Mode(Path(name)), 0644) << name;
  }
  // Exactly these four entries, so neither the atomic save nor the default writes leave a
  // temporary file behind.
  EXPECT_THAT(Names(data), ElementsAre("excluded_apps.txt", "replacements.txt", "settings.json",
                                       "whitelist.txt"));
}

// Under a private umask the data stays private: new files get their modes
// less the umask, as any file made with open() does.
TEST_F(SettingsTest, APrivateUmaskKeepsTheDataPrivate) {
  // The umask is process-wide, so it is put back before any assertion can end the test early.
  const mode_t before = ::umask(077);
  auto err = store->initData();
  ::umask(before);
  ASSERT_EQ(err, std::nullopt);
  EXPECT_EQ(Mode(data), 0700);
  for (auto name : {"settings.json", "whitelist.txt", "replacements.txt", "excluded_apps.txt"}) {
    // Each file is asked for with mode 0644, and 0644 less 077 is 0600.
    EXPECT_EQ(Mode(Path(name)), 0600) << name;
  }
}

TEST_F(SettingsTest, WithoutAHomeFolderNothingIsTouched) {
  // With an empty home, initData returns before making any folder, so home stays empty.
  Store homeless("");
  EXPECT_EQ(homeless.initData(), base::Error{"$HOME is not defined"});
  EXPECT_THAT(Names(home), IsEmpty());
}

TEST_F(SettingsTest, ADataFolderThatCannotBeMadeIsAnError) {
  // A file where "Library" should be a folder makes MakeDirs fail.
  WriteText(home + "/Library", "a file where a folder belongs");
  EXPECT_NE(store->initData(), std::nullopt);
}

// Each case: the file as found, and what the record must be after start-up.
TEST_F(SettingsTest, ReadingAndNormalising) {
  struct Case {
    std::string file;
    std::function<void(Settings&)> want;
  };
  // Out-of-range lengths fall back to 5, unknown or empty language lists to {"en"}, undo keys not
  // matching exactly to "shift", and any line-break key but "return" to "shift-return". Key names
  // are matched without regard to letter case, unknown keys and null values are ignored, and
  // whitespace with a byte-order mark, "null" and an empty file all read as nothing.
  const Case cases[] = {
      {R"({"minLength": 2})", [](Settings&) {}},
      {R"({"minLength": 9})", [](Settings&) {}},
      {R"({"minLength": 3})", [](Settings& s) { s.MinLength = 3; }},
      {R"({"minLength": 8})", [](Settings& s) { s.MinLength = 8; }},
      {R"({"languages": ["EN", "xx"]})", [](Settings&) {}},
      {R"({"languages": ["de", "de", "fr"]})",
       [](Settings& s) {
         // Duplicates survive, as normaliseSettings removes only codes missing from languageTable.
         s.Languages = {"de", "de", "fr"};
       }},
      {R"({"languages": null})", [](Settings&) {}},
      {R"({"languages": []})", [](Settings&) {}},
      {R"({"undoKey": "Shift"})", [](Settings&) {}},
      {R"({"undoKey": "command"})", [](Settings& s) { s.UndoKey = "command"; }},
      {R"({"undoKey": "none"})", [](Settings& s) { s.UndoKey = "none"; }},
      {R"({"undoKey": ""})", [](Settings&) {}},
      {R"({"lineBreakKey": "Return"})", [](Settings&) {}},
      {R"({"lineBreakKey": "return"})", [](Settings& s) { s.LineBreakKey = "return"; }},
      {R"({"englishVariant": "xx"})", [](Settings& s) { s.EnglishVariant = "xx"; }},
      {R"({"dateFormat": "", "timeFormat": ""})", [](Settings&) {}},
      {R"({"dateFormat": "YYYY-MM-DD", "timeFormat": "HH:mm"})",
       [](Settings& s) {
         s.DateFormat = "YYYY-MM-DD";
         s.TimeFormat = "HH:mm";
       }},
      {R"({"Enabled": false, "SOUND": false, "openwindowatstart": false})",
       [](Settings& s) { s.Enabled = s.Sound = s.OpenWindow = false; }},
      {R"({"convertSpelling": false, "dateFormat": null, "unknown": [1, {"x": 2}]})",
       [](Settings& s) { s.ConvertSpelling = false; }},
      {R"({"syncFolder": "/x", "syncBookmark": "bm", "syncAutoDone": true})",
       [](Settings& s) {
         s.SyncFolder = "/x";
         s.SyncBookmark = "bm";
         s.SyncAutoDone = true;
       }},
      {"\xEF\xBB\xBF\n  \r\n\t\n", [](Settings&) {}},
      {"null", [](Settings&) {}},
      {"", [](Settings&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A fresh Store for each case, so no case's settings carry into the next; the data folder is
    // kept and settings.json is written again.
    store = std::make_unique<Store>(home);
    WriteText(Path("settings.json"), c.file);
    testing::internal::CaptureStderr();
    ASSERT_EQ(store->initData(), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    Settings want;
    c.want(want);
    EXPECT_EQ(Current(), want);
    // None of these files counts as undecodable, so nothing is kept aside.
    EXPECT_THAT(SetAsideCopies(data), IsEmpty());
    // What was read is what the next start reads again.
    EXPECT_EQ(ReadText(Path("settings.json")), encodeSettings(want));
  }
}

TEST_F(SettingsTest, WritesBackUnderTheKeysOfTheRecordOnly) {
  // "Enabled" is read despite its letter case; "stale" matches no field.
  WriteText(Path("settings.json"), R"({"Enabled": false, "stale": 1, "syncBookmark": "bm"})");
  ASSERT_EQ(store->initData(), std::nullopt);
  std::string file = ReadText(Path("settings.json"));
  // Written keys come only from jsonFields, in its spelling and order; syncAutoDone is false and
  // so omitted.
  EXPECT_THAT(file, HasSubstr("\n  \"enabled\": false,\n"));
  EXPECT_THAT(file, HasSubstr("\n  \"syncBookmark\": \"bm\",\n"));
  EXPECT_THAT(file, Not(HasSubstr("stale")));
  EXPECT_THAT(file, Not(HasSubstr("Enabled")));
  EXPECT_THAT(file, Not(HasSubstr("syncAutoDone")));
}

TEST_F(SettingsTest, TextsAreEscapedForTheSettingsPage) {
  Settings s;
  s.DateFormat = "<b>&\u2028";
  EXPECT_THAT(encodeSettings(s), HasSubstr(R"("dateFormat": "\u003cb\u003e\u0026\u2028",)"));
}

TEST_F(SettingsTest, AnUndecodableFileIsSetAsideAndTheDefaultsStand) {
  // Each is valid or truncated JSON that cannot fill the record: a string or 5.0 for an integer,
  // an unterminated object, an array, a bare number, a string for a list, an object for a string.
  const std::string files[] = {
      R"({"enabled": false, "minLength": "6"})",
      "{\n  \"enabled\": false,",
      "[1, 2]",
      "42",
      R"({"enabled": false, "minLength": 5.0})",
      R"({"enabled": false, "languages": "en"})",
      R"({"enabled": false, "undoKey": {"a": 1}})",
  };
  // The capture is the path of the copy kept aside, whose name ends in groups of digits.
  const std::regex line(
      "settings\\.json could not be read \\(.+\\); kept aside as (.+/settings\\.json\\.unreadable-"
      "\\d\\d-\\d\\d-\\d{4}-\\d{6}), starting with fresh settings\n");
  for (const auto& f : files) {
    SCOPED_TRACE(f);
    // Emptying the data folder, so the previous case's copy does not make the count two.
    std::filesystem::remove_all(data);
    store = std::make_unique<Store>(home);
    WriteText(Path("settings.json"), "\xEF\xBB\xBF" + f);
    testing::internal::CaptureStderr();
    ASSERT_EQ(store->initData(), std::nullopt);
    std::string err = testing::internal::GetCapturedStderr();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(err, m, line)) << err;
    // The copy holds the content without its byte-order mark.
    EXPECT_EQ(ReadText(m[1]), f);  // the content, less its byte-order mark
    EXPECT_EQ(Mode(m[1]), 0644);
    EXPECT_EQ(SetAsideCopies(data).size(), 1u);
    EXPECT_EQ(Current(), Settings{});
    EXPECT_EQ(ReadText(Path("settings.json")), kDefaultSettingsFile);
  }
}

TEST_F(SettingsTest, AFileThatCannotBeReadIsNeverOverwritten) {
  // A pipe and a folder refuse to be read whatever the user's rights.
  ASSERT_EQ(base::MakeDirs(data), std::nullopt);
  // A pipe cannot be read as settings, and initData then returns the error without saving, keeping
  // aside or printing.
  ASSERT_EQ(::mkfifo(Path("settings.json").c_str(), 0644), 0);
  testing::internal::CaptureStderr();
  auto err = store->initData();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(err, std::nullopt);
  EXPECT_THAT(err->message, HasSubstr("settings.json"));
  struct stat st;
  ASSERT_EQ(::stat(Path("settings.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_THAT(SetAsideCopies(data), IsEmpty());

  ASSERT_EQ(::unlink(Path("settings.json").c_str()), 0);
  // A folder named settings.json fails the same way.
  ASSERT_EQ(base::MakeDirs(Path("settings.json")), std::nullopt);
  store = std::make_unique<Store>(home);
  EXPECT_NE(store->initData(), std::nullopt);

  // Root can read a file of mode 0, so that case cannot be made.
  if (RunningAsRoot()) return;  // root reads whatever the mode says
  std::filesystem::remove_all(Path("settings.json"));
  WriteText(Path("settings.json"), R"({"enabled": false})");
  ASSERT_EQ(::chmod(Path("settings.json").c_str(), 0), 0);
  store = std::make_unique<Store>(home);
  // An unreadable file is an error, and its content is unchanged once its mode is restored.
  EXPECT_NE(store->initData(), std::nullopt);
  ASSERT_EQ(::chmod(Path("settings.json").c_str(), 0644), 0);
  EXPECT_EQ(ReadText(Path("settings.json")), R"({"enabled": false})");
}

TEST_F(SettingsTest, AnUndecodableFileThatCannotBeKeptIsNeverOverwritten) {
  WriteText(Path("settings.json"), "{broken");
  // Every step on the kept-aside path fails with ENOSPC, so the file was read but cannot be kept,
  // and initData returns before saving.
  base::SetFaultHookForTesting([](std::string_view step, const std::string& path) {
    return path.find(".unreadable-") != std::string::npos ? ENOSPC : 0;
  });
  auto err = store->initData();
  ASSERT_NE(err, std::nullopt);
  EXPECT_THAT(err->message, HasSubstr("could not be kept aside"));
  EXPECT_EQ(ReadText(Path("settings.json")), "{broken");
  EXPECT_THAT(SetAsideCopies(data), IsEmpty());
}

TEST_F(SettingsTest, ListFilesAlreadyThereAreLeftAlone) {
  // Any existing entry, even a folder, is skipped; only the missing excluded_apps.txt is written.
  WriteText(Path("replacements.txt"), "omw=on my way\n");
  ASSERT_EQ(base::MakeDirs(Path("whitelist.txt")), std::nullopt);
  ASSERT_EQ(store->initData(), std::nullopt);
  EXPECT_EQ(ReadText(Path("replacements.txt")), "omw=on my way\n");
  EXPECT_TRUE(std::filesystem::is_directory(Path("whitelist.txt")));
  EXPECT_TRUE(Exists(Path("excluded_apps.txt")));
}

TEST_F(SettingsTest, AnInterruptedSaveLeavesTheOldFileWhole) {
  ASSERT_EQ(store->initData(), std::nullopt);
  // Failing each step of the atomic write in turn: the old file must stay whole and no temporary
  // file may remain.
  for (const char* failing : {"create", "write", "sync", "rename"}) {
    SCOPED_TRACE(failing);
    base::SetFaultHookForTesting(
        [&](std::string_view step, const std::string&) { return step == failing ? EIO : 0; });
    // saveSettings expects its caller to hold stateMu; the guard is released at the end of each
    // pass.
    std::lock_guard lock(store->stateMu);
    store->settings.Enabled = false;
    EXPECT_NE(store->saveSettings(), std::nullopt);
    // Put back so that the next pass starts from the defaults the file still holds.
    store->settings.Enabled = true;
    base::SetFaultHookForTesting(nullptr);
    EXPECT_EQ(ReadText(Path("settings.json")), kDefaultSettingsFile);
    EXPECT_THAT(Names(data), ElementsAre("excluded_apps.txt", "replacements.txt", "settings.json",
                                         "whitelist.txt"));
  }
}

TEST(UndoKeys, IndexIsByExactCode) {
  // Indices follow undoKeys' order, and the match is exact: "Shift" and "" are -1.
  EXPECT_EQ(undoKeyIndex("shift"), 0);
  EXPECT_EQ(undoKeyIndex("none"), 4);
  EXPECT_EQ(undoKeys[undoKeyIndex("control")].mod, 3);
  EXPECT_EQ(undoKeyIndex("Shift"), -1);
  EXPECT_EQ(undoKeyIndex(""), -1);
}

TEST_F(SettingsTest, LoadLeavesTheTargetAloneOnAnyError) {
  Settings s;
  s.MinLength = 7;
  WriteText(home + "/s.json", R"({"sound": false, "minLength": true})");
  // The record is filled all or nothing: MinLength stays 7 and Sound stays true, though "sound":
  // false comes before the bad value.
  auto got = jsonfile::Load(home + "/s.json", s);
  EXPECT_FALSE(got.loaded);
  EXPECT_NE(got.error, std::nullopt);
  EXPECT_EQ(s.MinLength, 7);
  EXPECT_TRUE(s.Sound);

  // A missing file is no error: nothing is loaded and nothing is kept aside.
  got = jsonfile::Load(home + "/missing.json", s);
  EXPECT_FALSE(got.loaded);
  EXPECT_EQ(got.error, std::nullopt);
  EXPECT_EQ(got.aside, "");
}

}  // namespace
}  // namespace storage
