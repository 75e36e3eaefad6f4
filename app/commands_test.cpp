/*
 * Tests the import and export commands through a fixture that starts a shell with StartShell and a
 * fake ui. ui.willChoose queues the path the next file panel answers, or nullopt for a cancel,
 * while ui.prompted and ui.suggested record what the panels showed. File writes input under
 * home/in, Have saves a replacement list through the store, and base::SetFaultHookForTesting sees
 * each file-write step by name, either counting it or failing it with an errno. Expectations
 * compare whole sentences for the user and the lists left in the store and on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <future>

#include "app/test_shell.h"
#include "engine/lists.h"

namespace app::testing {
namespace {

using engine::Replacement;
using storage::ReadText;
using storage::WriteText;

class Commands : public ShellTest {
 protected:
  void SetUp() override { StartShell(); }
  std::string File(std::string_view name, std::string_view bytes) {
    std::string path = home + "/in/" + std::string(name);
    WriteText(path, bytes);
    return path;
  }
  void Have(std::vector<Replacement> list) {
    // An ASSERT inside a helper ends only the helper on failure, not the test that called it.
    ASSERT_EQ(store->saveReplacements(*shell->appEngine, list), std::nullopt);
  }
  std::string ListFile() { return ReadText(store->replacementsPath()); }
};

TEST_F(Commands, WhitelistImport) {
  ui.willChoose(std::nullopt);
  EXPECT_EQ(shell->importWhitelist(), "");
  EXPECT_EQ(ui.prompted.back(), "Choose a whitelist file (text, one word per line):");

  // "not one" holds a space, so it is skipped; the other two lines are new.
  ui.willChoose(File("words.txt", "Quillmend\nzyx\nnot one\n"));
  EXPECT_EQ(shell->importWhitelist(),
            "Imported words.txt. New words added: 2. Already on your whitelist: 0. Skipped (not a "
            "single word): 1.");
  EXPECT_NE(ReadText(store->whitelistPath()).find("zyx"), std::string::npos);

  ui.willChoose(File("again.txt", "zyx\n"));
  EXPECT_EQ(shell->importWhitelist(),
            "Imported again.txt. New words added: 0. Already on your whitelist: 1.");

  // A path to no file exercises the read failure.
  ui.willChoose(home + "/in/missing.txt");
  EXPECT_TRUE(shell->importWhitelist().starts_with("That file could not be imported: "));
}

TEST_F(Commands, WhitelistExport) {
  EXPECT_EQ(shell->exportWhitelist(),
            "Your whitelist is empty, so there is nothing to export yet.");
  // The empty check returns before any panel is shown.
  EXPECT_TRUE(ui.prompted.empty());  // no panel shown

  shell->appEngine->AddWhitelist("zyx");
  shell->appEngine->AddWhitelist("qwv");
  ui.willChoose(std::nullopt);
  EXPECT_EQ(shell->exportWhitelist(), "");
  EXPECT_EQ(ui.prompted.back(), "Save your whitelist as:");
  EXPECT_EQ(ui.suggested.back(), "Quillmend whitelist.txt");

  // A regular file standing where a folder is needed makes the write below fail.
  WriteText(home + "/afile", "x");
  ui.willChoose(home + "/afile/mine.txt");
  EXPECT_TRUE(shell->exportWhitelist().starts_with("The whitelist could not be saved there: "));
  // The panel has applied the extension already: the path is used as chosen.
  ui.willChoose(home + "/out/mine.txt");
  EXPECT_EQ(shell->exportWhitelist(), "Saved 2 words to mine.txt.");
  // The words come out as qwv then zyx, each ended by CR LF, though zyx was added first.
  EXPECT_EQ(ReadText(home + "/out/mine.txt"), "qwv\r\nzyx\r\n");
}

TEST_F(Commands, PlainListsInEveryEncodingAreParsedFromTheirText) {
  struct Case {
    std::string name, bytes;
  };
  // A little-endian UTF-16 byte-order mark, then each ASCII character followed by a zero byte.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("omw=On my way\r\nbrb=Back soon\r\n")) {
    utf16 += c;
    utf16 += '\0';
  }
  for (const Case& c : std::vector<Case>{
           {"utf8.txt", "omw=On my way\nbrb=Back soon\n"},
           {"utf16.txt", utf16},
           {"latin1.txt", "omw=On my way\nbrb=Back soon\n# caf\xE9\n"},
       }) {
    // Emptied for each case, so every import counts two new entries.
    Have({});
    EXPECT_EQ(shell->importReplacementsFile(File(c.name, c.bytes)),
              "Imported " + c.name + ". New: 2. Updated: 0.")
        << c.name;
    std::lock_guard lock(store->stateMu);
    EXPECT_EQ(store->loadedReplacements,
              (std::vector<Replacement>{{"omw", "On my way"}, {"brb", "Back soon"}}))
        << c.name;
  }
}

// A snippet holding a NUL is left out, never written into the list, which
// takes the next import as any other.
TEST_F(Commands, ASnippetHoldingANulIsLeftOut) {
  Have({});
  // The JSON escape puts a real NUL into the first snippet, which merge leaves out.
  EXPECT_EQ(shell->importReplacementsFile(
                File("x.json", R"({"sig": "Best\u0000regards", "omw": "on my way"})")),
            "Imported x.json (JSON file). New: 1. Updated: 0. Left out (no short form, or no "
            "text): 1.");
  EXPECT_EQ(ReadText(store->replacementsPath()).find('\0'), std::string::npos);
  // A plain import afterwards still succeeds, so the list file stayed readable.
  EXPECT_EQ(shell->importReplacementsFile(File("more.txt", "brb=be right back\n")),
            "Imported more.txt. New: 1. Updated: 0.");
}

TEST_F(Commands, PlainListTriggersKeepTheirSpaces) {
  // ˽ marks a space in a trigger; the stored triggers hold real spaces, two inside and one at the
  // end.
  EXPECT_EQ(shell->importReplacementsFile(File("s.txt", "a˽˽b=two\nend˽=trail\n")),
            "Imported s.txt. New: 2. Updated: 0.");
  std::lock_guard lock(store->stateMu);
  EXPECT_EQ(store->loadedReplacements,
            (std::vector<Replacement>{{"a  b", "two"}, {"end ", "trail"}}));
}

TEST_F(Commands, ImportedFilesAndTheirErrors) {
  // sig keeps its text and counts as already here, addr gets a new text, and ty and yw are new.
  Have({{"sig", "Best"}, {"addr", "old street"}});
  ui.willChoose(std::nullopt);
  EXPECT_EQ(shell->importReplacements(), "");
  EXPECT_EQ(ui.prompted.back(),
            "Choose a file of short forms: CSV, text, or a file exported by another app");

  ui.willChoose(
      File("snippets.csv", "sig,Best\naddr,New street\nty,Thank you\nyw,You are welcome\n"));
  EXPECT_EQ(shell->importReplacements(),
            "Imported snippets.csv (CSV file). New: 2. Updated: 1. Already here: 1.");
  // Hotstrings that run code are passed over, and the summary says so.
  EXPECT_EQ(shell->importReplacementsFile(File("hot.ahk", "::omw::On my way\n:X:run::Run x\n")),
            "Imported hot.ahk (AutoHotkey hotstrings). New: 1. Updated: 0. Left out (no short "
            "form, or no text): 1.");

  // The importer's own sentence, unchanged.
  EXPECT_TRUE(shell->importReplacementsFile(File("empty.csv", ""))
                  .starts_with("No short forms were found in that file."));
  // Both texts are blank, so the plain parser finds nothing and importFile answers its own
  // sentence with no counts.
  EXPECT_EQ(shell->importReplacementsFile(File("blank.txt", "omw=\nbrb= \n")),
            "No replacements were found in that file. Each line should look like  omw=On my way");
}

TEST_F(Commands, MergeCountsEveryEntry) {
  Have({{"btw", "by the way"}, {"omw", "On my way"}, {"end", "the end"}});
  // New counts "NEW" and the kept twin "end ": 2. Line feeds at the ends of
  // a text stay; spaces, tabs and carriage returns go.
  std::string msg = shell->mergeReplacements("test",
                                             {
                                                 {"new", "first text"},
                                                 {"NEW", "second text"},  // only this one counts
                                                 {"BTW", "by the way"},   // already here
                                                 {"OMW", "on my way!"},   // updated, keeps omw
                                                 {"blank", "  \r\n "},
                                                 {"a=b", "equals"},
                                                 {"c#", "hash"},
                                                 {"end˽", "  trailing twin\r\n"},
                                                 // The list file cannot keep a NUL.
                                                 {std::string("n\0l", 3), "x"},
                                                 {"sig", std::string("Best\0regards", 12)},
                                             },
                                             3, 2);
  // Left out 6 is the 3 passed in plus "blank", the NUL trigger and the NUL text; the 2 special
  // are the caller's number, passed through.
  EXPECT_EQ(msg,
            "Imported test. New: 2. Updated: 1. Already here: 1. Left out (no short form, or no "
            "text): 6. Left out because the short form has = or # in it: 2. Set aside: 1 that "
            "differ from another short form only in the spaces at the end, so they could never "
            "work (kept in the file \"replacements set aside.txt\"). 2 of them use the other app's "
            "own fill-ins, scripts or key presses, which are typed as plain text here: please "
            "check those.");
  // The twin with the trailing space stays; the older one without is set aside.
  EXPECT_NE(ReadText(store->listPath("replacements set aside.txt")).find("end=the end"),
            std::string::npos);
  std::lock_guard lock(store->stateMu);
  auto& list = store->loadedReplacements;
  // "OMW" changed the text of the stored "omw", whose spelling stays.
  EXPECT_NE(std::find(list.begin(), list.end(), Replacement{"omw", "on my way!"}), list.end());
  EXPECT_NE(std::find(list.begin(), list.end(), Replacement{"NEW", "second text"}), list.end());
  EXPECT_NE(std::find(list.begin(), list.end(), Replacement{"end ", "trailing twin\n"}),
            list.end());
}

// When the entries to set aside cannot be kept in their file, the import
// saves nothing and says so: no entry of the user's is dropped. A pipe of
// that name is refused at once rather than waited on.
TEST_F(Commands, MergeSavesNothingWhenTheSetAsideFileCannotBeWritten) {
  // The set-aside file's path, where each case puts something that cannot be appended to.
  const std::string aside = store->listPath("replacements set aside.txt");
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"a folder", [&] { std::filesystem::create_directory(aside); }},
      {"read-only",
       [&] {
         WriteText(aside, "# kept\r\n");
         std::filesystem::permissions(aside, std::filesystem::perms::owner_read);
       }},
      {"a link to a drive that is away",
       [&] { std::filesystem::create_symlink(home + "/away/aside.txt", aside); }},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(aside.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh list per case; the "omw˽" twin below forces a set-aside write before the save.
    Have({{"omw", "On my way"}});
    const std::string before = ReadText(store->replacementsPath());
    c.make();
    std::string msg = shell->mergeReplacements("x", {{"omw˽", "twin"}, {"new", "one"}}, 0, 0);
    EXPECT_TRUE(
        msg.starts_with("The replacements were read but could not be saved: The list file "
                        "\"" +
                        aside + "\""))
        << msg;
    // The list file is byte for byte what it was, and the list in memory below is too.
    EXPECT_EQ(ReadText(store->replacementsPath()), before);
    {
      std::lock_guard lock(store->stateMu);
      EXPECT_EQ(store->loadedReplacements, (std::vector<Replacement>{{"omw", "On my way"}}));
    }
    // Cleared so the next case starts with no set-aside file; remove_all also takes the folder
    // case.
    std::filesystem::remove_all(aside);
  }
}

TEST_F(Commands, MergeWithNothingNewWritesNothing) {
  Have({{"btw", "by the way"}});
  int writes = 0;
  // Counts each write step and lets it go through by answering 0.
  base::SetFaultHookForTesting([&](std::string_view, const std::string&) {
    ++writes;
    return 0;
  });
  EXPECT_EQ(shell->mergeReplacements("x", {{"BTW", "by the way"}}, 0, 0),
            "Imported x. New: 0. Updated: 0. Already here: 1.");
  base::SetFaultHookForTesting(nullptr);
  // No write at all: with nothing new, the store skipped the save.
  EXPECT_EQ(writes, 0);
}

TEST_F(Commands, MergeKeepsAHandEditNotYetNoticed) {
  Have({{"btw", "by the way"}});
  // The file changes behind the store; merge works on the file as it now reads, so "hand"
  // survives.
  storage::HandEdit(store->replacementsPath(), "btw=by the way\nhand=edited\n");
  EXPECT_EQ(shell->mergeReplacements("x", {{"new", "one"}}, 0, 0),
            "Imported x. New: 1. Updated: 0.");
  std::lock_guard lock(store->stateMu);
  EXPECT_EQ(store->loadedReplacements,
            (std::vector<Replacement>{{"btw", "by the way"}, {"hand", "edited"}, {"new", "one"}}));
}

TEST_F(Commands, MergeHoldsTheListLockUntilItsSave) {
  Have({{"end", "x"}});
  // At each of its writes, another task must find the lists taken.
  std::vector<std::string> steps;
  // The lock is tried from another thread; this one is doing the writes, so its own answer would
  // say nothing about other tasks.
  base::SetFaultHookForTesting([&](std::string_view step, const std::string& path) {
    bool free = std::async(std::launch::async, [&] {
                  return store->lockLists(std::try_to_lock).owns_lock();
                }).get();
    if (!free) steps.push_back(std::string(step) + " " + base::BaseName(path));
    return 0;
  });
  shell->mergeReplacements("x", {{"end˽", "twin"}, {"more", "text"}}, 0, 0);
  base::SetFaultHookForTesting(nullptr);
  // Both the set-aside append and a rename of the list happened while the lock was held.
  EXPECT_NE(std::find(steps.begin(), steps.end(), "append replacements set aside.txt"),
            steps.end());
  EXPECT_TRUE(std::any_of(steps.begin(), steps.end(),
                          [](const std::string& s) { return s.starts_with("rename"); }));
}

TEST_F(Commands, AFailedSaveIsReported) {
  base::SetFaultHookForTesting([](std::string_view step, const std::string& path) {
    // Only the rename onto replacements.txt fails, with EACCES; every other step goes through.
    return step == "rename" && path.ends_with("replacements.txt") ? EACCES : 0;
  });
  std::string msg = shell->mergeReplacements("x", {{"new", "one"}}, 0, 0);
  base::SetFaultHookForTesting(nullptr);
  EXPECT_TRUE(msg.starts_with("The replacements were read but could not be saved: ")) << msg;
}

TEST_F(Commands, MacReplacements) {
  EXPECT_EQ(shell->importMacReplacements(),
            "This Mac has no Text Replacements of its own (System Settings › Keyboard › Text "
            "Replacements).");
  // An empty list gives the same answer as none.
  ui.mac = std::vector<Replacement>{};
  EXPECT_EQ(shell->importMacReplacements(),
            "This Mac has no Text Replacements of its own (System Settings › Keyboard › Text "
            "Replacements).");
  // The entry with no trigger is left out.
  ui.mac = std::vector<Replacement>{{"omw", "On my way!"}, {"", "nothing"}};
  EXPECT_EQ(shell->importMacReplacements(),
            "Imported this Mac's Text Replacements. New: 1. Updated: 0. Left out (no short form, "
            "or no text): 1.");
}

TEST_F(Commands, ReplacementsExport) {
  EXPECT_EQ(shell->exportReplacements(),
            "You have no text replacements yet, so there is nothing to export.");
  EXPECT_TRUE(ui.prompted.empty());
  Have({{"omw", "On my way"}, {"a b", "spaced"}});
  ui.willChoose(std::nullopt);
  EXPECT_EQ(shell->exportReplacements(), "");
  EXPECT_EQ(ui.prompted.back(), "Save My Text Replacements as:");
  EXPECT_EQ(ui.suggested.back(), "Quillmend replacements.txt");
  ui.willChoose(home + "/mine.txt");
  EXPECT_EQ(shell->exportReplacements(), "Saved 2 replacements to mine.txt.");
  EXPECT_EQ(ReadText(home + "/mine.txt"),
            engine::FormatReplacementList(engine::replacementsHeader,
                                          {{"omw", "On my way"}, {"a b", "spaced"}}));
  // Written in one step: a failure leaves the file that was there.
  WriteText(home + "/afile", "mine");
  // A file as parent folder makes the save fail.
  ui.willChoose(home + "/afile/x.txt");
  EXPECT_TRUE(shell->exportReplacements().starts_with("The file could not be saved there: "));
  base::SetFaultHookForTesting(
      [](std::string_view step, const std::string&) { return step == "write" ? ENOSPC : 0; });
  ui.willChoose(home + "/mine.txt");
  EXPECT_EQ(shell->exportReplacements(), "The file could not be saved there: write " + home +
                                             "/mine.txt: no space left on device");
  base::SetFaultHookForTesting(nullptr);
  // After the failed write, the earlier export is still there whole.
  EXPECT_EQ(ReadText(home + "/mine.txt"),
            engine::FormatReplacementList(engine::replacementsHeader,
                                          {{"omw", "On my way"}, {"a b", "spaced"}}));
}

}  // namespace
}  // namespace app::testing
