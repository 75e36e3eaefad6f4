/*
 * Tests for switching list syncing on and off against a cloud folder, and for the automatic set-up
 * that picks one. SyncTest gives each case a home with an empty Cloud folder and this computer's
 * own lists, two replacements and two whitelist words, then drives the store's enableSync,
 * disableSync, autoSync and cloudDrives. Each case then checks the settings in memory and on disk,
 * the files in the data folder and in the sync subfolder, and what the engine holds. Failures are
 * injected through a fault hook keyed on a step and a path, and it is cleared before the checks so
 * that their own reads and writes are not hit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/lists.h"
#include "storage/test_home.h"

namespace storage {
namespace {

using engine::Replacement;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class SyncTest : public StoreTest {
 protected:
  void SetUp() override {
    Start();
    cloud = home + "/Cloud";
    // The subfolder enableSync creates inside the chosen folder; only cloud is made here, so the
    // switch itself must create it.
    sub = cloud + "/Quillmend Sync";
    ASSERT_EQ(base::MakeDirs(cloud), std::nullopt);
    // This computer's lists.
    ASSERT_EQ(store->saveReplacements(*eng, {{"OMW", "local way"}, {"ty", "thank you"}}),
              std::nullopt);
    // Added out of order: the saved file holds them sorted, "local\nshared\n".
    eng->AddWhitelist("shared");
    eng->AddWhitelist("local");
    ASSERT_EQ(store->saveWhitelist(*eng), std::nullopt);
  }

  std::string cloud, sub;
};

TEST_F(SyncTest, SwitchingOnWithAnEmptyFolder) {
  // Spaces are trimmed first, then every trailing '/' and '\\': "  X/\\/ " becomes "X/\\/" and
  // then "X", so the setting is exactly cloud.
  ASSERT_EQ(store->enableSync(*eng, "  " + cloud + "/\\/ "), std::nullopt);
  EXPECT_EQ(Current().SyncFolder, cloud);
  EXPECT_THAT(ReadText(Path("settings.json")), HasSubstr(R"("syncFolder": ")" + cloud + "\""));
  EXPECT_EQ(ReadText(sub + "/whitelist.txt"), "local\nshared\n");
  EXPECT_EQ(ReadText(sub + "/replacements.txt"), kHeader + "OMW=local way\r\nty=thank you\r\n");
  EXPECT_EQ(store->whitelistPath(), sub + "/whitelist.txt");
  EXPECT_EQ(Found("omw"), "local way");
  // The data folder keeps its own files.
  EXPECT_EQ(ReadText(Path("whitelist.txt")), "local\nshared\n");
  EXPECT_EQ(ReadText(Path("replacements.txt")), kHeader + "OMW=local way\r\nty=thank you\r\n");
  // The switch's own writes are not reported as a change to take in.
  EXPECT_FALSE(store->pollLists(*eng));
}

// Their replacements come first in their order, then ours whose trigger, lower-cased, they lack:
// their "omw" beats our "OMW" and "ty" is added. Their "# theirs" header gives way to kHeader, and
// the words are merged, sorted and kept once each.
TEST_F(SyncTest, SwitchingOnMergesBothComputersLists) {
  WriteText(sub + "/whitelist.txt", "remote\nshared\n");
  WriteText(sub + "/replacements.txt", "# theirs\nomw=remote way\nbrb=be right back\n");
  {
    std::lock_guard lock(store->stateMu);
    // Set so the test can see that switching clears it.
    store->settings.SyncBookmark = "bm";
  }
  ASSERT_EQ(store->enableSync(*eng, cloud), std::nullopt);
  EXPECT_THAT(eng->Whitelist(), ElementsAre("local", "remote", "shared"));
  EXPECT_EQ(ReadText(sub + "/whitelist.txt"), "local\nremote\nshared\n");
  const std::string merged = kHeader + "omw=remote way\r\nbrb=be right back\r\nty=thank you\r\n";
  EXPECT_EQ(ReadText(sub + "/replacements.txt"), merged);
  EXPECT_EQ(Found("omw"), "remote way");
  EXPECT_EQ(Current().SyncBookmark, "");
  // Cleared and not written to the settings file at all.
  EXPECT_THAT(ReadText(Path("settings.json")), Not(HasSubstr("syncBookmark")));

  // Again with the same folder: nothing gained or lost.
  ASSERT_EQ(store->enableSync(*eng, cloud), std::nullopt);
  // Every trigger of ours is already taken by the merged file, so merging again adds nothing.
  EXPECT_EQ(ReadText(sub + "/whitelist.txt"), "local\nremote\nshared\n");
  EXPECT_EQ(ReadText(sub + "/replacements.txt"), merged);
}

// At a first start another program is still writing the cloud drive's
// lists, an entry at a time: sync is switched on only once they are still.
TEST_F(SyncTest, SwitchingOnWaitsForFilesStillBeingWritten) {
  // The writer below appends 14 entries 20 ms apart; the switch must not read the files before
  // they are whole.
  store->setSettleTimeForTesting(std::chrono::milliseconds(1000));
  // The first drive cloudDrives offers, with the Brindlewood folder autoSync adds and the sync
  // subfolder made ahead, so the writer can write there.
  const std::string drive = home + "/Library/Mobile Documents/com~apple~CloudDocs";
  const std::string folder = drive + "/Brindlewood/Quillmend Sync";
  ASSERT_EQ(base::MakeDirs(folder), std::nullopt);
  constexpr int kEntries = 14;
  // autoSync starts only once the first entries are on disk, so it finds files that are still
  // growing.
  std::atomic<bool> begun{false};
  std::jthread writer([&] {
    for (int i = 0; i < kEntries; ++i) {
      std::ofstream(folder + "/replacements.txt", std::ios::app) << "r" << i << "=entry\n";
      std::ofstream(folder + "/whitelist.txt", std::ios::app) << "word" << i << "\n";
      begun = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  while (!begun) std::this_thread::yield();
  store->autoSync(*eng);
  writer.join();

  ASSERT_EQ(Current().SyncFolder, drive + "/Brindlewood");
  auto list = engine::ParseReplacementList(ReadText(folder + "/replacements.txt"));
  // The 14 remote entries r0 to r13 take neither of this computer's triggers, so OMW and ty are
  // added: 16.
  EXPECT_EQ(list.size(), kEntries + 2u);  // with this computer's two
  EXPECT_TRUE(Loaded() == list);
  // The 14 remote words plus "local" and "shared".
  EXPECT_EQ(eng->Whitelist().size(), kEntries + 2u);
  EXPECT_THAT(ReadText(folder + "/whitelist.txt"), HasSubstr("word13\n"));
}

// Switching sync on and off writes list files of the program's own: a save
// right after waits for none of them.
TEST_F(SyncTest, TheSwitchesOwnWritesAreNotWaitedFor) {
  // Any wait for a list file would be counted in waited below.
  store->setSettleTimeForTesting(std::chrono::milliseconds(300));
  auto saveAll = [&](const std::string& word) {
    ASSERT_TRUE(*store->addWhitelistWord(*eng, word));
    ASSERT_EQ(store->saveEditedReplacements(*eng, {{word, "x"}}, std::nullopt), std::nullopt);
  };
  ASSERT_EQ(store->enableSync(*eng, cloud), std::nullopt);
  saveAll("synced");
  ASSERT_EQ(store->disableSync(*eng), std::nullopt);
  saveAll("home");
  EXPECT_EQ(store->settleCountsForTesting().waited, 0);
  // disableSync brought the synced lists home, "synced" with them, and "home" was added after; the
  // file is sorted.
  EXPECT_EQ(ReadText(Path("whitelist.txt")), "home\nlocal\nshared\nsynced\n");
}

TEST_F(SyncTest, RefusedFolders) {
  WriteText(home + "/file", "x");
  WriteText(home + "/Taken/Quillmend Sync", "a file where the subfolder belongs");
  struct Case {
    std::string folder, error;
  };
  // "/" and "   " both trim to an empty path, which is not a folder; under Taken a file sits where
  // the subfolder goes, so MakeDirs fails and the folder is called unwritable.
  const Case cases[] = {
      {home + "/file", "that folder cannot be opened"},
      {home + "/missing", "that folder cannot be opened"},
      {"/", "that folder cannot be opened"},
      {"   ", "that folder cannot be opened"},
      {home + "/Taken", "the app cannot write in that folder"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store->enableSync(*eng, c.folder), base::Error{c.error}) << c.folder;
    // No refusal touches the setting.
    EXPECT_EQ(Current().SyncFolder, "");
  }
}

TEST_F(SyncTest, AFailedWriteChangesNothing) {
  WriteText(sub + "/replacements.txt", "omw=remote way\n");
  // A system error on the first write, replacements.txt, is reported as the fixed "cannot write"
  // message rather than the system's own.
  base::SetFaultHookForTesting([&](std::string_view step, const std::string& path) {
    return path == sub + "/replacements.txt" && step == "write" ? ENOSPC : 0;
  });
  EXPECT_EQ(store->enableSync(*eng, cloud), base::Error{"the app cannot write in that folder"});
  base::SetFaultHookForTesting(nullptr);
  EXPECT_EQ(ReadText(sub + "/replacements.txt"), "omw=remote way\n");
  // The replacements file is written before the whitelist, so its failure ends the switch before
  // the whitelist file is created.
  EXPECT_THAT(Names(sub), ElementsAre("replacements.txt"));
  EXPECT_EQ(Current().SyncFolder, "");
  EXPECT_THAT(eng->Whitelist(), ElementsAre("local", "shared"));
  EXPECT_EQ(Found("omw"), "local way");
}

// Words that were not saved are not kept in the engine either.
TEST_F(SyncTest, AFailedWhitelistSaveChangesNoWords) {
  WriteText(sub + "/whitelist.txt", "remote\n");
  // Here the replacements write succeeds and the whitelist write fails at its rename.
  base::SetFaultHookForTesting([&](std::string_view step, const std::string& path) {
    return path == sub + "/whitelist.txt" && step == "rename" ? EIO : 0;
  });
  EXPECT_NE(store->enableSync(*eng, cloud), std::nullopt);
  base::SetFaultHookForTesting(nullptr);
  EXPECT_EQ(ReadText(sub + "/whitelist.txt"), "remote\n");
  EXPECT_EQ(Current().SyncFolder, "");
  // SetWhitelist runs only after the whitelist file is written, so the engine keeps this
  // computer's two words.
  EXPECT_THAT(eng->Whitelist(), ElementsAre("local", "shared"));
  EXPECT_FALSE(store->pollLists(*eng));
}

TEST_F(SyncTest, SyncFilesThatCannotBeReadAreNeverReplaced) {
  ASSERT_EQ(base::MakeDirs(sub), std::nullopt);
  // A FIFO where the sync file belongs cannot be read as a list, so the switch stops and leaves it
  // in place.
  ASSERT_EQ(::mkfifo((sub + "/replacements.txt").c_str(), 0644), 0);
  auto err = store->enableSync(*eng, cloud);
  ASSERT_TRUE(err);
  EXPECT_THAT(
      err->message,
      HasSubstr("\"" + sub + "/replacements.txt\" could not be read, so it is left as it is"));
  struct stat st;
  ASSERT_EQ(::stat((sub + "/replacements.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(Current().SyncFolder, "");

  ASSERT_EQ(::unlink((sub + "/replacements.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo((sub + "/whitelist.txt").c_str(), 0644), 0);
  // The whitelist is read before the replacements, so this failure also comes before any write: no
  // replacements.txt appears.
  EXPECT_NE(store->enableSync(*eng, cloud), std::nullopt);
  ASSERT_EQ(::stat((sub + "/whitelist.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(Exists(sub + "/replacements.txt"));
}

// Lists in use that could not be read are in the engine only as what was
// there before; neither switch may spread that over the other folder.
TEST_F(SyncTest, ListsInUseThatCouldNotBeReadStopBothSwitches) {
  // With the limit set to 8 MiB, "omw=x\n" plus this is 6 bytes over it, so the hand-edited file
  // cannot be taken in and the engine keeps what it held before.
  const std::string big(8 << 20, '#');
  store->setMaxReplacementBytesForTesting(8 << 20);
  const std::string localWords = ReadText(Path("whitelist.txt"));
  const std::string localList = ReadText(Path("replacements.txt"));

  HandEdit(Path("replacements.txt"), "omw=x\n" + big);
  // The change is reported even though its content is not loaded.
  ASSERT_TRUE(store->pollLists(*eng));
  auto err = store->enableSync(*eng, cloud);
  ASSERT_TRUE(err);
  EXPECT_THAT(err->message, HasSubstr(Path("replacements.txt")));
  EXPECT_EQ(Current().SyncFolder, "");
  // Refused before any write into the sync subfolder.
  EXPECT_FALSE(Exists(sub + "/replacements.txt"));
  HandEdit(Path("replacements.txt"), localList);
  ASSERT_TRUE(store->pollLists(*eng));

  ASSERT_EQ(store->enableSync(*eng, cloud), std::nullopt);
  // With sync on, each sync file in turn is made unreadable: disableSync must refuse and leave the
  // data folder's files exactly as they were.
  for (const char* name : {"/replacements.txt", "/whitelist.txt"}) {
    const std::string path = sub + name, was = ReadText(path);
    HandEdit(path, "omw=x\n" + big);
    ASSERT_TRUE(store->pollLists(*eng));
    err = store->disableSync(*eng);
    ASSERT_TRUE(err) << name;
    EXPECT_THAT(err->message, HasSubstr("\"" + path + "\" could not be read"));
    EXPECT_EQ(Current().SyncFolder, cloud);
    EXPECT_EQ(ReadText(Path("whitelist.txt")), localWords);
    EXPECT_EQ(ReadText(Path("replacements.txt")), localList);
    HandEdit(path, was);
    ASSERT_TRUE(store->pollLists(*eng));
  }
  // Once both files are readable again, the switch goes through.
  EXPECT_EQ(store->disableSync(*eng), std::nullopt);
  EXPECT_EQ(Current().SyncFolder, "");
}

TEST_F(SyncTest, SwitchingOffBringsTheListsInUseHome) {
  WriteText(sub + "/whitelist.txt", "remote\n");
  WriteText(sub + "/replacements.txt", "brb=be right back\n");
  ASSERT_EQ(store->enableSync(*eng, cloud), std::nullopt);
  {
    std::lock_guard lock(store->stateMu);
    // Set so the test can see that switching off keeps it.
    store->settings.SyncAutoDone = true;
  }
  const std::string syncWords = ReadText(sub + "/whitelist.txt");
  const std::string syncList = ReadText(sub + "/replacements.txt");

  ASSERT_EQ(store->disableSync(*eng), std::nullopt);
  EXPECT_EQ(Current().SyncFolder, "");
  EXPECT_TRUE(Current().SyncAutoDone);
  EXPECT_EQ(store->whitelistPath(), Path("whitelist.txt"));
  EXPECT_EQ(ReadText(Path("whitelist.txt")), "local\nremote\nshared\n");
  // The lists in use, the merged ones, come home: the sync file's "brb" first, then the local
  // entries it lacks.
  EXPECT_EQ(ReadText(Path("replacements.txt")),
            kHeader + "brb=be right back\r\nOMW=local way\r\nty=thank you\r\n");
  // The sync folder's files are left as they were.
  EXPECT_EQ(ReadText(sub + "/whitelist.txt"), syncWords);
  EXPECT_EQ(ReadText(sub + "/replacements.txt"), syncList);
  EXPECT_EQ(Found("brb"), "be right back");
  EXPECT_FALSE(store->pollLists(*eng));

  Restart();
  // SyncAutoDone is still true, so autoSync does not turn sync back on.
  store->autoSync(*eng);
  EXPECT_EQ(Current().SyncFolder, "");
}

// A switch whose settings cannot be saved (a full or read-only data folder)
// is not made: the running program, its files and the next start agree.
TEST_F(SyncTest, ASwitchWhoseSettingsCannotBeSavedIsNotMade) {
  // Fails every write of settings.json with ENOSPC.
  auto settingsFail = [&] {
    base::SetFaultHookForTesting([&](std::string_view step, const std::string& path) {
      return path == Path("settings.json") && step == "write" ? ENOSPC : 0;
    });
  };
  WriteText(sub + "/whitelist.txt", "remote\n");
  settingsFail();
  auto err = store->enableSync(*eng, cloud);
  base::SetFaultHookForTesting(nullptr);
  ASSERT_TRUE(err);
  // The message joins what the switch passed to saveSettingsOrUndo with the system's reason.
  EXPECT_EQ(err->message,
            "The settings could not be saved, so syncing was not switched to that folder: no "
            "space left on device.");
  EXPECT_EQ(Current().SyncFolder, "");
  // On failure enableSync reloads the lists in use, so the merged "remote" is dropped from the
  // engine.
  EXPECT_THAT(eng->Whitelist(), ElementsAre("local", "shared"));

  ASSERT_EQ(store->enableSync(*eng, cloud), std::nullopt);
  settingsFail();
  // disableSync writes the data folder's files first; only the settings save fails, and sync stays
  // on.
  err = store->disableSync(*eng);
  base::SetFaultHookForTesting(nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message,
            "The settings could not be saved, so syncing stays on: no space left on device.");
  EXPECT_EQ(Current().SyncFolder, cloud);
  EXPECT_EQ(store->whitelistPath(), sub + "/whitelist.txt");
  ASSERT_TRUE(*store->addWhitelistWord(*eng, "after"));
  // The store still writes into the sync subfolder after the failed switch off.
  EXPECT_EQ(ReadText(sub + "/whitelist.txt"), "after\nlocal\nremote\nshared\n");
  Restart();
  // The settings file on disk still names cloud, so the next start agrees.
  EXPECT_EQ(Current().SyncFolder, cloud);
  EXPECT_THAT(eng->Whitelist(), ElementsAre("after", "local", "remote", "shared"));

  // A data folder that cannot take the lists leaves sync on as well.
  base::SetFaultHookForTesting([&](std::string_view step, const std::string& path) {
    // The replacements file is written after the whitelist, so the failure stops the switch before
    // the settings are touched.
    return path == Path("replacements.txt") && step == "write" ? EROFS : 0;
  });
  EXPECT_TRUE(store->disableSync(*eng));
  base::SetFaultHookForTesting(nullptr);
  EXPECT_EQ(Current().SyncFolder, cloud);
  EXPECT_NE(ReadText(Path("settings.json")).find(cloud), std::string::npos);
}

TEST_F(SyncTest, TheWatcherFollowsTheDriveAway) {
  WriteText(sub + "/replacements.txt", "brb=be right back\n");
  ASSERT_EQ(store->enableSync(*eng, cloud), std::nullopt);
  ASSERT_EQ(Found("brb"), "be right back");
  ASSERT_EQ(Problem(), "");

  // Moving the folder away stands for a drive that is no longer there.
  std::filesystem::rename(cloud, home + "/Unplugged");
  EXPECT_TRUE(store->pollLists(*eng));
  EXPECT_EQ(Problem(), kSyncProblem);
  // "brb" was only in the sync file; "ty" is also in the data folder's own list.
  EXPECT_EQ(Found("brb"), "(none)");
  EXPECT_EQ(Found("ty"), "thank you");

  std::filesystem::rename(home + "/Unplugged", cloud);
  EXPECT_TRUE(store->pollLists(*eng));
  EXPECT_EQ(Problem(), "");
  EXPECT_EQ(Found("brb"), "be right back");
}

TEST_F(SyncTest, SetAsideEntriesStayInTheSyncFolder) {
  // The engine sets one of these two entries aside; the file it goes to must be written in the
  // sync subfolder, not the data folder.
  WriteText(sub + "/replacements.txt", "omw=remote way\nomw˽=remote way!\n");
  ASSERT_EQ(store->enableSync(*eng, cloud), std::nullopt);
  EXPECT_THAT(ReadText(sub + "/replacements set aside.txt"),
              testing::EndsWith("\r\nomw=remote way\r\n"));
  EXPECT_EQ(ReadText(sub + "/replacements.txt"), kHeader + "omw˽=remote way!\r\nty=thank you\r\n");
  EXPECT_FALSE(Exists(Path("replacements set aside.txt")));
}

// The automatic set-up, with each kind of cloud drive present on its own.
TEST_F(SyncTest, AutomaticSetUpFindsEachKindOfDrive) {
  const std::string storage = home + "/Library/CloudStorage";
  struct Case {
    std::vector<std::string> folders;
    std::string used;  // empty: sync stays off
  };
  // A GoogleDrive folder without "My Drive" is not a candidate, so sync stays off; OneDrive
  // folders are expected in name order.
  const Case cases[] = {
      {{"Library/Mobile Documents/com~apple~CloudDocs"},
       "Library/Mobile Documents/com~apple~CloudDocs"},
      {{"Library/CloudStorage/OneDrive-Personal", "Library/CloudStorage/OneDrive-Work"},
       "Library/CloudStorage/OneDrive-Personal"},
      {{"Library/CloudStorage/GoogleDrive-me@example.com/My Drive"},
       "Library/CloudStorage/GoogleDrive-me@example.com/My Drive"},
      {{"Library/CloudStorage/GoogleDrive-me@example.com"}, ""},
      {{"Library/CloudStorage/Dropbox-Team"}, "Library/CloudStorage/Dropbox-Team"},
      {{"Dropbox"}, "Dropbox"},
      {{"Library/CloudStorage/Dropbox", "Library/CloudStorage/OneDrive",
        "Library/Mobile Documents/com~apple~CloudDocs"},
       "Library/Mobile Documents/com~apple~CloudDocs"},
      {{"Library/CloudStorage/Dropbox", "Library/CloudStorage/GoogleDrive-x/My Drive"},
       "Library/CloudStorage/GoogleDrive-x/My Drive"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.used);
    // Each case starts with no drives and no settings file, so the previous case's SyncAutoDone
    // cannot stop autoSync.
    std::filesystem::remove_all(home + "/Library/Mobile Documents");
    std::filesystem::remove_all(storage);
    std::filesystem::remove_all(home + "/Dropbox");
    std::filesystem::remove_all(Path("settings.json"));
    for (const auto& f : c.folders) ASSERT_EQ(base::MakeDirs(home + "/" + f), std::nullopt);
    Restart();
    store->autoSync(*eng);
    if (c.used.empty()) {
      EXPECT_EQ(Current().SyncFolder, "");
      // Nothing found leaves the flag unset, so a later start tries again.
      EXPECT_FALSE(Current().SyncAutoDone);
      EXPECT_THAT(ReadText(Path("settings.json")), Not(HasSubstr("syncAutoDone")));
      // defaultCloudFolder creates Brindlewood only in a drive folder that exists, and here none
      // is used.
      for (const auto& f : c.folders) EXPECT_FALSE(Exists(home + "/" + f + "/Brindlewood"));
      continue;
    }
    std::string folder = home + "/" + c.used + "/Brindlewood";
    EXPECT_EQ(Current().SyncFolder, folder);
    EXPECT_TRUE(Current().SyncAutoDone);
    EXPECT_THAT(ReadText(Path("settings.json")), HasSubstr("\"syncAutoDone\": true"));
    // The drive held no lists, so only this computer's words are there.
    EXPECT_EQ(ReadText(folder + "/Quillmend Sync/whitelist.txt"), "local\nshared\n");
    EXPECT_EQ(store->replacementsPath(), folder + "/Quillmend Sync/replacements.txt");
  }
}

TEST_F(SyncTest, AutomaticSetUpRunsOnce) {
  ASSERT_EQ(base::MakeDirs(home + "/Dropbox"), std::nullopt);
  {
    std::lock_guard lock(store->stateMu);
    // With a folder already set, autoSync skips enableSync and only marks itself done.
    store->settings.SyncFolder = cloud;  // chosen by the user before
  }
  store->autoSync(*eng);
  EXPECT_EQ(Current().SyncFolder, cloud);
  EXPECT_TRUE(Current().SyncAutoDone);
  EXPECT_FALSE(Exists(home + "/Dropbox/Brindlewood"));

  {
    std::lock_guard lock(store->stateMu);
    store->settings.SyncFolder.clear();
  }
  // SyncAutoDone is now true, so even with no folder set autoSync does nothing and no Dropbox
  // folder is made.
  store->autoSync(*eng);
  EXPECT_EQ(Current().SyncFolder, "");
  EXPECT_FALSE(Exists(home + "/Dropbox/Brindlewood"));
}

TEST_F(SyncTest, CloudDrivesInOrder) {
  for (auto f : {"Library/CloudStorage/Dropbox", "Library/CloudStorage/OneDrive-B",
                 "Library/CloudStorage/OneDrive-A", "Library/CloudStorage/GoogleDrive-x-/My Drive",
                 "Library/CloudStorage/GoogleDrive-x/My Drive", "Library/CloudStorage/Other"}) {
    ASSERT_EQ(base::MakeDirs(home + "/" + f), std::nullopt);
  }
  const std::string cs = home + "/Library/CloudStorage/";
  // The iCloud path and ~/Dropbox are listed whether or not they exist; "Other" matches no
  // pattern. The Google paths are sorted: "GoogleDrive-x-" comes before "GoogleDrive-x/" because
  // '-' is below '/'.
  EXPECT_THAT(store->cloudDrives(),
              ElementsAre(home + "/Library/Mobile Documents/com~apple~CloudDocs", cs + "OneDrive-A",
                          cs + "OneDrive-B", cs + "GoogleDrive-x-/My Drive",
                          cs + "GoogleDrive-x/My Drive", cs + "Dropbox", home + "/Dropbox"));
  // With no home folder there are no candidates.
  EXPECT_THAT(Store("").cloudDrives(), IsEmpty());
}

}  // namespace
}  // namespace storage
