#include "engine/lists.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <regex>
#include <thread>

#include "storage/test_home.h"

namespace storage {
namespace {

using engine::Replacement;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class ListsTest : public StoreTest {
 protected:
  void SetUp() override { Start(); }

  std::vector<std::string> Excluded() {
    std::lock_guard lock(store->stateMu);
    return {store->excludedApps.begin(), store->excludedApps.end()};
  }
  bool InStep() {
    auto now = store->stamps();
    std::lock_guard lock(store->stateMu);
    return now == store->listStamps;
  }
  void SyncOn(const std::string& folder) {
    std::lock_guard lock(store->stateMu);
    store->settings.SyncFolder = folder;
  }
};

TEST_F(ListsTest, TheDefaultListsLoad) {
  EXPECT_THAT(eng->Whitelist(), IsEmpty());
  EXPECT_THAT(Loaded(), IsEmpty());  // the examples are comments
  EXPECT_FALSE(eng->HasPhrases());
  EXPECT_EQ(Excluded().size(), 12u);
  EXPECT_TRUE(store->isExcluded("Keychain Access\ncom.apple.keychainaccess"));
  EXPECT_EQ(Problem(), "");
  EXPECT_TRUE(InStep());
  EXPECT_FALSE(store->pollLists(*eng));
}

// Where the lists are read from, with sync off, on and unreachable.
TEST_F(ListsTest, PlacementFollowsTheSyncFolder) {
  std::string cloud = home + "/Cloud";
  std::string sub = cloud + "/Quillmend Sync";
  HandEdit(Path("replacements.txt"), "here=data folder\n");
  HandEdit(sub + "/replacements.txt", "here=sync folder\n");
  HandEdit(sub + "/whitelist.txt", "synced\n");
  std::string problem(kSyncProblem);

  struct Case {
    std::string folder;
    std::function<void()> arrange;
    std::string dir, found, problem;
  };
  const Case cases[] = {
      {"", [] {}, data, "data folder", ""},
      {cloud, [] {}, sub, "sync folder", ""},
      {cloud + "/", [] {}, sub, "sync folder", ""},
      {cloud, [&] { std::filesystem::rename(sub, cloud + "/away"); }, data, "data folder", problem},
      {cloud, [&] { WriteText(sub, "a file, not a folder"); }, data, "data folder", problem},
      {cloud,
       [&] {
         std::filesystem::remove(sub);
         std::filesystem::rename(cloud + "/away", sub);
       },
       sub, "sync folder", ""},
  };
  store->loadLists(*eng);
  std::string before = data;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + " -> " + c.dir);
    c.arrange();
    SyncOn(c.folder);
    // A move between folders is noticed by the next poll.
    EXPECT_EQ(store->pollLists(*eng), c.dir != before);
    before = c.dir;
    EXPECT_EQ(store->listPath("whitelist.txt"), c.dir + "/whitelist.txt");
    EXPECT_EQ(store->replacementsPath(), c.dir + "/replacements.txt");
    EXPECT_EQ(store->excludedPath(), data + "/excluded_apps.txt");
    store->loadLists(*eng);
    EXPECT_EQ(Found("here"), c.found);
    EXPECT_EQ(eng->Whitelist().size(), c.dir == sub ? 1u : 0u);
    EXPECT_EQ(Problem(), c.problem);
  }
}

TEST_F(ListsTest, APollPicksUpHandEditsAndOnlyThem) {
  HandEdit(Path("replacements.txt"), "omw=on my way\n");
  EXPECT_TRUE(store->pollLists(*eng));
  EXPECT_EQ(Found("omw"), "on my way");
  EXPECT_THAT(Loaded(), ElementsAre(Replacement{"omw", "on my way"}));
  EXPECT_FALSE(store->pollLists(*eng));

  HandEdit(Path("whitelist.txt"), "Teh\n");
  HandEdit(Path("excluded_apps.txt"), "Notes\n");
  EXPECT_TRUE(store->pollLists(*eng));
  EXPECT_THAT(eng->Whitelist(), ElementsAre("teh"));
  EXPECT_THAT(Excluded(), ElementsAre("notes"));

  // Same size, same time: not noticed.
  struct stat before;
  ASSERT_EQ(::stat(Path("replacements.txt").c_str(), &before), 0);
  WriteText(Path("replacements.txt"), "omw=ON MY WAY\n");
  struct timespec times[2] = {before.st_mtim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("replacements.txt").c_str(), times, 0), 0);
  EXPECT_FALSE(store->pollLists(*eng));
  EXPECT_EQ(Found("omw"), "on my way");

  ASSERT_EQ(::unlink(Path("replacements.txt").c_str()), 0);
  EXPECT_TRUE(store->pollLists(*eng));
  EXPECT_EQ(Found("omw"), "(none)");
  EXPECT_THAT(Loaded(), IsEmpty());
}

TEST_F(ListsTest, TheWatcherStopsWhenAsked) {
  std::jthread watcher([&](std::stop_token stop) { store->watchLists(*eng, stop); });
  watcher.request_stop();
  watcher.join();  // returns at once, not after the poll interval
}

TEST_F(ListsTest, SpaceTwinsAreSetAsideAndTheListRewritten) {
  HandEdit(Path("replacements.txt"), "# mine\nomw=on my way\nomw˽=on my way!\nbrb=be right back\n");
  ASSERT_TRUE(store->pollLists(*eng));

  const std::regex dated("# \\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d\r\n");
  const std::string intro =
      "# Short forms taken out of My Text Replacements because another short form differs from "
      "them only\r\n"
      "# in the spaces at the end, so they could never work. Copy a line back into the app if you "
      "want it.\r\n";
  std::string aside = ReadText(Path("replacements set aside.txt"));
  ASSERT_TRUE(aside.starts_with(intro)) << aside;
  std::string rest = aside.substr(intro.size());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(rest, m, dated, std::regex_constants::match_continuous)) << rest;
  EXPECT_EQ(rest.substr(m.length()), "omw=on my way\r\n");

  EXPECT_EQ(ReadText(Path("replacements.txt")),
            kHeader + "omw˽=on my way!\r\nbrb=be right back\r\n");
  EXPECT_THAT(Loaded(),
              ElementsAre(Replacement{"omw ", "on my way!"}, Replacement{"brb", "be right back"}));
  EXPECT_EQ(Found("omw"), "(none)");
  EXPECT_FALSE(store->pollLists(*eng));  // our own rewrite causes no reload

  // A later batch adds only its dated line and entries.
  HandEdit(Path("replacements.txt"), "brb=be right back\nBRB˽=be right back!\n");
  ASSERT_TRUE(store->pollLists(*eng));
  std::string more = ReadText(Path("replacements set aside.txt")).substr(aside.size());
  ASSERT_TRUE(std::regex_search(more, m, dated, std::regex_constants::match_continuous)) << more;
  EXPECT_EQ(more.substr(m.length()), "brb=be right back\r\n");
}

TEST_F(ListsTest, EntriesLeaveTheListOnlyOnceSetAside) {
  const std::string twins = "omw=on my way\nomw˽=on my way!\n";
  HandEdit(Path("replacements.txt"), twins);
  base::SetFaultHookForTesting(
      [](std::string_view step, const std::string&) { return step == "append" ? ENOSPC : 0; });
  ASSERT_TRUE(store->pollLists(*eng));
  EXPECT_EQ(ReadText(Path("replacements.txt")), twins);
  EXPECT_FALSE(Exists(Path("replacements set aside.txt")));
  // What is loaded is what the file holds, so a later save keeps both.
  EXPECT_EQ(Loaded().size(), 2u);

  base::SetFaultHookForTesting(nullptr);
  store->loadLists(*eng);
  EXPECT_THAT(ReadText(Path("replacements set aside.txt")), testing::EndsWith("omw=on my way\r\n"));
  EXPECT_EQ(ReadText(Path("replacements.txt")), kHeader + "omw˽=on my way!\r\n");
}

// While the list's rewrite keeps failing, the entries it sets aside are
// kept in the other file once, not again at every load; a pipe in the set
// aside file's place never holds the watcher.
TEST_F(ListsTest, EntriesAreSetAsideOnceWhileTheRewriteFails) {
  const std::string twins = "omw=on my way\nomw˽=on my way!\n";
  HandEdit(Path("replacements.txt"), twins);
  base::SetFaultHookForTesting([&](std::string_view step, const std::string& path) {
    return step == "rename" && path == Path("replacements.txt") ? EIO : 0;
  });
  for (int i = 0; i < 4; ++i) store->loadLists(*eng);
  base::SetFaultHookForTesting(nullptr);
  std::string aside = ReadText(Path("replacements set aside.txt"));
  EXPECT_EQ(std::count(aside.begin(), aside.end(), '='), 1) << aside;
  EXPECT_EQ(ReadText(Path("replacements.txt")), twins);
  store->loadLists(*eng);
  EXPECT_EQ(ReadText(Path("replacements set aside.txt")), aside);
  EXPECT_EQ(ReadText(Path("replacements.txt")), kHeader + "omw˽=on my way!\r\n");

  ASSERT_EQ(::unlink(Path("replacements set aside.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo(Path("replacements set aside.txt").c_str(), 0600), 0);
  HandEdit(Path("replacements.txt"), twins);
  ASSERT_TRUE(store->pollLists(*eng));
  EXPECT_EQ(ReadText(Path("replacements.txt")), twins);
  EXPECT_EQ(Loaded().size(), 2u);
}

TEST_F(ListsTest, SavingReplacementsWritesAndReloads) {
  ASSERT_EQ(store->saveReplacements(*eng, {{"omw", "on my way"}, {"a=b", "dropped"}}),
            std::nullopt);
  EXPECT_EQ(ReadText(Path("replacements.txt")), kHeader + "omw=on my way\r\n");
  EXPECT_EQ(Found("omw"), "on my way");
  EXPECT_THAT(Loaded(), ElementsAre(Replacement{"omw", "on my way"}));
  EXPECT_TRUE(InStep());
  struct stat st;
  ASSERT_EQ(::stat(Path("replacements.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644);
}

TEST_F(ListsTest, SavingTheWhitelistKeepsOtherEditsPending) {
  HandEdit(Path("replacements.txt"), "omw=on my way\n");  // not yet polled
  ASSERT_TRUE(eng->AddWhitelist("Teh"));
  ASSERT_EQ(store->saveWhitelist(*eng), std::nullopt);
  EXPECT_EQ(ReadText(Path("whitelist.txt")), "teh\n");
  EXPECT_TRUE(store->pollLists(*eng));
  EXPECT_EQ(Found("omw"), "on my way");
  EXPECT_THAT(eng->Whitelist(), ElementsAre("teh"));

  ASSERT_TRUE(eng->AddWhitelist("adn"));
  ASSERT_EQ(store->saveWhitelist(*eng), std::nullopt);
  EXPECT_FALSE(store->pollLists(*eng));  // our own save is no edit
}

TEST_F(ListsTest, AWordNotYetSavedSurvivesALoadForAnotherList) {
  ASSERT_TRUE(eng->AddWhitelist("teh"));
  ASSERT_EQ(store->saveExcluded(*eng, {"Notes"}), std::nullopt);  // reloads all lists
  EXPECT_THAT(eng->Whitelist(), ElementsAre("teh"));
  ASSERT_EQ(store->saveWhitelist(*eng), std::nullopt);
  EXPECT_EQ(ReadText(Path("whitelist.txt")), "teh\n");
}

// A save that fails at any step leaves the old file whole, no temporary
// file behind, and the loaded lists as they were.
TEST_F(ListsTest, AnInterruptedSaveLosesNothing) {
  ASSERT_EQ(store->saveReplacements(*eng, {{"omw", "on my way"}}), std::nullopt);
  ASSERT_TRUE(eng->AddWhitelist("teh"));
  ASSERT_EQ(store->saveWhitelist(*eng), std::nullopt);
  const std::string oldReplacements = ReadText(Path("replacements.txt"));
  const std::string oldWhitelist = ReadText(Path("whitelist.txt"));
  const std::string oldExcluded = ReadText(Path("excluded_apps.txt"));
  const auto files = Names(data);

  struct Save {
    const char* name;
    std::function<base::Status()> run;
  };
  const Save saves[] = {
      {"replacements",
       [&] {
         return store->saveReplacements(*eng, {{"brb", "be right back"}});
       }},
      {"excluded", [&] { return store->saveExcluded(*eng, {"Notes"}); }},
      {"toggle",
       [&] {
         return store->toggleExcluded(*eng, "Notes").ok() ? std::nullopt
                                                          : base::Status(base::Error{"failed"});
       }},
      {"whitelist",
       [&] {
         eng->AddWhitelist("adn");
         auto err = store->saveWhitelist(*eng);
         eng->RemoveWhitelist("adn");
         return err;
       }},
  };
  for (const auto& save : saves) {
    for (const char* failing : {"create", "write", "sync", "rename"}) {
      SCOPED_TRACE(std::string(save.name) + " failing at " + failing);
      base::SetFaultHookForTesting(
          [&](std::string_view step, const std::string&) { return step == failing ? EIO : 0; });
      EXPECT_NE(save.run(), std::nullopt);
      base::SetFaultHookForTesting(nullptr);
      EXPECT_EQ(ReadText(Path("replacements.txt")), oldReplacements);
      EXPECT_EQ(ReadText(Path("whitelist.txt")), oldWhitelist);
      EXPECT_EQ(ReadText(Path("excluded_apps.txt")), oldExcluded);
      EXPECT_EQ(Names(data), files);
      EXPECT_THAT(Loaded(), ElementsAre(Replacement{"omw", "on my way"}));
      EXPECT_EQ(Excluded().size(), 12u);
    }
  }
}

TEST_F(ListsTest, AListThatCannotBeReadKeepsWhatWasLoaded) {
  ASSERT_EQ(store->saveReplacements(*eng, {{"omw", "on my way"}}), std::nullopt);
  // A pipe or a folder in a list's place cannot be read, whoever we are.
  ASSERT_EQ(::unlink(Path("replacements.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo(Path("replacements.txt").c_str(), 0644), 0);
  ASSERT_EQ(::unlink(Path("excluded_apps.txt").c_str()), 0);
  ASSERT_EQ(base::MakeDirs(Path("excluded_apps.txt")), std::nullopt);
  EXPECT_TRUE(store->pollLists(*eng));  // and no hang on the pipe
  EXPECT_EQ(Found("omw"), "on my way");
  EXPECT_THAT(Loaded(), ElementsAre(Replacement{"omw", "on my way"}));
  EXPECT_EQ(Excluded().size(), 12u);

  EXPECT_THAT(store->readExcluded(), IsEmpty());
  EXPECT_FALSE(store->toggleExcluded(*eng, "Notes").ok());
  EXPECT_TRUE(std::filesystem::is_directory(Path("excluded_apps.txt")));

  // Nor is a list larger than any we write read at all (a lowered bound
  // keeps the file small).
  store->setMaxReplacementBytesForTesting(8 << 20);
  ASSERT_EQ(::unlink(Path("replacements.txt").c_str()), 0);
  HandEdit(Path("replacements.txt"), "brb=be right back\n" + std::string(8 << 20, '#'));
  EXPECT_TRUE(store->pollLists(*eng));
  EXPECT_EQ(Found("brb"), "(none)");
  EXPECT_EQ(Found("omw"), "on my way");
}

// A list file that is there but could not be read at start-up leaves the
// engine's list empty; saving that list then would put the little the
// engine holds in place of the user's file.
TEST_F(ListsTest, AListThatCouldNotBeReadIsNeverWrittenOver) {
  const std::string big(8 << 20, '#');  // past the read bound, whoever runs the tests
  replacementBound = 8 << 20;
  const std::string words = "keep\n" + big, list = "omw=on my way\n" + big, apps = "Notes\n" + big;
  HandEdit(Path("whitelist.txt"), words);
  HandEdit(Path("replacements.txt"), list);
  HandEdit(Path("excluded_apps.txt"), apps);
  eng = engine::New(engine::DefaultSettings(), {});
  Restart();

  eng->AddWhitelist("word");
  struct Save {
    std::string file;
    base::Status err;
  } saves[] = {
      {"whitelist.txt", store->saveWhitelist(*eng)},
      {"replacements.txt", store->saveReplacements(*eng, {{"brb", "be right back"}})},
      {"excluded_apps.txt", store->saveExcluded(*eng, {"Mail"})},
  };
  for (const auto& s : saves) {
    ASSERT_TRUE(s.err) << s.file;
    EXPECT_THAT(s.err->message,
                ::testing::StartsWith("The list file \"" + Path(s.file) + "\" could not be read"));
    EXPECT_THAT(s.err->message, ::testing::HasSubstr("8 M")) << "says why";
  }
  auto toggled = store->toggleExcluded(*eng, "Mail");
  ASSERT_FALSE(toggled.ok());
  EXPECT_THAT(toggled.error().message, ::testing::HasSubstr(Path("excluded_apps.txt")));
  EXPECT_TRUE(ReadText(Path("whitelist.txt")) == words);
  EXPECT_TRUE(ReadText(Path("replacements.txt")) == list);
  EXPECT_TRUE(ReadText(Path("excluded_apps.txt")) == apps);

  // Once a load reads them, they are the program's to write again.
  HandEdit(Path("whitelist.txt"), "keep\n");
  HandEdit(Path("replacements.txt"), "omw=on my way\n");
  HandEdit(Path("excluded_apps.txt"), "Notes\n");
  EXPECT_TRUE(store->pollLists(*eng));
  eng->AddWhitelist("word");
  EXPECT_EQ(store->saveWhitelist(*eng), std::nullopt);
  EXPECT_EQ(ReadText(Path("whitelist.txt")), "keep\nword\n");
  EXPECT_EQ(store->saveReplacements(*eng, {{"brb", "be right back"}}), std::nullopt);
  EXPECT_EQ(ReadText(Path("replacements.txt")), kHeader + "brb=be right back\r\n");
  EXPECT_EQ(store->saveExcluded(*eng, {"Mail"}), std::nullopt);
}

bool IsLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Moves a list file into `dots` and links it back in, as a user who keeps
// the lists with the dotfiles does.
void LinkIn(const std::string& dir, std::string_view name, const std::string& dots) {
  const std::string at = dir + "/" + std::string(name), to = dots + "/" + std::string(name);
  std::filesystem::create_directories(dots);
  if (Exists(at)) std::filesystem::rename(at, to);
  std::filesystem::create_symlink(to, at);
}

constexpr std::string_view kListNames[] = {"whitelist.txt", "replacements.txt",
                                           "excluded_apps.txt"};

// Every write of a linked list goes to the file the link names, and the
// link stays, so the dotfiles copy is the one kept up to date.
TEST_F(ListsTest, LinkedListsAreWrittenThrough) {
  const std::string dots = home + "/dotfiles";
  for (auto name : kListNames) LinkIn(data, name, dots);
  const std::string excludedHeader = "# Apps where Quillmend is switched off, one per line.\r\n";
  struct Case {
    const char* save;
    std::string_view file;
    std::function<void()> run;
    std::string want;
  };
  const Case cases[] = {
      {"whitelist add", "whitelist.txt",
       [&] { ASSERT_TRUE(*store->addWhitelistWord(*eng, "teh")); }, "teh\n"},
      {"replacements", "replacements.txt",
       [&] {
         ASSERT_EQ(store->saveReplacements(*eng, {{"omw", "on my way"}}), std::nullopt);
       },
       kHeader + "omw=on my way\r\n"},
      {"the load's rewrite after setting twins aside", "replacements.txt",
       [&] {
         HandEdit(dots + "/replacements.txt", "omw=on my way\nomw˽=on my way!\n");
         ASSERT_TRUE(store->pollLists(*eng));
       },
       kHeader + "omw˽=on my way!\r\n"},
      {"excluded apps", "excluded_apps.txt",
       [&] { ASSERT_EQ(store->saveExcluded(*eng, {"Notes"}), std::nullopt); },
       excludedHeader + "Notes\r\n"},
      {"menu's exclude item", "excluded_apps.txt",
       [&] { ASSERT_TRUE(*store->toggleExcluded(*eng, "Mail")); },
       excludedHeader + "Notes\r\nMail\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.save);
    c.run();
    EXPECT_EQ(ReadText(dots + "/" + std::string(c.file)), c.want);
    for (auto name : kListNames) EXPECT_TRUE(IsLink(Path(name))) << name;
    EXPECT_EQ(Names(dots).size(), 3u) << "no temporary file left";
    EXPECT_FALSE(store->pollLists(*eng)) << "the program holds what it wrote";
  }
  // An edit of the dotfiles copy is seen through the link.
  HandEdit(dots + "/whitelist.txt", "hand\n");
  EXPECT_TRUE(store->pollLists(*eng));
  EXPECT_THAT(eng->Whitelist(), ElementsAre("hand"));

  // Linked lists in the sync folder get the merge written through.
  const std::string cloud = home + "/Cloud", sub = cloud + "/Quillmend Sync",
                    shared = home + "/drive";
  HandEdit(sub + "/whitelist.txt", "theirs\n");
  HandEdit(sub + "/replacements.txt", "brb=be right back\n");
  for (auto name : {"whitelist.txt", "replacements.txt"}) LinkIn(sub, name, shared);
  auto err = store->enableSync(*eng, cloud);
  ASSERT_FALSE(err) << err->message;
  EXPECT_TRUE(IsLink(sub + "/whitelist.txt") && IsLink(sub + "/replacements.txt"));
  EXPECT_EQ(ReadText(shared + "/whitelist.txt"), "hand\ntheirs\n");
  EXPECT_EQ(ReadText(shared + "/replacements.txt"),
            kHeader + "brb=be right back\r\nomw˽=on my way!\r\n");
}

// The drive that holds the linked lists is away: the links lead nowhere.
// The lists loaded before stay in use, and nothing is written over or
// through a link until its file is back.
TEST_F(ListsTest, ListsLinkedToNothingAreKeptAndNeverWritten) {
  const std::string dots = home + "/dotfiles", away = home + "/away";
  HandEdit(Path("whitelist.txt"), "keep\n");
  HandEdit(Path("replacements.txt"), "omw=on my way\n");
  HandEdit(Path("excluded_apps.txt"), "Notes\n");
  for (auto name : kListNames) LinkIn(data, name, dots);
  store->pollLists(*eng);
  std::filesystem::rename(dots, away);

  EXPECT_TRUE(store->pollLists(*eng));
  EXPECT_THAT(eng->Whitelist(), ElementsAre("keep"));
  EXPECT_EQ(Found("omw"), "on my way");
  EXPECT_THAT(Loaded(), ElementsAre(Replacement{"omw", "on my way"}));
  EXPECT_THAT(Excluded(), ElementsAre("notes"));

  auto why = [&](std::string_view name) {
    return "The list file \"" + Path(name) +
           "\" could not be read, so it is left as it is until it can be: the link's target " +
           dots + "/" + std::string(name) + " is missing.";
  };
  auto added = store->addWhitelistWord(*eng, "word");
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().message, why("whitelist.txt"));
  EXPECT_EQ(store->saveReplacements(*eng, {{"brb", "be right back"}})->message,
            why("replacements.txt"));
  EXPECT_EQ(store->saveExcluded(*eng, {"Mail"})->message, why("excluded_apps.txt"));
  auto toggled = store->toggleExcluded(*eng, "Mail");
  ASSERT_FALSE(toggled.ok());
  EXPECT_EQ(toggled.error().message, why("excluded_apps.txt"));

  // Nor does a start put its defaults in their place.
  Restart();
  for (auto name : kListNames) EXPECT_TRUE(IsLink(Path(name))) << name;
  EXPECT_FALSE(Exists(dots));
  EXPECT_THAT(eng->Whitelist(), ElementsAre("keep"));

  // Back again: seen at the next poll, and written through once more.
  std::filesystem::rename(away, dots);
  EXPECT_TRUE(store->pollLists(*eng));
  EXPECT_THAT(Excluded(), ElementsAre("notes"));
  ASSERT_TRUE(*store->addWhitelistWord(*eng, "word"));
  EXPECT_EQ(ReadText(dots + "/whitelist.txt"), "keep\nword\n");
  EXPECT_TRUE(IsLink(Path("whitelist.txt")));

  // A sync folder's list linked to nothing stops the switch to it.
  const std::string cloud = home + "/Cloud", sub = cloud + "/Quillmend Sync";
  ASSERT_EQ(base::MakeDirs(sub), std::nullopt);
  std::filesystem::create_symlink(home + "/gone.txt", sub + "/whitelist.txt");
  auto err = store->enableSync(*eng, cloud);
  ASSERT_TRUE(err);
  EXPECT_THAT(err->message, ::testing::HasSubstr("the link's target " + home + "/gone.txt"));
  EXPECT_TRUE(IsLink(sub + "/whitelist.txt"));
  EXPECT_EQ(Current().SyncFolder, "");
}

std::string Utf16(std::u16string_view text, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t u : text) {
    char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += little ? std::string{lo, hi} : std::string{hi, lo};
  }
  return out;
}

// A replacement list saved in UTF-16 reads as the characters it holds, and a save that changes one
// entry writes every other back as it was, in UTF-8.
TEST_F(ListsTest, AListInAnotherEncodingKeepsItsCharacters) {
  struct Case {
    const char* encoding;
    std::string bytes;
  };
  const Case cases[] = {
      {"UTF-16 little-endian", Utf16(u"cafe=café crème\r\n", true)},
      {"UTF-16 big-endian", Utf16(u"cafe=café crème\r\n", false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    HandEdit(Path("replacements.txt"), c.bytes);
    ASSERT_TRUE(store->pollLists(*eng));
    EXPECT_THAT(Loaded(), ElementsAre(Replacement{"cafe", "café crème"}));
    EXPECT_EQ(Found("cafe"), "café crème");
    int64_t shown = ReplacementsVersion();
    auto list = Loaded();
    list.push_back({"brb", "be right back"});
    ASSERT_EQ(store->saveEditedReplacements(*eng, list, shown), std::nullopt);
    EXPECT_EQ(ReadText(Path("replacements.txt")),
              kHeader + "cafe=café crème\r\nbrb=be right back\r\n");
  }

  // Entries set aside from such a file, and the merge with a sync folder's
  // list in UTF-16, keep their characters too.
  HandEdit(Path("replacements.txt"), Utf16(u"omw=à bientôt\nomw˽=à bientôt !\n", true));
  ASSERT_TRUE(store->pollLists(*eng));
  EXPECT_THAT(ReadText(Path("replacements set aside.txt")),
              ::testing::EndsWith("\r\nomw=à bientôt\r\n"));
  EXPECT_EQ(ReadText(Path("replacements.txt")), kHeader + "omw˽=à bientôt !\r\n");
  const std::string cloud = home + "/Cloud", sub = cloud + "/Quillmend Sync";
  HandEdit(sub + "/replacements.txt", Utf16(u"thé=thé vert\n", true));
  ASSERT_EQ(store->enableSync(*eng, cloud), std::nullopt);
  EXPECT_EQ(ReadText(sub + "/replacements.txt"), kHeader + "thé=thé vert\r\nomw˽=à bientôt !\r\n");
}

// UTF-8 with stray bytes of another encoding: no one reading keeps every
// character, so the entries are used as well as they can be read, but the
// file is never written over, and a save says why.
TEST_F(ListsTest, AListMixingEncodingsIsUsedButNotWrittenOver) {
  const std::string mixed = "cafe=café crème\ndeja=d\xE9j\xE0 vu\nomw=on my way\nomw˽=x\n";
  HandEdit(Path("replacements.txt"), mixed);
  ASSERT_TRUE(store->pollLists(*eng));
  EXPECT_EQ(Found("cafe"), "café crème");
  EXPECT_EQ(Found("deja"), "déjà vu");
  EXPECT_EQ(Found("omw"), "on my way");
  // Not even the loader's own rewrite after setting a twin aside.
  EXPECT_EQ(ReadText(Path("replacements.txt")), mixed);

  auto list = Loaded();
  list.push_back({"brb", "be right back"});
  auto err = store->saveReplacements(*eng, list);
  ASSERT_TRUE(err);
  EXPECT_THAT(err->message, ::testing::HasSubstr("it is not saved as UTF-8"));
  EXPECT_EQ(ReadText(Path("replacements.txt")), mixed);

  // Switching sync on into a folder whose list mixes them stops too.
  HandEdit(Path("replacements.txt"), "omw=on my way\n");
  ASSERT_TRUE(store->pollLists(*eng));
  const std::string cloud = home + "/Cloud", sub = cloud + "/Quillmend Sync";
  HandEdit(sub + "/replacements.txt", mixed);
  EXPECT_TRUE(store->enableSync(*eng, cloud));
  EXPECT_EQ(ReadText(sub + "/replacements.txt"), mixed);
  EXPECT_EQ(Current().SyncFolder, "");
}

TEST_F(ListsTest, ReadingTheExcludedList) {
  HandEdit(Path("excluded_apps.txt"),
           "# comment\r\n Terminal \r\n#Notes\rcom.Example.App\n\n  \n   # indented comment\nTerm");
  EXPECT_THAT(store->readExcluded(), ElementsAre("Terminal", "com.Example.App", "Term"));
}

TEST_F(ListsTest, MatchingTheFrontApplication) {
  HandEdit(Path("excluded_apps.txt"), " Terminal \ncom.googlecode.ITERM2\n");
  store->loadLists(*eng);
  struct Case {
    std::string front;
    bool excluded;
  };
  const Case cases[] = {
      {"Terminal\ncom.apple.Terminal", true},
      {"TERMINAL\ncom.apple.Terminal", true},
      {"iTerm\ncom.googlecode.iterm2", true},  // by the bundle identifier
      {"Termin\ncom.apple.x", false},
      {"Terminal \ncom.apple.Terminal", false},  // lines are compared whole
      {"Terminal", true},
      {"Safari\ncom.apple.Safari", false},
      {"Quillmend\ncom.brindlewood.quillmend", true},
      {"X\nCOM.Brindlewood.Quillmend", true},
      {"com.brindlewood.quillmend", false},  // no line feed: the own rule does not apply
      {"", false},
      {"\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store->isExcluded(c.front), c.excluded) << c.front;
  }
}

TEST_F(ListsTest, SavingTheExcludedList) {
  std::string long120(120, 'a'), long121(121, 'b');
  ASSERT_EQ(store->saveExcluded(
                *eng, {" Notes ", "notes", "# comment", "", "  ", long121, long120, "TextEdit"}),
            std::nullopt);
  EXPECT_EQ(ReadText(Path("excluded_apps.txt")),
            "# Apps where Quillmend is switched off, one per line.\r\nNotes\r\n" + long120 +
                "\r\nTextEdit\r\n");
  EXPECT_THAT(Excluded(), UnorderedElementsAre("notes", long120, "textedit"));
  EXPECT_TRUE(InStep());
}

TEST_F(ListsTest, TogglingAnApplication) {
  HandEdit(Path("excluded_apps.txt"), "TextEdit\nNotes\nTEXTEDIT\n");
  auto now = store->toggleExcluded(*eng, "textedit");
  ASSERT_TRUE(now.ok());
  EXPECT_FALSE(*now);
  EXPECT_THAT(store->readExcluded(), ElementsAre("Notes"));
  EXPECT_FALSE(store->isExcluded("TextEdit\ncom.apple.TextEdit"));

  now = store->toggleExcluded(*eng, "textedit");
  ASSERT_TRUE(now.ok());
  EXPECT_TRUE(*now);
  EXPECT_THAT(store->readExcluded(), ElementsAre("Notes", "textedit"));
  EXPECT_TRUE(store->isExcluded("TextEdit\ncom.apple.TextEdit"));
}

// Saves, imports and the watcher at once: every write is whole, and once
// they are done the last load has installed the lists as they are on disk.
TEST_F(ListsTest, ConcurrentLoadsAndSavesEndInStep) {
  std::atomic<bool> done{false};
  std::jthread watcher([&] {
    while (!done) store->pollLists(*eng);
  });
  std::jthread keys([&] {
    while (!done) (void)store->isExcluded("Terminal\ncom.apple.Terminal");
  });
  std::jthread words([&] {
    for (int i = 0; i < 30; ++i) {
      eng->AddWhitelist("word" + std::to_string(i));
      ASSERT_EQ(store->saveWhitelist(*eng), std::nullopt);
    }
  });
  std::jthread imports([&] {
    for (int i = 0; i < 30; ++i) {
      std::vector<Replacement> list;
      {
        std::lock_guard lock(store->stateMu);
        list = store->loadedReplacements;
      }
      store->setAside({{"old" + std::to_string(i), "x"}});
      list.push_back({"imp" + std::to_string(i), "imported"});
      ASSERT_EQ(store->saveReplacements(*eng, list), std::nullopt);
    }
  });
  std::jthread edits([&] {
    for (int i = 0; i < 30; ++i) {
      ASSERT_EQ(store->saveExcluded(*eng, {"App" + std::to_string(i)}), std::nullopt);
    }
  });
  words.join();
  imports.join();
  edits.join();
  done = true;
  watcher.join();
  keys.join();

  store->pollLists(*eng);
  EXPECT_EQ(eng->Whitelist().size(), 30u);
  auto onDisk = engine::ParseReplacementList(ReadText(Path("replacements.txt")));
  EXPECT_EQ(onDisk.size(), 30u);  // each import kept every earlier entry
  EXPECT_EQ(Loaded(), onDisk);
  EXPECT_EQ(Found("imp29"), "imported");
  EXPECT_THAT(Excluded(), ElementsAre("app29"));
  EXPECT_TRUE(InStep());
  std::string aside = ReadText(Path("replacements set aside.txt"));
  EXPECT_EQ(std::count(aside.begin(), aside.end(), '='), 30);
  for (const auto& name : Names(data)) EXPECT_FALSE(base::IsAtomicTempName(name)) << name;
}

}  // namespace
}  // namespace storage
