// The user's lists are never lost: every list the program writes reads back,
// an edit on disk made just before a save survives it, and two computers
// sharing a sync folder keep each other's entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/unicode.h"
#include "engine/lists.h"
#include "storage/test_home.h"

namespace storage {
namespace {

using engine::Replacement;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

class KeepTest : public StoreTest {
 protected:
  void SetUp() override { Start(); }
  std::string Words() { return ReadText(Path("whitelist.txt")); }
  std::string Write(std::string_view name, std::string_view text) {
    HandEdit(Path(name), text);
    return Path(name);
  }
};

// The largest list the settings window accepts: 5,000 entries of a
// 60-character trigger and a 4,000-character result, every character four
// bytes in UTF-8.
TEST_F(KeepTest, TheLargestListReadsBackAfterARestart) {
  std::vector<Replacement> list;
  const std::string result = Repeat("😀", 4000);
  for (int i = 0; i < 5000; ++i) {
    // Mathematical letters: four bytes each, no case to fold.
    std::string t = Repeat("𝐀", 58) + base::ToUtf8(U'𝐀' + i / 100) + base::ToUtf8(U'𝐀' + i % 100);
    list.push_back({std::move(t), result});
  }
  std::string text = engine::FormatReplacementList(engine::replacementsHeader, list);
  EXPECT_GT(text.size(), size_t{8} << 20);
  EXPECT_LE(text.size(), kMaxReplacementBytes);
  ASSERT_EQ(store->saveReplacements(*eng, list), std::nullopt);
  Restart();
  EXPECT_EQ(Loaded().size(), 5000u);
  EXPECT_EQ(Loaded().back(), list.back());
}

TEST_F(KeepTest, AListPastItsBoundIsNeverWritten) {
  ASSERT_EQ(store->saveReplacements(*eng, {{"omw", "on my way"}}), std::nullopt);
  const std::string before = ReadText(Path("replacements.txt"));
  store->setMaxReplacementBytesForTesting(4096);
  auto err = store->saveReplacements(*eng, {{"long", std::string(4000, 'x')}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message,
            "These text replacements would take a file of over 4096 bytes, larger than the app "
            "can read back, so nothing was saved.");
  EXPECT_EQ(ReadText(Path("replacements.txt")), before);
  EXPECT_THAT(Loaded(), ElementsAre(Replacement{"omw", "on my way"}));

  std::vector<std::string> apps(80'000, "");
  for (size_t i = 0; i < apps.size(); ++i) apps[i] = std::to_string(i) + std::string(110, 'x');
  err = store->saveExcluded(*eng, apps);
  ASSERT_TRUE(err);
  EXPECT_THAT(err->message, HasSubstr("over 8 MiB"));
  EXPECT_EQ(store->readExcluded().size(), 12u);
}

TEST_F(KeepTest, ASaveThatCannotBeReadBackSaysSo) {
  // The bound drops while the file is written: what lands cannot be read.
  base::SetFaultHookForTesting([&](std::string_view step, const std::string&) {
    if (step == "rename") store->setMaxReplacementBytesForTesting(16);
    return 0;
  });
  auto err = store->saveReplacements(*eng, {{"omw", "on my way"}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "The list file \"" + Path("replacements.txt") +
                              "\" was written but could not be read back: file is larger "
                              "than 16 bytes.");
}

// A whitelist may grow until its saved file (LF line ends) holds 8 MiB, so
// every file written of it, saved or exported, can be loaded and imported
// again.
TEST_F(KeepTest, TheWhitelistStopsAtItsBound) {
  // 64 bytes a word with LF: a full whitelist but for one word.
  const size_t n = (engine::kMaxWhitelistBytes / 64) - 1;
  std::vector<std::string> words;
  for (size_t i = 0; i < n; ++i) {
    std::string w = "w" + std::to_string(i);
    words.push_back(w + std::string(63 - w.size(), 'x'));
  }
  eng->SetWhitelist(words);
  ASSERT_EQ(store->saveWhitelist(*eng), std::nullopt);
  const std::string last = "z" + std::string(62, 'x');
  auto added = store->addWhitelistWord(*eng, last);
  ASSERT_TRUE(added.ok() && *added);
  EXPECT_EQ(eng->WhitelistBytes(), engine::kMaxWhitelistBytes);

  const std::string full = Words();
  auto refused = store->addWhitelistWord(*eng, "Teh");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "Your whitelist is full (its file may hold up to 8 MiB), so \"Teh\" was not added.");
  EXPECT_EQ(store->saveTaughtWord(*eng, "Teh")->message, refused.error().message);
  std::string file = home + "/more.txt";
  WriteText(file, "teh\n");
  base::Status saveErr;
  auto imported = store->importWhitelist(*eng, file, saveErr);
  ASSERT_FALSE(imported.ok());
  EXPECT_EQ(imported.error().message, "that would make your whitelist larger than 8 MB");
  EXPECT_EQ(eng->Whitelist().size(), n + 1);
  EXPECT_TRUE(Words() == full);

  ASSERT_EQ(store->removeWhitelistWord(*eng, last), std::nullopt);
  Restart();
  EXPECT_EQ(eng->Whitelist().size(), n);
  EXPECT_EQ(*eng->ExportWhitelist(file), static_cast<int>(n));
  auto again = store->importWhitelist(*eng, file, saveErr);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->added, 0);
  EXPECT_EQ(again->present, static_cast<int>(n));
}

// An edit on disk that no poll has taken in yet, made just before each kind
// of save, is in the file after it.
TEST_F(KeepTest, AHandEditJustBeforeASaveSurvivesIt) {
  std::string wordsFile = home + "/words.txt";
  WriteText(wordsFile, "imported\n");
  std::string snippets = home + "/snippets.txt";
  WriteText(snippets, "brb=be right back\n");
  struct Case {
    const char* save;
    std::string file, edit;
    std::function<void()> run;
    std::string want;
  };
  base::Status saveErr;
  const Case cases[] = {
      {"whitelist add", "whitelist.txt", "mine\nhand\n",
       [&] { ASSERT_TRUE(*store->addWhitelistWord(*eng, "Window")); }, "hand\nmine\nwindow\n"},
      {"whitelist remove", "whitelist.txt", "hand\nmine\n",
       [&] { ASSERT_EQ(store->removeWhitelistWord(*eng, "mine"), std::nullopt); }, "hand\n"},
      {"undo and never fix", "whitelist.txt", "mine\nhand\n",
       [&] {
         eng->AddWhitelist("taught");  // as the watcher does
         ASSERT_EQ(store->saveTaughtWord(*eng, "taught"), std::nullopt);
       },
       "hand\nmine\ntaught\n"},
      {"whitelist import", "whitelist.txt", "mine\nhand\n",
       [&] { ASSERT_TRUE(store->importWhitelist(*eng, wordsFile, saveErr).ok()); },
       "hand\nimported\nmine\n"},
      {"excluded list from the window", "excluded_apps.txt", "Mail\nHand\n",
       [&] {
         ASSERT_EQ(store->saveExcluded(*eng, {"Mail", "Notes"}), std::nullopt);
       },
       "Mail\r\nHand\r\nNotes\r\n"},
      {"excluded app taken off", "excluded_apps.txt", "Mail\nHand\n",
       [&] { ASSERT_EQ(store->saveExcluded(*eng, {}), std::nullopt); }, "Hand\r\n"},
      {"menu's exclude item", "excluded_apps.txt", "Mail\nHand\n",
       [&] { ASSERT_TRUE(store->toggleExcluded(*eng, "Notes").ok()); },
       "Mail\r\nHand\r\nNotes\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.save);
    // What the program loaded: the file without the hand edit.
    Write(c.file, c.file == "whitelist.txt" ? "mine\n" : "Mail\n");
    store->pollLists(*eng);
    Write(c.file, c.edit);
    c.run();
    std::string got = ReadText(Path(c.file));
    if (c.file == "excluded_apps.txt") got.erase(0, got.find('\n') + 1);
    EXPECT_EQ(got, c.want);
    EXPECT_FALSE(store->pollLists(*eng)) << "the program holds what it wrote";
  }
}

TEST_F(KeepTest, AnImportMergeKeepsAHandEdit) {
  Write("replacements.txt", "omw=on my way\n");
  store->pollLists(*eng);
  Write("replacements.txt", "omw=on my way\nhand=by hand\n");
  auto listLock = store->lockLists();
  store->takeIn(*eng);
  std::vector<Replacement> list;
  {
    std::lock_guard lock(store->stateMu);
    list = store->loadedReplacements;
  }
  list.push_back({"brb", "be right back"});
  ASSERT_EQ(store->saveReplacements(*eng, list), std::nullopt);
  EXPECT_EQ(ReadText(Path("replacements.txt")),
            kHeader + "omw=on my way\r\nhand=by hand\r\nbrb=be right back\r\n");
}

// The window saves its whole list: a list that changed since the one it was
// made from is never saved over, whether the change is on disk or in the
// program already.
TEST_F(KeepTest, TheWindowsSaveOfAChangedListIsRefused) {
  ASSERT_EQ(store->saveReplacements(*eng, {{"omw", "on my way"}}), std::nullopt);
  int64_t shown = ReplacementsVersion();
  const std::vector<Replacement> edited{{"omw", "on my way"}, {"brb", "be right back"}};

  // On disk, not yet polled; the save names no version.
  Write("replacements.txt", "omw=on my way\nhand=by hand\n");
  auto err = store->saveEditedReplacements(*eng, edited, std::nullopt);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, kListChanged);
  EXPECT_EQ(ReadText(Path("replacements.txt")), "omw=on my way\nhand=by hand\n");
  EXPECT_THAT(Loaded(),
              ElementsAre(Replacement{"omw", "on my way"}, Replacement{"hand", "by hand"}));

  // Polled already, but after the window last looked.
  err = store->saveEditedReplacements(*eng, edited, shown);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, kListChanged);

  // Made from the list as it is now: saved.
  shown = ReplacementsVersion();
  auto again = Loaded();
  again.push_back({"brb", "be right back"});
  ASSERT_EQ(store->saveEditedReplacements(*eng, again, shown), std::nullopt);
  EXPECT_EQ(ReadText(Path("replacements.txt")),
            kHeader + "omw=on my way\r\nhand=by hand\r\nbrb=be right back\r\n");
  // A touch that leaves the list as it was stops nothing.
  Write("replacements.txt", ReadText(Path("replacements.txt")) + "# a note\r\n");
  EXPECT_EQ(store->saveEditedReplacements(*eng, again, std::nullopt), std::nullopt);
}

// The window's list of apps names the version it showed: its change is
// applied against that list, or refused when that list is not known, and an
// app the window never showed is never taken off.
TEST_F(KeepTest, TheWindowsAppsSaveAppliesOnlyWhatItShowed) {
  const std::string file = Path("excluded_apps.txt");
  auto asFolder = [&] {
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    store->pollLists(*eng);
  };
  auto backAgain = [&] {
    std::filesystem::remove(file);
    Write("excluded_apps.txt", "Mail\nNotes\n");
    store->pollLists(*eng);
  };
  const std::string unread = "The list file \"" + file + "\" could not be read";
  struct Case {
    const char* what;
    std::function<void()> beforeView, afterView;
    std::vector<std::string> sent;
    std::string want, error;  // the file's entries after; the answer's start
    int64_t versionOffset = 0;
  };
  const Case cases[] = {
      {"nothing changed meanwhile", [] {}, [] {}, {"Mail", "Notes", "Zed"}, "Mail Notes Zed", ""},
      {"one taken off", [] {}, [] {}, {"Mail"}, "Mail", ""},
      {"a hand edit not yet read, an app added",
       [] {},
       [&] { Write("excluded_apps.txt", "Mail\nNotes\nHand\n"); },
       {"Mail", "Notes", "Zed"},
       "Mail Notes Hand Zed",
       ""},
      {"a hand edit not yet read, an app taken off",
       [] {},
       [&] { Write("excluded_apps.txt", "Mail\nNotes\nHand\n"); },
       {"Mail"},
       "Mail Hand",
       ""},
      {"a hand edit read after the window looked",
       [] {},
       [&] {
         Write("excluded_apps.txt", "Mail\nNotes\nHand\n");
         store->pollLists(*eng);
       },
       {"Mail", "Zed"},
       "Mail Notes Hand",
       std::string(kAppsChanged)},
      {"the menu's item used after the window looked",
       [] {},
       [&] { ASSERT_TRUE(*store->toggleExcluded(*eng, "Hand")); },
       {"Mail", "Zed"},
       "Mail Notes Hand",
       std::string(kAppsChanged)},
      {"a version never given", [] {}, [] {}, {"Zed"}, "Mail Notes", std::string(kAppsChanged), 5},
      {"shown while a folder stood in its place, read again since",
       asFolder,
       backAgain,
       {"Mail", "Notes", "Zed"},
       "Mail Notes",
       unread},
      {"shown and saved while a folder stands in its place",
       asFolder,
       [] {},
       {"Zed"},
       "(folder)",
       unread},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::filesystem::is_directory(file)) std::filesystem::remove(file);
    Write("excluded_apps.txt", "Mail\nNotes\n");
    store->pollLists(*eng);
    c.beforeView();
    std::vector<std::string> shown;
    int64_t version;
    {
      std::lock_guard lock(store->stateMu);
      shown = store->excludedNames;
      version = store->excludedVersion + c.versionOffset;
    }
    // A file that cannot be read leaves the list in use on show.
    EXPECT_THAT(shown, ElementsAre("Mail", "Notes"));
    c.afterView();
    auto err = store->saveExcluded(*eng, c.sent, version);
    if (c.error.empty()) {
      EXPECT_EQ(err, std::nullopt);
    } else {
      ASSERT_TRUE(err);
      EXPECT_THAT(err->message, ::testing::StartsWith(c.error));
    }
    std::string got = "(folder)";
    if (!std::filesystem::is_directory(file)) {
      got.clear();
      for (const auto& n : store->readExcluded()) got += (got.empty() ? "" : " ") + n;
    }
    EXPECT_EQ(got, c.want);
    if (got == "(folder)") continue;
    // The loaded list is the file's, refused or not.
    std::lock_guard lock(store->stateMu);
    EXPECT_EQ(store->excludedNames, store->readExcluded());
  }
}

// Another program writes the file in two steps, or deletes and creates it
// again: a save waits until the file has been still before taking it in.
TEST_F(KeepTest, AFileBeingWrittenIsTakenInWhole) {
  store->setSettleTimeForTesting(std::chrono::milliseconds(300));
  std::string full;
  for (int i = 0; i < 26; ++i) full += std::string(1, static_cast<char>('a' + i)) + "word\n";
  const std::string half = full.substr(0, full.size() / 2);

  // The first half is there and loaded; the rest lands a moment later.
  WriteText(Path("whitelist.txt"), half);
  store->pollLists(*eng);
  ASSERT_EQ(eng->Whitelist().size(), 13u);
  std::jthread rest([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    WriteText(Path("whitelist.txt"), full);
  });
  ASSERT_TRUE(*store->addWhitelistWord(*eng, "new"));
  rest.join();
  EXPECT_EQ(eng->Whitelist().size(), 27u);
  EXPECT_EQ(Words(),
            full.substr(0, full.find("nword")) + "new\n" + full.substr(full.find("nword")));

  // Deleted: kept while it may be on its way back, loaded as empty once it
  // has stayed away; created again: the save takes in the new file.
  ASSERT_EQ(::unlink(Path("whitelist.txt").c_str()), 0);
  store->pollLists(*eng);
  ASSERT_EQ(eng->Whitelist().size(), 27u);
  std::this_thread::sleep_for(std::chrono::milliseconds(950));
  store->pollLists(*eng);
  ASSERT_THAT(eng->Whitelist(), IsEmpty());
  WriteText(Path("whitelist.txt"), full);
  ASSERT_TRUE(*store->addWhitelistWord(*eng, "newer"));
  EXPECT_EQ(eng->Whitelist().size(), 27u);
}

// A file dated ahead of this computer's clock (another computer's, through
// the sync folder) is still once it has not changed for the settle time,
// whatever its date; a file seen unchanged that long, or written by the
// program itself, is not waited for at all.
TEST_F(KeepTest, StillnessIsWatchedNotReadOffTheDate) {
  store->setSettleTimeForTesting(std::chrono::milliseconds(300));
  auto aheadOfUs = [&](std::string_view name, std::string_view text) {
    WriteText(Path(name), text);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  (std::chrono::system_clock::now() + std::chrono::minutes(1)).time_since_epoch())
                  .count();
    struct timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000},
                                {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path(name).c_str(), times, 0), 0);
  };
  auto counts = [&] { return store->settleCountsForTesting(); };
  aheadOfUs("whitelist.txt", "mine\n");
  aheadOfUs("replacements.txt", "omw=on my way\n");
  aheadOfUs("excluded_apps.txt", "Mail\n");
  ASSERT_TRUE(store->pollLists(*eng));
  std::this_thread::sleep_for(std::chrono::milliseconds(350));

  // Seen unchanged for longer by the load, then the program's own writes.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(*store->addWhitelistWord(*eng, "new" + std::to_string(round)));
    std::vector<Replacement> list;
    {
      std::lock_guard lock(store->stateMu);
      list = store->loadedReplacements;
    }
    list.push_back({"brb" + std::to_string(round), "be right back"});
    ASSERT_EQ(store->saveEditedReplacements(*eng, list, std::nullopt), std::nullopt);
    ASSERT_EQ(store->saveExcluded(*eng, {"Mail", "App" + std::to_string(round)}), std::nullopt);
    ASSERT_TRUE(store->toggleExcluded(*eng, "Notes").ok());
  }
  EXPECT_EQ(counts().waited, 0);

  // A change not seen before is waited for until it is still, not until
  // the wait is given up.
  aheadOfUs("whitelist.txt", "hand\n");
  ASSERT_TRUE(*store->addWhitelistWord(*eng, "last"));
  EXPECT_EQ(Words(), "hand\nlast\n");
  EXPECT_EQ(counts().waited, 1);
  EXPECT_EQ(counts().gaveUp, 0);
}

// Two computers, each with its own home and engine, sharing one sync folder.
TEST_F(KeepTest, TwoComputersSavingAtOnceKeepBothEntries) {
  const std::string cloud = home + "/Cloud";
  ASSERT_EQ(base::MakeDirs(cloud), std::nullopt);
  ASSERT_EQ(store->enableSync(*eng, cloud), std::nullopt);
  char tmpl[] = "/tmp/qmd-other-XXXXXX";
  const std::string otherHome = ::mkdtemp(tmpl);
  Store other(otherHome);
  other.setSettleTimeForTesting(std::chrono::milliseconds(0));
  auto otherEng = engine::New(engine::DefaultSettings(), {});
  ASSERT_EQ(other.initData(), std::nullopt);
  other.loadLists(*otherEng);
  ASSERT_EQ(other.enableSync(*otherEng, cloud), std::nullopt);

  // Within the same second, before either polls.
  ASSERT_TRUE(*store->addWhitelistWord(*eng, "alpha"));
  ASSERT_TRUE(*other.addWhitelistWord(*otherEng, "beta"));
  auto appended = [](Store& s, engine::Engine& e, Replacement r) {
    auto lock = s.lockLists();
    s.takeIn(e);
    std::vector<Replacement> list;
    {
      std::lock_guard l(s.stateMu);
      list = s.loadedReplacements;
    }
    list.push_back(std::move(r));
    return s.saveReplacements(e, list);
  };
  ASSERT_EQ(appended(*store, *eng, {"omw", "on my way"}), std::nullopt);
  ASSERT_EQ(appended(other, *otherEng, {"brb", "be right back"}), std::nullopt);
  // The window's save made from the list before the other computer's entry.
  EXPECT_EQ(store->saveEditedReplacements(*eng, {{"omw", "mine"}}, std::nullopt)->message,
            kListChanged);

  store->pollLists(*eng);
  for (engine::Engine* e : {eng.get(), otherEng.get()}) {
    EXPECT_THAT(e->Whitelist(), ElementsAre("alpha", "beta"));
    EXPECT_TRUE(e->Replacement("omw").found);
    EXPECT_TRUE(e->Replacement("brb").found);
  }
  std::filesystem::remove_all(otherHome);
}

// Dates a file `secs` seconds from now.
void Age(const std::string& path, int secs) {
  struct timespec t;
  ::clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += secs;
  struct timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Start-up, in the data folder and in the sync folder that other computers
// write into, removes only the app's own temporary files that no save can
// still be writing.
TEST_F(KeepTest, StartUpRemovesOnlyTheAppsOwnOldTemporaries) {
  const std::string cloud = home + "/Cloud", sub = cloud + "/Quillmend Sync";
  ASSERT_EQ(base::MakeDirs(cloud), std::nullopt);
  ASSERT_EQ(store->enableSync(*eng, cloud), std::nullopt);
  const std::string old = ".quillmend-0123456789abcdef.tmp",
                    fresh = ".quillmend-fedcba9876543210.tmp",
                    linked = ".quillmend-1111111111111111.tmp";
  const int twoHoursAgo = -2 * 3600;
  for (const std::string& dir : {data, sub}) {
    WriteText(dir + "/" + old, "x");
    WriteText(dir + "/" + fresh, "x");
    WriteText(dir + "/.tmp-1", "mine");
    WriteText(dir + "/" + linked, "mine");
    ASSERT_EQ(::link((dir + "/" + linked).c_str(), (dir + "/mine.txt").c_str()), 0);
    for (const auto& name : {old, std::string(".tmp-1"), linked})
      Age(dir + "/" + name, twoHoursAgo);
  }
  Restart();
  for (const std::string& dir : {data, sub}) {
    SCOPED_TRACE(dir);
    EXPECT_FALSE(Exists(dir + "/" + old));
    EXPECT_TRUE(Exists(dir + "/" + fresh));
    EXPECT_EQ(ReadText(dir + "/.tmp-1"), "mine");
    EXPECT_EQ(ReadText(dir + "/" + linked), "mine");
  }
  EXPECT_EQ(ReadText(sub + "/whitelist.txt"), "\n");
}

// Another computer starts (or this program's command line runs) while a
// save into the shared sync folder is on its way: the save lands.
TEST_F(KeepTest, ASaveSurvivesAnotherStartInTheSameFolder) {
  const std::string cloud = home + "/Cloud", sub = cloud + "/Quillmend Sync";
  ASSERT_EQ(base::MakeDirs(cloud), std::nullopt);
  ASSERT_EQ(store->enableSync(*eng, cloud), std::nullopt);
  const std::string otherHome = home + "/other";
  WriteText(otherHome + "/Library/Application Support/Quillmend/settings.json",
            "{\"syncFolder\": \"" + cloud + "\"}");
  Store other(otherHome);
  bool started = false;
  base::SetFaultHookForTesting([&](std::string_view step, const std::string& path) {
    // Between the temporary file's last write and its rename.
    if (step == "rename" && path == sub + "/replacements.txt" && !started) {
      started = true;
      EXPECT_EQ(other.initData(), std::nullopt);
    }
    return 0;
  });
  ASSERT_EQ(store->saveReplacements(*eng, {{"omw", "on my way"}}), std::nullopt);
  ASSERT_TRUE(started);
  EXPECT_EQ(ReadText(sub + "/replacements.txt"), kHeader + "omw=on my way\r\n");
}

}  // namespace
}  // namespace storage
