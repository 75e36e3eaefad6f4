// The menu driven through the simulated status item, with the real bridge
// on the simulated desktop and a clock the test moves.
#include "app/menu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/icons.h"
#include "app/test_shell.h"
#include "bridge/bridge.h"
#include "desktop/sim/sim.h"

namespace app::testing {
namespace {

using desktop::sim::SimDesktop;
using desktop::sim::SimStatusItem;
using Item = SimStatusItem::Item;

// Fixture: a simulated desktop with no permission yet, the real bridge on top of it, and a Menu on
// the shell's store. Sleeping is disabled, and the exit code is recorded instead of ending the
// process.
class MenuTest : public ShellTest {
 protected:
  void SetUp() override {
    use = &bui;
    // The bridge's steady clock is the steady field, which Refresh and some tests move forward.
    b.platform().now = [this] { return steady; };
    StartShell();
    shell->makeWatcher();
    menu = std::make_unique<Menu>(*shell, sim.status());
    // With no waits and no real exit, the loop steps can run on the test thread and Quit can be
    // checked.
    menu->sleep = [](std::chrono::milliseconds) {};
    menu->exitProcess = [this](int code) { exitCode = code; };
    // OpenAndFeatureItems checks that the open item loads this address.
    menu->build("http://127.0.0.1:9/?k=key");
  }

  // One pass of the refresher a second later.
  void Refresh() {
    steady += std::chrono::seconds(1);
    menu->refreshOnce();
  }
  // A command as the click loop carries it out, and the main thread's
  // share of it.
  void Click(desktop::StatusMenuItemId id) {
    // handle runs off the main thread, as it does in the click loop, while this thread pumps the
    // simulated main thread, so any work handle passes to the main thread gets done.
    std::atomic<bool> done = false;
    std::thread loop([&] {
      menu->handle(id);
      done = true;
    });
    // runUntil pumps until handle has returned, and runUntilIdle then drains whatever it left
    // queued.
    sim.runUntil([&] { return done.load(); });
    loop.join();
    sim.runUntilIdle();
  }
  Item ItemAt(desktop::StatusMenuItemId id) { return sim.status().items()[id]; }
  std::string Title(desktop::StatusMenuItemId id) { return ItemAt(id).title; }
  std::string Status() { return Title(menu->items.status); }
  void Grant() {
    sim.setTrusted(true);
    ASSERT_TRUE(menu->pollOnce(false));
  }
  static std::string Last(const std::vector<std::string>& v) { return v.empty() ? "" : v.back(); }
  std::vector<std::string> AlertTexts() {
    std::vector<std::string> out;
    for (const auto& a : sim.alerts()) out.push_back(a.informativeText);
    return out;
  }
  bool SavedEnabled() {
    storage::Settings s;
    // Reads the file, so the check is that the setting was saved and not only set in memory.
    EXPECT_EQ(jsonfile::Decode(storage::ReadText(store->settingsPath()), s), std::nullopt);
    return s.Enabled;
  }

  // Declared first, because b, bui and textEdit are built from sim in member order.
  SimDesktop sim{desktop::sim::Options{.trusted = false}};
  bridge::Bridge b{sim};
  BridgeUi bui{b};
  std::unique_ptr<Menu> menu;
  std::chrono::steady_clock::time_point steady{std::chrono::hours(1)};
  std::optional<int> exitCode;
  // The application in front at start; the exclude tests expect its name in the item's title.
  desktop::sim::App* textEdit = sim.front();
};

TEST_F(MenuTest, IsBuiltInOrder) {
  // Item fields in order are title, tooltip, separator, enabled and hidden. The status line is
  // disabled, and the permission and exclude items are enabled but hidden.
  std::vector<Item> want{
      {"Open Quillmend…", "Languages, My Text Replacements, whitelist and settings"},
      {"", "", true},
      {"Starting…", "", false, false},
      {"Give permission to fix typing…", "Opens System Settings", false, true, true},
      {"Pause", "Stop fixing until you resume"},
      {"Pause for 1 hour", "Stop fixing; it switches itself back on"},
      {"Never fix typing in this app",
       "Adds the app you are typing in to the Apps list, or takes it off", false, true, true},
      {"", "", true},
      {"No fix yet", "", false, false},
      {"Undo the last fix", ""},
      {"Undo, and never fix that word    (Ctrl+Option+W)", ""},
      {"", "", true},
      {"Request a feature…", "Opens an e-mail to " + std::string(supportAddress)},
      {"Quit Quillmend", ""},
  };
  auto items = sim.status().items();
  ASSERT_EQ(items.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(items[i].title, want[i].title) << i;
    EXPECT_EQ(items[i].tooltip, want[i].tooltip) << i;
    EXPECT_EQ(items[i].separator, want[i].separator) << i;
    // Separators are compared only on title, tooltip and the separator flag.
    if (!want[i].separator) {
      EXPECT_EQ(items[i].enabled, want[i].enabled) << i;
      EXPECT_EQ(items[i].hidden, want[i].hidden) << i;
    }
  }
  EXPECT_EQ(sim.status().tooltip(), "Quillmend");
  EXPECT_EQ(sim.status().icon(), statusIcons()[kIconOn]);
}

TEST_F(MenuTest, IconsAreColouredPngsOfFortyFourPixels) {
  for (const auto& png : statusIcons()) {
    // 33 bytes are the 8-byte signature plus the IHDR chunk: length, type, 13 data bytes and CRC.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(std::string(png.begin(), png.begin() + 8), "\x89PNG\r\n\x1a\n");
    auto be32 = [&](size_t at) {
      return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | png[at + 2] << 8 | png[at + 3];
    };
    // Width and height are the first two big-endian words of the IHDR data, at offsets 16 and 20.
    EXPECT_EQ(be32(16), 44u);
    EXPECT_EQ(be32(20), 44u);
    EXPECT_EQ(png[24], 8);  // bits per channel
    EXPECT_EQ(png[25], 6);  // colour with transparency
  }
  // The colours differ, so neighbouring icons differ in their bytes.
  EXPECT_NE(statusIcons()[0], statusIcons()[1]);
  EXPECT_NE(statusIcons()[1], statusIcons()[2]);
}

TEST_F(MenuTest, PermissionIsAskedForOnceAndTheTapStartsWhenGranted) {
  EXPECT_FALSE(menu->pollOnce(true));
  EXPECT_FALSE(menu->pollOnce(false));
  // Only the first call asked with the prompt, so one prompt is counted.
  EXPECT_EQ(sim.trustPrompts(), 1);
  EXPECT_FALSE(ItemAt(menu->items.permission).hidden);
  Refresh();
  EXPECT_EQ(Status(), "Waiting for permission");
  EXPECT_EQ(sim.status().icon(), statusIcons()[kIconWaiting]);

  // Grant sets trust and polls once; the tap starts within that same call.
  Grant();
  EXPECT_TRUE(shell->watching);
  EXPECT_TRUE(sim.tapRunning());
  EXPECT_TRUE(ItemAt(menu->items.permission).hidden);
  Refresh();
  EXPECT_EQ(Status(), "On · 0 fixed since it started");
  EXPECT_EQ(sim.status().icon(), statusIcons()[kIconOn]);

  // The permission item opens the Accessibility privacy pane and shows an explaining alert.
  Click(menu->items.permission);
  EXPECT_EQ(Last(sim.openedURLs()),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
  ASSERT_EQ(sim.alerts().size(), 1u);
  EXPECT_EQ(sim.alerts()[0].messageText, "Quillmend");
  EXPECT_TRUE(AlertTexts()[0].starts_with("Quillmend needs your permission"));
}

TEST_F(MenuTest, PauseResumeAndTimedPause) {
  Grant();
  // A one-hour pause at 14:59 ends at 15:59, which the status line shows in 12-hour form.
  clock = At(14, 59);
  Click(menu->items.pause);
  Refresh();
  EXPECT_EQ(Status(), "Paused");
  EXPECT_EQ(sim.status().icon(), statusIcons()[kIconPaused]);
  EXPECT_EQ(Title(menu->items.pause), "Resume");
  EXPECT_TRUE(ItemAt(menu->items.hour).hidden);
  EXPECT_FALSE(SavedEnabled());

  Click(menu->items.pause);
  Refresh();
  EXPECT_EQ(Status(), "On · 0 fixed since it started");
  EXPECT_EQ(Title(menu->items.pause), "Pause");
  EXPECT_FALSE(ItemAt(menu->items.hour).hidden);
  EXPECT_TRUE(SavedEnabled());

  Click(menu->items.hour);
  Refresh();
  EXPECT_EQ(Status(), "Paused until 3:59 PM");
  EXPECT_FALSE(SavedEnabled());
  // One minute early the pause holds; at 15:59 now() reaches pauseUntil, fixing comes back, and
  // the change is saved to disk.
  clock = At(15, 58);
  Refresh();
  EXPECT_EQ(Status(), "Paused until 3:59 PM");
  clock = At(15, 59);
  Refresh();
  EXPECT_EQ(Status(), "On · 0 fixed since it started");
  EXPECT_EQ(sim.status().icon(), statusIcons()[kIconOn]);
  EXPECT_TRUE(SavedEnabled());
  EXPECT_FALSE(shell->pauseUntil);

  // Resuming by hand clears the end time; a later pause has none.
  Click(menu->items.hour);
  Click(menu->items.pause);
  EXPECT_FALSE(shell->pauseUntil);
  Click(menu->items.pause);
  Refresh();
  EXPECT_EQ(Status(), "Paused");

  // Switched back on elsewhere during a timed pause: the end time goes.
  Click(menu->items.pause);
  Click(menu->items.hour);
  {
    std::lock_guard lock(store->stateMu);
    store->settings.Enabled = true;
  }
  // The refresher sees Enabled with a deadline still set and drops the deadline.
  Refresh();
  EXPECT_FALSE(shell->pauseUntil);
  EXPECT_EQ(Status(), "On · 0 fixed since it started");
}

TEST_F(MenuTest, ExcludeAndIncludeTheFrontApplication) {
  Grant();
  Refresh();
  auto exclude = menu->items.exclude;
  EXPECT_FALSE(ItemAt(exclude).hidden);
  EXPECT_EQ(Title(exclude), "Never fix typing in “TextEdit”");
  Click(exclude);
  // The click writes the application to the excluded list file at once.
  EXPECT_NE(storage::ReadText(store->excludedPath()).find("TextEdit"), std::string::npos);
  Refresh();
  EXPECT_EQ(Title(exclude), "Fix typing in “TextEdit” again");

  // The program's own window in front: the item keeps naming TextEdit.
  sim.activate(sim.own());
  Refresh();
  EXPECT_EQ(Title(exclude), "Fix typing in “TextEdit” again");
  // A second click takes it off the list again.
  Click(exclude);
  sim.activate(*textEdit);
  Refresh();
  EXPECT_EQ(Title(exclude), "Never fix typing in “TextEdit”");
  EXPECT_EQ(storage::ReadText(store->excludedPath()).find("TextEdit"), std::string::npos);

  // A new front application changes both the title and the application the item acts on.
  auto& notes = sim.addApp("Notes", "com.apple.Notes");
  sim.activate(notes);
  Refresh();
  EXPECT_EQ(Title(exclude), "Never fix typing in “Notes”");
}

TEST_F(MenuTest, UndoTitleFollowsTheUndoKey) {
  struct Case {
    std::string key, title;
  };
  // Each undo key gives its own title; "none" has no modifier and shows the chord.
  for (const Case& c : std::vector<Case>{
           {"shift", "Undo the last fix    (tap Shift twice)"},
           {"option", "Undo the last fix    (tap Option twice)"},
           {"command", "Undo the last fix    (tap Command twice)"},
           {"none", "Undo the last fix    (Ctrl+Option+Z)"},
       }) {
    {
      std::lock_guard lock(store->stateMu);
      store->settings.UndoKey = c.key;
    }
    // No Grant is needed, since the undo title is set whatever the permission.
    Refresh();
    EXPECT_EQ(Title(menu->items.undo), c.title);
  }
}

TEST_F(MenuTest, UndoAndUndoAndNever) {
  Grant();
  // With nothing typed there is nothing to undo, and each item shows its own message.
  Click(menu->items.undo);
  Click(menu->items.undoNever);
  EXPECT_EQ(AlertTexts(), (std::vector<std::string>{
                              "There is no fresh fix to undo. Undo works for a minute after a "
                              "fix, until you click somewhere else.",
                              "There is no fresh fix to undo."}));

  // A message window brings the program to the front; the user goes back.
  sim.activate(*textEdit);
  steady += std::chrono::seconds(1);
  sim.type("recieve ");
  EXPECT_EQ(sim.field().text(), "receive ");
  Refresh();
  EXPECT_EQ(Title(menu->items.lastFix), "Last fix: recieve → receive");
  EXPECT_EQ(Status(), "On · 1 fixed since it started");
  Click(menu->items.undo);
  EXPECT_EQ(sim.field().text(), "recieve ");
  // A successful undo shows no alert, so the count stays at two.
  EXPECT_EQ(sim.alerts().size(), 2u);

  sim.type("recieve ");
  EXPECT_EQ(sim.field().text(), "recieve receive ");
  Click(menu->items.undoNever);
  EXPECT_EQ(textEdit->field.text(), "recieve recieve ");
  EXPECT_EQ(Last(AlertTexts()), "\"recieve\" is back, and will not be fixed again.");
  // flush writes the whitelist file; the same word typed afterwards is left alone.
  shell->flush();
  EXPECT_NE(storage::ReadText(store->whitelistPath()).find("recieve"), std::string::npos);
  sim.activate(*textEdit);
  steady += std::chrono::seconds(1);
  sim.type("recieve ");
  EXPECT_EQ(sim.field().text(), "recieve recieve recieve ");
}

// Undo-and-never teaches what the chord teaches, and its message promises
// only what happened.
TEST_F(MenuTest, UndoAndNeverTellsWhatWasKept) {
  Grant();
  sim.activate(*textEdit);
  sim.type("i ");
  // This is a capitalisation fix, not a spelling correction, so undoing it teaches nothing.
  ASSERT_EQ(sim.field().text(), "I ");
  Click(menu->items.undoNever);
  EXPECT_EQ(textEdit->field.text(), "i ");
  EXPECT_EQ(Last(AlertTexts()),
            "\"i\" is back. It was not put on the whitelist, which stops only spelling "
            "corrections.");
  shell->flush();
  EXPECT_EQ(storage::ReadText(store->whitelistPath()).find('i'), std::string::npos);
  EXPECT_TRUE(shell->appEngine->Whitelist().empty());

  // A whitelist that cannot be read is not written over, and the message
  // says so rather than promise.
  std::filesystem::remove(store->whitelistPath());
  // A directory in place of the whitelist file makes the save fail, and the message then takes the
  // withReason form.
  std::filesystem::create_directory(store->whitelistPath());
  sim.activate(*textEdit);
  steady += std::chrono::seconds(1);
  sim.type("teh ");
  ASSERT_EQ(sim.field().text(), "i the ");
  Click(menu->items.undoNever);
  EXPECT_EQ(textEdit->field.text(), "i teh ");
  std::string said = Last(AlertTexts());
  EXPECT_TRUE(
      said.starts_with("\"teh\" is back, but it could not be kept on the whitelist, so "
                       "it may be fixed again. The list file \""))
      << said;
  EXPECT_EQ(said.find("will not be fixed again"), std::string::npos) << said;
  shell->flush();
  EXPECT_TRUE(std::filesystem::is_directory(store->whitelistPath()));
}

TEST_F(MenuTest, ExcludeThatCannotBeSavedIsTold) {
  Grant();
  Refresh();
  std::filesystem::remove(store->excludedPath());
  // A directory in place of the excluded list makes the toggle fail, and the alert says typing is
  // still fixed.
  std::filesystem::create_directory(store->excludedPath());
  Click(menu->items.exclude);
  std::string said = Last(AlertTexts());
  EXPECT_TRUE(
      said.starts_with("The Apps list could not be changed, so typing in “TextEdit” is "
                       "still fixed. The list file \""))
      << said;
  // The application stays off the list in memory too.
  EXPECT_FALSE(store->isExcluded("TextEdit\ncom.apple.TextEdit"));
}

TEST_F(MenuTest, OpenAndFeatureItems) {
  Click(menu->items.open);
  EXPECT_EQ(sim.loadedURLs(), std::vector<std::string>{"http://127.0.0.1:9/?k=key"});
  EXPECT_TRUE(sim.windowVisible());
  Click(menu->items.feature);
  EXPECT_EQ(Last(sim.openedURLs()), Shell::featureRequestURL());

  // Without a settings window service the open item does nothing.
  Menu bare(*shell, sim.status());
  // An empty address makes the open item do nothing, so only the first load is counted.
  bare.build("");
  bare.handle(bare.items.open);
  sim.runUntilIdle();
  EXPECT_EQ(sim.loadedURLs().size(), 1u);
}

TEST_F(MenuTest, ClicksReachTheLoopAndQuitFlushesTheTaughtWord) {
  Grant();
  sim.type("recieve ");
  // The click loop runs on its own thread, as in onReady.
  std::thread loop([this] {
    while (menu->clickOnce()) {
    }
  });
  // Undo and never by the chord: the watcher's own save runs in a task.
  sim.undoChord(true);
  EXPECT_EQ(sim.field().text(), "recieve ");
  // Waits until the loop is blocked in waitClick again, so the click is not lost.
  sim.status().awaitWaiter(menu->items.feature);
  EXPECT_TRUE(sim.status().click(menu->items.feature));
  sim.status().awaitWaiter(menu->items.quit);
  sim.runUntilIdle();  // the mail link is opened on the main thread
  EXPECT_TRUE(sim.status().click(menu->items.quit));
  // The quit ends the event loop; the click loop then ends too.
  sim.status().run(nullptr);
  loop.join();
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(Last(sim.openedURLs()), Shell::featureRequestURL());
  // The word taught by the chord reached the file because Quit flushes before exitProcess.
  EXPECT_NE(storage::ReadText(store->whitelistPath()).find("recieve"), std::string::npos);
}

}  // namespace
}  // namespace app::testing

namespace app::testing {
namespace {

// The save panel, not the command, adds ".txt", so it is the panel that asks
// before an existing file is replaced.
TEST_F(MenuTest, ExportsAskBeforeReplacingAFile) {
  shell->appEngine->AddWhitelist("zyx");
  sim.answerSavePanel(home + "/mine");
  // The panel's answer has no extension; the saved name gains ".txt".
  EXPECT_EQ(shell->exportWhitelist(), "Saved 1 words to mine.txt.");
  storage::WriteText(home + "/mine.txt", "keep me");
  sim.answerSavePanel(home + "/mine");
  sim.answerReplace(false);
  // Declining the replace question gives an empty message and leaves the file as it was.
  EXPECT_EQ(shell->exportWhitelist(), "");
  EXPECT_EQ(sim.replaceQuestions().size(), 1u);
  EXPECT_EQ(storage::ReadText(home + "/mine.txt"), "keep me");

  ASSERT_EQ(store->saveReplacements(*shell->appEngine, {{"omw", "On my way"}}), std::nullopt);
  sim.answerSavePanel(home + "/mine");
  sim.answerReplace(true);
  // With the replace accepted, the file is written over.
  EXPECT_EQ(shell->exportReplacements(), "Saved 1 replacements to mine.txt.");
  EXPECT_NE(storage::ReadText(home + "/mine.txt").find("omw=On my way"), std::string::npos);
}

}  // namespace
}  // namespace app::testing

namespace app::testing {
namespace {

TEST_F(MenuTest, TheWindowOpensAtStartUnlessInTheBackground) {
  // In the background nothing loads; a foreground start loads the address because the shell's
  // settings ask for the window.
  menu->openAtStart(true);
  sim.runUntilIdle();
  EXPECT_TRUE(sim.loadedURLs().empty());
  menu->openAtStart(false);
  sim.runUntilIdle();
  EXPECT_EQ(sim.loadedURLs(), std::vector<std::string>{"http://127.0.0.1:9/?k=key"});
  // The Dock's reopen event shows the window again.
  sim.closeWindow();
  sim.reopen();
  sim.runUntilIdle();
  EXPECT_TRUE(sim.windowVisible());
}

TEST_F(MenuTest, TheWindowStaysClosedWhenTheSettingsSaySo) {
  {
    std::lock_guard lock(store->stateMu);
    store->settings.OpenWindow = false;
  }
  // With OpenWindow off, a foreground start leaves the window closed.
  menu->openAtStart(false);
  sim.runUntilIdle();
  EXPECT_FALSE(sim.windowVisible());
}

}  // namespace
}  // namespace app::testing
