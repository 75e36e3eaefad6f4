// Every list file is read and written one way: whatever another program
// does to it meanwhile, whatever encoding it came in, wherever it leads,
// the user's entries are neither lost nor changed, and a save that cannot
// keep them says so.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/lists.h"
#include "storage/test_home.h"

namespace storage {
namespace {

using engine::Replacement;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class ListFileTest : public StoreTest {
 protected:
  void SetUp() override { Start(); }
  std::vector<std::string> AppNames() {
    std::lock_guard lock(store->stateMu);
    return store->excludedNames;
  }
  int64_t AppsVersion() {
    std::lock_guard lock(store->stateMu);
    return store->excludedVersion;
  }
};

mode_t Mode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Only UTF-8 and UTF-16 are known for sure. A list in any other encoding
// is used as read (as Windows-1252), but nothing writes it over: a save, the
// loader's rewrite after setting a twin aside, an import and the sync merge
// each leave its bytes as they are, and a save says why.
TEST_F(ListFileTest, AListWhoseEncodingIsAGuessIsUsedButNeverWrittenOver) {
  struct Case {
    const char* name;
    std::string bytes;  // each holds "w=" and a word, and a pair of space twins
    std::string used;   // what "w" gives, read as Windows-1252
  };
  const Case cases[] = {
      {"Windows-1252", "w=\x80\x9Cuvre\x9A\r\n", "€œuvreš"},
      {"Russian, 1251", "w=\xEF\xF0\xE8\xE2\xE5\xF2\r\n", "ïðèâåò"},
      {"Polish, 1250",
       "w=\xB3\xF3"
       "d\x9F\r\n",
       "³ódŸ"},
      {"Greek, 1253", "w=\xEA\xE1\xEB\xE7\xEC\xDD\xF1\xE1\r\n", "êáëçìÝñá"},
      {"Mac Roman", "w=M\x9Fller\r\n", "MŸller"},
      {"UTF-8 CJK beside Latin-1", "w=\xE4\xBB\x96\r\nc=caf\xE9\r\n", "ä»–"},
      {"GBK", "w=\xC4\xE3\xBA\xC3\xD0\xBB\xD0\xBB\r\n", "ÄãºÃлл"},
  };
  const std::string why =
      "\" is used as well as it can be read, but nothing is saved into it: it is not saved as "
      "UTF-8, so its characters cannot be known for sure. Save it as UTF-8 in a text editor to "
      "let the app change it.";
  const std::string cloud = home + "/Cloud", sub = cloud + "/Quillmend Sync";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string list = c.bytes + "omw=on my way\r\nomw\xCB\xBD=x\r\n";
    const std::string words = c.bytes.substr(2);
    HandEdit(Path("replacements.txt"), list);
    HandEdit(Path("whitelist.txt"), words);
    ASSERT_TRUE(store->pollLists(*eng));
    EXPECT_EQ(Found("w"), c.used);
    EXPECT_FALSE(eng->Whitelist().empty());
    EXPECT_FALSE(Exists(Path("replacements set aside.txt")));

    auto added = store->addWhitelistWord(*eng, "new");
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().message, "The list file \"" + Path("whitelist.txt") + why);
    EXPECT_THAT(eng->Whitelist(), Not(Contains("new")));
    auto edited = Loaded();
    edited.push_back({"brb", "be right back"});
    auto saved = store->saveEditedReplacements(*eng, edited, ReplacementsVersion());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->message, "The list file \"" + Path("replacements.txt") + why);
    EXPECT_TRUE(store->changeReplacements(
        *eng,
        [&](const auto&) -> base::Result<const std::vector<Replacement>*> { return &edited; }));

    // The same file as another computer's list in the sync folder.
    HandEdit(sub + "/replacements.txt", list);
    EXPECT_TRUE(store->enableSync(*eng, cloud));
    EXPECT_EQ(Current().SyncFolder, "");

    EXPECT_EQ(ReadText(Path("replacements.txt")), list);
    EXPECT_EQ(ReadText(Path("whitelist.txt")), words);
    EXPECT_EQ(ReadText(sub + "/replacements.txt"), list);
    std::filesystem::remove_all(cloud);
  }

  // UTF-16 without a byte-order mark is known by its NUL bytes: every word
  // stays through an add, and the file is written back in UTF-8.
  std::string u16;
  for (char c : std::string_view("alpha\r\nbeta\r\n")) u16 += std::string{c, '\0'};
  HandEdit(Path("whitelist.txt"), u16);
  ASSERT_TRUE(store->pollLists(*eng));
  EXPECT_THAT(eng->Whitelist(), ElementsAre("alpha", "beta"));
  ASSERT_TRUE(*store->addWhitelistWord(*eng, "gamma"));
  EXPECT_EQ(ReadText(Path("whitelist.txt")), "alpha\nbeta\ngamma\n");
}

// A file that no one reading keeps whole (UTF-8 lines and Latin-1 lines) is
// used, but never written over, whichever list it is.
TEST_F(ListFileTest, AListMixingEncodingsIsNeverWrittenOver) {
  const std::string words = "café\r\nna\xEFve\r\n";
  HandEdit(Path("whitelist.txt"), words);
  ASSERT_TRUE(store->pollLists(*eng));
  EXPECT_THAT(eng->Whitelist(), ElementsAre("café", "naïve"));
  auto added = store->addWhitelistWord(*eng, "new");
  ASSERT_FALSE(added.ok());
  EXPECT_THAT(added.error().message, StartsWith("The list file \"" + Path("whitelist.txt") +
                                                "\" is used as well as it can be read"));
  EXPECT_THAT(eng->Whitelist(), ElementsAre("café", "naïve"));
  EXPECT_EQ(ReadText(Path("whitelist.txt")), words);
  const std::string apps = "Café\r\nSch\xF6n\r\n";
  HandEdit(Path("excluded_apps.txt"), apps);
  ASSERT_TRUE(store->pollLists(*eng));
  EXPECT_TRUE(store->isExcluded("Schön\nx"));
  EXPECT_FALSE(store->toggleExcluded(*eng, "Mail").ok());
  EXPECT_EQ(ReadText(Path("excluded_apps.txt")), apps);
}

// Another program rewrites the whitelist in place again and again, pausing
// half-way through each time: no save is made from what it read half-way.
TEST_F(ListFileTest, ASaveWhileAnotherProgramKeepsWritingIsRefused) {
  store->setSettleTimeForTesting(std::chrono::milliseconds(300));
  std::string full;
  for (int i = 0; i < 3000; ++i) full += "word" + std::to_string(i) + "\n";
  HandEdit(Path("whitelist.txt"), full);
  ASSERT_TRUE(store->pollLists(*eng));
  const size_t half = full.size() / 2;
  auto writer = std::jthread([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      int fd = ::open(Path("whitelist.txt").c_str(), O_WRONLY | O_TRUNC);
      if (fd < 0) return;
      (void)!::write(fd, full.data(), half);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      (void)!::write(fd, full.data() + half, full.size() - half);
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  for (int i = 0; i < 2; ++i) {
    auto added = store->addWhitelistWord(*eng, "new" + std::to_string(i));
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().message, "Another program is changing \"" + Path("whitelist.txt") +
                                         "\" right now, so nothing was saved. Please try again "
                                         "in a moment.");
  }
  writer.request_stop();
  writer.join();
  EXPECT_EQ(ReadText(Path("whitelist.txt")), full);
  EXPECT_EQ(store->settleCountsForTesting().gaveUp, 2);
  EXPECT_EQ(eng->Whitelist().size(), 3000u);
  ASSERT_TRUE(*store->addWhitelistWord(*eng, "new"));
  EXPECT_EQ(eng->Whitelist().size(), 3001u);
}

// An edit by hand that lands after a save has read the file, just before
// the new file takes its place: the save takes it in and applies its change
// to it, whichever list it is.
TEST_F(ListFileTest, AnEditLandingDuringASaveIsTakenIn) {
  struct Case {
    const char* save;
    std::string file, before, edit;
    std::function<base::Status()> run;
    std::string want;
  };
  const std::string apps = "# Apps where Quillmend is switched off, one per line.\r\n";
  const Case cases[] = {
      {"whitelist add", "whitelist.txt", "a\n", "a\nhand\n",
       [&]() -> base::Status {
         auto r = store->addWhitelistWord(*eng, "new");
         return r.ok() ? std::nullopt : base::Status(r.error());
       },
       "a\nhand\nnew\n"},
      {"whitelist remove", "whitelist.txt", "a\nb\n", "a\nb\nhand\n",
       [&] { return store->removeWhitelistWord(*eng, "a"); }, "b\nhand\n"},
      {"apps from the window", "excluded_apps.txt", "Mail\n", "Mail\nHand\n",
       [&] {
         return store->saveExcluded(*eng, {"Mail", "Notes"}, AppsVersion());
       },
       apps + "Mail\r\nHand\r\nNotes\r\n"},
      {"the menu's exclude item", "excluded_apps.txt", "Mail\n", "Mail\nHand\n",
       [&]() -> base::Status {
         auto r = store->toggleExcluded(*eng, "Notes");
         return r.ok() ? std::nullopt : base::Status(r.error());
       },
       apps + "Mail\r\nHand\r\nNotes\r\n"},
      {"an import merge", "replacements.txt", "omw=on my way\n", "omw=on my way\nhand=by hand\n",
       [&] {
         return store->changeReplacements(*eng,
                                          [&](const std::vector<Replacement>& now)
                                              -> base::Result<const std::vector<Replacement>*> {
                                            static std::vector<Replacement> next;
                                            next = now;
                                            next.push_back({"brb", "be right back"});
                                            return &next;
                                          });
       },
       kHeader + "omw=on my way\r\nhand=by hand\r\nbrb=be right back\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.save);
    HandEdit(Path(c.file), c.before);
    ASSERT_TRUE(store->pollLists(*eng));
    int edits = 0;
    base::SetFaultHookForTesting([&](std::string_view step, const std::string& path) {
      // After the file was read and the new one written, before the check.
      if (step == "sync" && path == Path(c.file) && edits++ == 0) HandEdit(Path(c.file), c.edit);
      return 0;
    });
    ASSERT_EQ(c.run(), std::nullopt);
    base::SetFaultHookForTesting(nullptr);
    EXPECT_EQ(edits, 2) << "written twice";
    EXPECT_EQ(ReadText(Path(c.file)), c.want);
    EXPECT_FALSE(store->pollLists(*eng)) << "the program holds what it wrote";
  }

  // The window's whole list, made from the list before the edit, is
  // refused: the window must show the edit first.
  HandEdit(Path("replacements.txt"), "omw=on my way\n");
  ASSERT_TRUE(store->pollLists(*eng));
  int64_t shown = ReplacementsVersion();
  base::SetFaultHookForTesting([&](std::string_view step, const std::string& path) {
    if (step == "sync" && path == Path("replacements.txt")) {
      HandEdit(Path("replacements.txt"), "omw=on my way\nhand=by hand\n");
    }
    return 0;
  });
  EXPECT_EQ(store->saveEditedReplacements(*eng, {{"omw", "mine"}}, shown)->message, kListChanged);
  base::SetFaultHookForTesting(nullptr);
  EXPECT_EQ(ReadText(Path("replacements.txt")), "omw=on my way\nhand=by hand\n");

  // One that keeps changing under every attempt is left alone.
  base::SetFaultHookForTesting([&](std::string_view step, const std::string& path) {
    static int n = 0;
    if (step == "sync" && path == Path("whitelist.txt")) {
      HandEdit(Path("whitelist.txt"), "edit" + std::to_string(++n) + "\n");
    }
    return 0;
  });
  auto added = store->addWhitelistWord(*eng, "never");
  ASSERT_FALSE(added.ok());
  EXPECT_THAT(added.error().message, StartsWith("Another program is changing"));
  EXPECT_THAT(ReadText(Path("whitelist.txt")), StartsWith("edit"));
  base::SetFaultHookForTesting(nullptr);
  store->pollLists(*eng);
  EXPECT_THAT(eng->Whitelist(), ::testing::Not(::testing::Contains("never")));
}

// Space twins found while another program is still writing the list: it is
// rewritten only once it is still, so the rest of that write is kept.
TEST_F(ListFileTest, TwinsAreSetAsideOnlyOnceTheFileIsStill) {
  store->setSettleTimeForTesting(std::chrono::milliseconds(200));
  int fd = ::open(Path("replacements.txt").c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  const std::string first = "omw=on my way\nomw˽=on my way!\n",
                    rest = "brb=be right back\nty=thanks\n";
  ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  ASSERT_TRUE(store->pollLists(*eng));
  EXPECT_EQ(ReadText(Path("replacements.txt")), first) << "not rewritten while being written";
  ASSERT_EQ(::write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  ::close(fd);
  ASSERT_TRUE(store->pollLists(*eng));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  store->pollLists(*eng);
  EXPECT_EQ(ReadText(Path("replacements.txt")),
            kHeader + "omw˽=on my way!\r\nbrb=be right back\r\nty=thanks\r\n");
  EXPECT_EQ(Found("brb"), "be right back");
  EXPECT_EQ(Found("ty"), "thanks");
  EXPECT_THAT(ReadText(Path("replacements set aside.txt")),
              ::testing::EndsWith("omw=on my way\r\n"));
}

// Two list names that lead to one file: neither is used as a list nor
// written, so neither list destroys the other.
TEST_F(ListFileTest, ListsLeadingToOneFileAreNeitherUsedNorWritten) {
  ASSERT_EQ(store->saveReplacements(*eng, {{"omw", "on my way"}}), std::nullopt);
  ASSERT_TRUE(*store->addWhitelistWord(*eng, "teh"));
  const std::string replacements = ReadText(Path("replacements.txt"));
  const std::string words = ReadText(Path("whitelist.txt"));
  auto refusal = [&](std::string_view name, std::string_view other) {
    return "The list file \"" + Path(name) + "\" leads to the same file as \"" + Path(other) +
           "\", so it is not used and nothing is saved into it: give each list a file of its "
           "own.";
  };

  // The whitelist a link to the replacement list.
  ASSERT_EQ(::rename(Path("whitelist.txt").c_str(), (home + "/words.txt").c_str()), 0);
  ASSERT_EQ(::symlink(Path("replacements.txt").c_str(), Path("whitelist.txt").c_str()), 0);
  store->pollLists(*eng);
  EXPECT_THAT(eng->Whitelist(), ElementsAre("teh")) << "the words loaded before stay";
  auto added = store->addWhitelistWord(*eng, "new");
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().message, refusal("whitelist.txt", "replacements.txt"));
  EXPECT_EQ(store->saveReplacements(*eng, {{"brb", "be right back"}})->message,
            refusal("replacements.txt", "whitelist.txt"));
  EXPECT_EQ(ReadText(Path("replacements.txt")), replacements);
  EXPECT_EQ(Found("omw"), "on my way");

  // The replacement list a link to the whitelist: once that link is gone,
  // both lists are the program's again.
  ASSERT_EQ(::unlink(Path("whitelist.txt").c_str()), 0);
  ASSERT_EQ(::rename((home + "/words.txt").c_str(), Path("whitelist.txt").c_str()), 0);
  ASSERT_EQ(::rename(Path("replacements.txt").c_str(), (home + "/list.txt").c_str()), 0);
  ASSERT_EQ(::symlink(Path("whitelist.txt").c_str(), Path("replacements.txt").c_str()), 0);
  store->pollLists(*eng);
  EXPECT_FALSE(store->addWhitelistWord(*eng, "new").ok());
  ASSERT_EQ(::unlink(Path("replacements.txt").c_str()), 0);
  ASSERT_EQ(::rename((home + "/list.txt").c_str(), Path("replacements.txt").c_str()), 0);
  ASSERT_TRUE(*store->addWhitelistWord(*eng, "new"));
  EXPECT_EQ(ReadText(Path("whitelist.txt")), "new\nteh\n");
  HandEdit(Path("whitelist.txt"), words);
  store->pollLists(*eng);

  // The other way round, as a second hard link.
  ASSERT_EQ(::unlink(Path("replacements.txt").c_str()), 0);
  ASSERT_EQ(::link(Path("whitelist.txt").c_str(), Path("replacements.txt").c_str()), 0);
  store->pollLists(*eng);
  EXPECT_EQ(store->saveReplacements(*eng, {{"brb", "be right back"}})->message,
            refusal("replacements.txt", "whitelist.txt"));
  EXPECT_EQ(ReadText(Path("whitelist.txt")), words);
  EXPECT_EQ(Found("omw"), "on my way");

  // A sync folder's list that leads to one of the data folder's.
  ASSERT_EQ(::unlink(Path("replacements.txt").c_str()), 0);
  HandEdit(Path("replacements.txt"), "omw=on my way\n");
  store->pollLists(*eng);
  const std::string cloud = home + "/Cloud", sub = cloud + "/Quillmend Sync";
  ASSERT_EQ(base::MakeDirs(sub), std::nullopt);
  ASSERT_EQ(::symlink(Path("excluded_apps.txt").c_str(), (sub + "/whitelist.txt").c_str()), 0);
  auto err = store->enableSync(*eng, cloud);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "The list file \"" + sub +
                              "/whitelist.txt\" leads to the same file as \"" +
                              Path("excluded_apps.txt") +
                              "\", so it is not used and nothing is saved into it: give each list "
                              "a file of its own.");
  EXPECT_EQ(Current().SyncFolder, "");
  EXPECT_EQ(store->readExcluded().size(), 12u);
}

// A private list stays private when the program rewrites it, also through
// a link; its temporary file, left by a killed save, goes at the next start.
TEST_F(ListFileTest, ASaveKeepsModesAndAStartCleansWhereLinksLead) {
  ASSERT_EQ(::chmod(Path("replacements.txt").c_str(), 0600), 0);
  ASSERT_EQ(store->saveReplacements(*eng, {{"addr", "1 Main Street"}}), std::nullopt);
  EXPECT_EQ(Mode(Path("replacements.txt")), 0600u);

  const std::string dots = home + "/dotfiles";
  ASSERT_EQ(base::MakeDirs(dots), std::nullopt);
  WriteText(dots + "/whitelist.txt", "mine\n");
  ASSERT_EQ(::chmod((dots + "/whitelist.txt").c_str(), 0640), 0);
  ASSERT_EQ(::unlink(Path("whitelist.txt").c_str()), 0);
  ASSERT_EQ(::symlink((dots + "/whitelist.txt").c_str(), Path("whitelist.txt").c_str()), 0);
  if (RunningAsRoot()) ASSERT_EQ(::chown((dots + "/whitelist.txt").c_str(), 4321, 4321), 0);
  store->pollLists(*eng);
  ASSERT_TRUE(*store->addWhitelistWord(*eng, "new"));
  EXPECT_EQ(ReadText(dots + "/whitelist.txt"), "mine\nnew\n");
  EXPECT_EQ(Mode(dots + "/whitelist.txt"), 0640u);
  struct stat st;
  ASSERT_EQ(::stat((dots + "/whitelist.txt").c_str(), &st), 0);
  if (RunningAsRoot()) EXPECT_EQ(st.st_uid, 4321u);

  const std::string stale = dots + "/.quillmend-0123456789abcdef.tmp";
  WriteText(stale, std::string(1000, 'x'));
  struct timespec old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), old, 0), 0);
  Restart();
  EXPECT_FALSE(Exists(stale));
  EXPECT_TRUE(Exists(dots + "/whitelist.txt"));
}

// A link re-pointed to a copy that kept the same size and dates is another
// file: the watcher reads it, and the next add writes over the new one.
TEST_F(ListFileTest, ASwappedFileWithTheSameSizeAndDateIsNoticed) {
  const std::string a = home + "/a.txt", b = home + "/b.txt";
  WriteText(a, "alpha\n");
  WriteText(b, "bravo\n");
  struct timespec same[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), same, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, b.c_str(), same, 0), 0);
  ASSERT_EQ(::unlink(Path("whitelist.txt").c_str()), 0);
  ASSERT_EQ(::symlink(a.c_str(), Path("whitelist.txt").c_str()), 0);
  ASSERT_TRUE(store->pollLists(*eng));
  ASSERT_THAT(eng->Whitelist(), ElementsAre("alpha"));
  const std::string link = Path("whitelist.txt");
  ASSERT_EQ(::symlink(b.c_str(), (link + ".new").c_str()), 0);
  ASSERT_EQ(::rename((link + ".new").c_str(), link.c_str()), 0);
  EXPECT_TRUE(store->pollLists(*eng));
  EXPECT_THAT(eng->Whitelist(), ElementsAre("bravo"));
  ASSERT_TRUE(*store->addWhitelistWord(*eng, "new"));
  EXPECT_EQ(ReadText(b), "bravo\nnew\n");
  EXPECT_EQ(ReadText(a), "alpha\n");
}

// A window kept open across a restart holds versions of the run before:
// none of them names a list of this run, so its save is refused rather than
// made over an edit made while the program was off.
TEST_F(ListFileTest, VersionsDoNotRepeatAcrossRuns) {
  const int64_t lists = ReplacementsVersion(), apps = AppsVersion();
  HandEdit(Path("excluded_apps.txt"), "Mail\n");
  HandEdit(Path("replacements.txt"), "omw=on my way\n");
  Restart();
  EXPECT_GT(ReplacementsVersion(), lists);
  EXPECT_GT(AppsVersion(), apps);
  EXPECT_EQ(store->saveEditedReplacements(*eng, {}, lists)->message, kListChanged);
  EXPECT_EQ(store->saveExcluded(*eng, {}, apps)->message, kAppsChanged);
  EXPECT_THAT(AppNames(), ElementsAre("Mail"));
  EXPECT_EQ(Found("omw"), "on my way");
}

// A change whose save failed is not kept: the engine and the file agree.
TEST_F(ListFileTest, AChangeThatWasNotSavedIsNotKept) {
  ASSERT_TRUE(*store->addWhitelistWord(*eng, "kept"));
  base::SetFaultHookForTesting([&](std::string_view step, const std::string& path) {
    return step == "rename" && path == Path("whitelist.txt") ? EACCES : 0;
  });
  EXPECT_FALSE(store->addWhitelistWord(*eng, "lost").ok());
  EXPECT_TRUE(store->removeWhitelistWord(*eng, "kept"));
  eng->AddWhitelist("taught");
  EXPECT_TRUE(store->saveTaughtWord(*eng, "taught"));
  const std::string file = home + "/more.txt";
  WriteText(file, "one\ntwo\n");
  base::Status saveErr;
  auto imported = store->importWhitelist(*eng, file, saveErr);
  ASSERT_TRUE(imported.ok());
  EXPECT_TRUE(saveErr);
  EXPECT_THAT(eng->Whitelist(), ElementsAre("kept"));
  base::SetFaultHookForTesting(nullptr);
  EXPECT_EQ(ReadText(Path("whitelist.txt")), "kept\n");
}

// An editor that renames the original away before writing, or a sync
// client that deletes and re-creates a file, leaves no file for a moment. A
// save meanwhile waits for it and takes it in, and the watcher keeps the
// list; only a file that stays away as long as a busy one is waited for
// counts as gone.
TEST_F(ListFileTest, AListMissingForAMomentIsWaitedFor) {
  store->setSettleTimeForTesting(std::chrono::milliseconds(200));  // gone after 600 ms
  std::string words, apps = "# mine\r\n";
  for (int i = 0; i < 200; ++i) words += "word" + std::to_string(i) + "\n";
  for (int i = 0; i < 20; ++i) apps += "App" + std::to_string(i) + "\r\n";
  HandEdit(Path("whitelist.txt"), words);
  HandEdit(Path("excluded_apps.txt"), apps);
  HandEdit(Path("replacements.txt"), "omw=on my way\n");
  store->loadLists(*eng);
  ASSERT_EQ(eng->Whitelist().size(), 200u);

  // Away for 300 ms, then back with an entry of the editor's.
  auto replace = [&](const std::string& path, std::string bytes) {
    return std::jthread([path, bytes] {
      ASSERT_EQ(::rename(path.c_str(), (path + ".bak").c_str()), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      WriteText(path + ".new", bytes);
      ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
    });
  };
  {
    auto editor = replace(Path("whitelist.txt"), words + "edited\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(*store->addWhitelistWord(*eng, "new"));
  }
  EXPECT_EQ(eng->Whitelist().size(), 202u);
  auto onDisk = engine::parseWords(ReadText(Path("whitelist.txt"))).words;
  EXPECT_EQ(onDisk.size(), 202u);
  EXPECT_THAT(onDisk, Contains("edited"));
  EXPECT_THAT(onDisk, Contains("new"));
  {
    auto editor = replace(Path("excluded_apps.txt"), apps);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(*store->toggleExcluded(*eng, "Mail"));
  }
  EXPECT_EQ(AppNames().size(), 21u);

  // The watcher keeps the list while the file is away, and takes it in
  // once it is back.
  {
    auto client = replace(Path("replacements.txt"), "omw=on my way\nbrb=be right back\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    store->pollLists(*eng);
    EXPECT_EQ(Found("omw"), "on my way");
    EXPECT_EQ(Loaded().size(), 1u);
  }
  store->pollLists(*eng);
  EXPECT_EQ(Found("brb"), "be right back");

  // A list really deleted is taken as empty once it has stayed away.
  ASSERT_EQ(::unlink(Path("replacements.txt").c_str()), 0);
  store->pollLists(*eng);
  EXPECT_EQ(Found("omw"), "on my way");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  store->pollLists(*eng);
  EXPECT_EQ(Found("omw"), "(none)");
  EXPECT_THAT(Loaded(), ElementsAre());
}

// Nothing is written that the list's own reader would refuse or read back
// otherwise; the answer says nothing was saved, and the next save is free.
TEST_F(ListFileTest, NothingIsWrittenThatWouldNotReadBack) {
  const std::string rp = Path("replacements.txt"), wl = Path("whitelist.txt");
  const std::string before = ReadText(rp);
  auto err = store->saveReplacements(*eng, {{"sig", std::string("Best\0regards", 12)}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "Nothing was saved into the list file \"" + rp +
                              "\": it would hold a NUL character, so it would not read back as "
                              "it was saved.");
  EXPECT_EQ(ReadText(rp), before);
  EXPECT_EQ(store->saveReplacements(*eng, {{"sig", "Best regards"}}), std::nullopt);

  // The reader drops a byte-order mark at the start of a file.
  auto added = store->addWhitelistWord(*eng, "\uFEFFabc");
  ASSERT_FALSE(added.ok());
  EXPECT_THAT(added.error().message, HasSubstr("a byte-order mark at its start"));
  EXPECT_THAT(eng->Whitelist(), ElementsAre());
  EXPECT_EQ(ReadText(wl), "");
}

// A list that cannot be written says so in words that name the list file:
// one its owner made read-only is not replaced, a failed write never names
// a temporary file, and a socket in a list's place is called one.
TEST_F(ListFileTest, AListThatCannotBeWrittenSaysWhyInWords) {
  const std::string wl = Path("whitelist.txt"), ex = Path("excluded_apps.txt");
  ASSERT_TRUE(*store->addWhitelistWord(*eng, "kept"));
  ASSERT_EQ(::chmod(wl.c_str(), 0444), 0);
  auto added = store->addWhitelistWord(*eng, "new");
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().message, "The list file \"" + wl +
                                       "\" is read-only, so nothing was saved into it. Allow "
                                       "writing to it to change it here.");
  EXPECT_THAT(eng->Whitelist(), ElementsAre("kept"));
  EXPECT_EQ(ReadText(wl), "kept\n");
  EXPECT_EQ(Mode(wl), 0444u);
  const std::string apps = ReadText(ex);
  ASSERT_EQ(::chmod(ex.c_str(), 0444), 0);
  EXPECT_FALSE(store->toggleExcluded(*eng, "Mail").ok());
  EXPECT_EQ(ReadText(ex), apps);

  base::SetFaultHookForTesting(
      [](std::string_view step, const std::string&) { return step == "create" ? EACCES : 0; });
  auto err = store->saveReplacements(*eng, {{"omw", "on my way"}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "The list file \"" + Path("replacements.txt") +
                              "\" could not be saved: permission denied.");
  base::SetFaultHookForTesting(nullptr);

  ASSERT_EQ(::unlink(wl.c_str()), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(wl.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, wl.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  store->pollLists(*eng);
  added = store->addWhitelistWord(*eng, "new");
  ::close(sock);
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().message, "The list file \"" + wl +
                                       "\" could not be read, so it is left as it is until it can "
                                       "be: it is a socket, not a regular file.");
  EXPECT_THAT(eng->Whitelist(), ElementsAre("kept"));
}

// "replacements set aside.txt" linked to a drive that is away: nothing is
// appended, and the missing file is not created where the link points.
TEST_F(ListFileTest, SetAsideNeverCreatesALinksMissingTarget) {
  const std::string away = home + "/away/set aside.txt";
  ASSERT_EQ(::symlink(away.c_str(), Path("replacements set aside.txt").c_str()), 0);
  HandEdit(Path("replacements.txt"), "omw=on my way\nomw˽=on my way!\n");
  ASSERT_TRUE(store->pollLists(*eng));
  EXPECT_FALSE(Exists(away));
  EXPECT_FALSE(Exists(home + "/away"));
  EXPECT_EQ(ReadText(Path("replacements.txt")), "omw=on my way\nomw˽=on my way!\n")
      << "the entry stays until it is safe elsewhere";
}

}  // namespace
}  // namespace storage
