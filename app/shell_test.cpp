/*
 * Tests the shell on the ShellTest fixture. Each test seeds settings, starts the shell with
 * StartShell or builds it by hand, and then checks several things: the engine, the settings file
 * on disk, the loaded word lists and what the fake Ui recorded. Settings are changed under
 * store->stateMu and then pushed to the engine with configureEngine. ConfigureTest swaps in a Ui
 * whose setShiftReturn runs a hook between copying and applying settings, so that concurrent
 * configuring can be paused or raced. Times come from the fixture's clock, which the test moves,
 * in UTC.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "app/test_shell.h"
#include "jsonfile/json.h"

namespace app::testing {
namespace {

using storage::ReadText;

TEST_F(ShellTest, EngineIsConfiguredFromTheSettings) {
  SetSettings([](storage::Settings& s) {
    s.Languages = {"de", "en"};
    s.MinLength = 7;
    s.EnglishVariant = "en-US";
    s.ConvertSpelling = false;
    s.LineBreakKey = "return";
  });
  StartShell();
  engine::Engine* made = shell->appEngine.get();
  engine::Settings set = made->settings();
  EXPECT_EQ(set.MinLength, 7);
  // AcronymGuard and ProtectNames are not among the stored settings set above, so these check the
  // fixed values that configuring gives the engine.
  EXPECT_EQ(set.AcronymGuard, 4);
  EXPECT_EQ(set.EnglishVariant, "en-US");
  EXPECT_FALSE(set.ConvertSpelling);
  EXPECT_TRUE(set.ProtectNames);
  // LineBreakKey "return" turns shift-return off; any other key turns it on, as
  // ExpectEngineAsSaved assumes.
  EXPECT_FALSE(ui.shiftReturn);
  // The order the languages were ticked in is the dictionaries' order.
  engine::EngineTestAccess access(*made);
  ASSERT_EQ(access.dicts().size(), 2u);
  EXPECT_EQ(access.dicts()[0], shell->wordLists["de"]);
  EXPECT_EQ(access.dicts()[1], shell->wordLists["en"]);

  {
    // Settings are written under stateMu because the shell reads them from other threads.
    std::lock_guard lock(store->stateMu);
    store->settings.LineBreakKey = "shift-return";
  }
  shell->configureEngine();
  EXPECT_TRUE(ui.shiftReturn);
  // Reconfiguring keeps the same engine object, so pointers taken earlier, like the
  // EngineTestAccess above, stay valid.
  EXPECT_EQ(shell->appEngine.get(), made);  // reconfigured, never replaced
}

TEST_F(ShellTest, AMissingWordListStopsStartUp) {
  SetSettings([](storage::Settings& s) { s.Languages = {"en", "fr"}; });
  // The shell is built by hand instead of through StartShell so that this test's own loadDict can
  // fail for "fr" only.
  shell = std::make_unique<Shell>(*store, ui);
  shell->loadDict = [](std::string_view code) -> base::Result<engine::DictRef> {
    if (code == "fr") return base::Error{"gone"};
    return engine::testing::MakeDict(code, {{"the", 10}});
  };
  auto err = shell->loadWordLists();
  ASSERT_TRUE(err);
  // The message names the code of the list that failed to load.
  EXPECT_EQ(err->message,
            "A word list is missing from this copy (fr). Please download the app again.");
}

TEST_F(ShellTest, TickingAndUnticking) {
  StartShell();
  auto saved = [&] {
    storage::Settings s;
    EXPECT_EQ(jsonfile::Decode(ReadText(store->settingsPath()), s), std::nullopt);
    return s.Languages;
  };
  struct Case {
    std::string code;
    bool on;
    std::string error;
  };
  // Refusals change nothing.
  missing.insert("fr");
  for (const Case& c : std::vector<Case>{
           {"EN", true, "unknown language"},
           {"xx", false, "unknown language"},
           {"en", false,
            "At least one language has to stay ticked. To stop fixing, switch off \"Fix my "
            "typing\"."},
           {"fr", true, "That word list could not be opened."},
       }) {
    auto err = shell->setLanguage(c.code, c.on);
    ASSERT_TRUE(err) << c.code;
    EXPECT_EQ(err->message, c.error);
  }
  // None of the refused calls saved anything or loaded a list.
  EXPECT_EQ(saved(), std::vector<std::string>{"en"});
  EXPECT_EQ(shell->wordLists.size(), 1u);

  // Already in the asked state: nothing loaded, nothing saved.
  int before = loads;
  // Deleting the file makes any save visible, since a save would recreate it.
  std::filesystem::remove(store->settingsPath());
  EXPECT_EQ(shell->setLanguage("en", true), std::nullopt);
  EXPECT_EQ(shell->setLanguage("de", false), std::nullopt);
  EXPECT_EQ(loads, before);
  EXPECT_FALSE(storage::Exists(store->settingsPath()));

  ASSERT_EQ(shell->setLanguage("de", true), std::nullopt);
  // A newly ticked language is appended, so it becomes the last dictionary.
  EXPECT_EQ(saved(), (std::vector<std::string>{"en", "de"}));
  engine::EngineTestAccess access(*shell->appEngine);
  ASSERT_EQ(access.dicts().size(), 2u);
  EXPECT_EQ(access.dicts()[1], shell->wordLists["de"]);

  ASSERT_EQ(shell->setLanguage("en", false), std::nullopt);
  EXPECT_EQ(saved(), std::vector<std::string>{"de"});
  EXPECT_FALSE(shell->wordLists.contains("en"));
  EXPECT_EQ(access.dicts().size(), 1u);
  // english() follows the ticked languages, not a separate setting.
  EXPECT_FALSE(shell->english());
}

TEST_F(ShellTest, UntickingTakesEveryRepeatOfTheCode) {
  SetSettings([](storage::Settings& s) { s.Languages = {"en", "fr", "en"}; });
  StartShell();
  ASSERT_EQ(shell->setLanguage("en", false), std::nullopt);
  std::lock_guard lock(store->stateMu);
  // Every copy of "en" is removed in one call, leaving only "fr".
  EXPECT_EQ(store->settings.Languages, std::vector<std::string>{"fr"});
}

// Settings and languages changed from several threads, as the settings
// window's connections and the shell change them.
class ConfigureTest : public ShellTest {
 protected:
  // Runs a hook where configuring has copied the settings and not yet
  // applied them.
  struct HookUi : FakeUi {
    // The shell calls setShiftReturn while applying a configuration, so the hook runs after the
    // settings were copied and before they take effect.
    void setShiftReturn(bool on) override {
      if (copied) copied();
      FakeUi::setShiftReturn(on);
    }
    std::function<void()> copied;
  };

  // StartShell gives the shell whatever use points at, so this fixture's shell talks to hooked and
  // not to ui.
  ConfigureTest() {
    hooked.home = home;
    use = &hooked;
  }

  // As the settings window changes a setting: saved under stateMu, then the
  // engine configured.
  void Change(const std::function<void(storage::Settings&)>& change) {
    {
      std::lock_guard lock(store->stateMu);
      change(store->settings);
      ASSERT_EQ(store->saveSettings(), std::nullopt);
    }
    // configureEngine runs after the lock is released, so two Change calls can interleave between
    // saving and configuring.
    shell->configureEngine();
  }

  // Compares the engine with the settings file on disk, which is the last saved state. The
  // dictionaries must match the saved language order, and at() throws if a saved language has no
  // loaded list.
  void ExpectEngineAsSaved() {
    storage::Settings saved;
    ASSERT_EQ(jsonfile::Decode(ReadText(store->settingsPath()), saved), std::nullopt);
    engine::Settings set = shell->appEngine->settings();
    EXPECT_EQ(set.MinLength, saved.MinLength);
    EXPECT_EQ(set.EnglishVariant, saved.EnglishVariant);
    EXPECT_EQ(set.ConvertSpelling, saved.ConvertSpelling);
    EXPECT_EQ(hooked.shiftReturn, saved.LineBreakKey != "return");
    std::vector<engine::DictRef> dicts;
    for (const auto& code : saved.Languages) dicts.push_back(shell->wordLists.at(code));
    EXPECT_EQ(engine::EngineTestAccess(*shell->appEngine).dicts(), dicts);
  }

  HookUi hooked;
};

TEST_F(ConfigureTest, AnOlderCopyNeverOverwritesANewerOne) {
  StartShell();
  std::promise<void> copied, newerDone;
  std::atomic<bool> first = true;
  hooked.copied = [&] {
    // Only the first configure pauses; later ones, including the newer change, pass straight
    // through.
    if (!first.exchange(false)) return;
    copied.set_value();
    // The newer change comes now; a sound shell keeps it waiting until this
    // older copy is applied, so the wait runs out.
    newerDone.get_future().wait_for(std::chrono::milliseconds(100));
  };
  // The older change runs on its own thread and stops inside the hook, holding a copy taken before
  // the newer change.
  std::thread older([&] { Change([](storage::Settings& s) { s.MinLength = 7; }); });
  copied.get_future().wait();
  // If configuring is serialised, this call waits until the older one finishes (up to the 100 ms
  // wait), so the older copy is applied first and this newer one last.
  Change([](storage::Settings& s) { s.EnglishVariant = "en-US"; });
  newerDone.set_value();
  older.join();
  ExpectEngineAsSaved();
  // If the older copy had been applied after the newer one, the variant would have been
  // overwritten with the old value.
  EXPECT_EQ(shell->appEngine->settings().EnglishVariant, "en-US");
}

TEST_F(ConfigureTest, SettingsAndLanguagesChangedAtOnce) {
  // The yield widens the gap between copying and applying, so races show up more often.
  hooked.copied = [] { std::this_thread::yield(); };
  StartShell();
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      Change([i](storage::Settings& s) {
        // i runs 0 to 19, so MinLength cycles through 3 to 8, and ConvertSpelling is on for even
        // i.
        s.MinLength = 3 + i % 6;
        s.ConvertSpelling = i % 2 == 0;
      });
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      Change([i](storage::Settings& s) {
        // For example, i = 3 gives "en-US" and "shift-return", and i = 4 gives "en-CA" and
        // "return".
        s.EnglishVariant = i % 3 == 0 ? "en-US" : "en-CA";
        s.LineBreakKey = i % 2 == 0 ? "return" : "shift-return";
      });
    }
  });
  for (std::string code : {"de", "fr"}) {
    threads.emplace_back([&, code] {
      // Eleven alternating calls start and end with ticking (i = 0 and i = 10), so "de" and "fr"
      // both end up ticked. Because "en" stays ticked throughout, the at-least-one refusal never
      // fires.
      for (int i = 0; i < 11; ++i) EXPECT_EQ(shell->setLanguage(code, i % 2 == 0), std::nullopt);
    });
  }
  for (auto& t : threads) t.join();
  ExpectEngineAsSaved();
}

TEST_F(ShellTest, WatcherCallbacksReadTheSettings) {
  StartShell();
  struct Case {
    std::string undoKey;
    int mod;
  };
  for (const Case& c :
       std::vector<Case>{{"shift", 1}, {"option", 2}, {"command", 4}, {"none", 0}}) {
    {
      std::lock_guard lock(store->stateMu);
      store->settings.UndoKey = c.undoKey;
    }
    // undoMod reads UndoKey on each call, so the change made just above is seen at once.
    EXPECT_EQ(shell->undoMod(), c.mod) << c.undoKey;
  }
  EXPECT_TRUE(shell->enabled());
  EXPECT_TRUE(shell->english());
  {
    std::lock_guard lock(store->stateMu);
    store->settings.Enabled = false;
  }
  EXPECT_FALSE(shell->enabled());
}

TEST_F(ShellTest, ExpandNowReadsTheClipboardOnlyForABrace) {
  SetSettings([](storage::Settings& s) {
    s.DateFormat = "YYYY-MM-DD";
    s.TimeFormat = "HH:mm";
  });
  StartShell();
  ui.clipboard = "pasted";
  // Text without braces comes back unchanged and never touches the clipboard.
  EXPECT_EQ(shell->expandNow("no live parts"), "no live parts");
  EXPECT_EQ(ui.clipboardReads, 0);
  // Date and time use the formats set above at the fixture clock's 15:04 UTC, and the clipboard is
  // read once for the one placeholder.
  EXPECT_EQ(shell->expandNow("{date} {time} {clipboard}"), "2026-12-14 15:04 pasted");
  EXPECT_EQ(ui.clipboardReads, 1);
}

TEST_F(ShellTest, FixesAreShownCutAndOnOneLine) {
  StartShell();
  std::string sixty(60, 'x');
  // Exactly sixty characters are shown in full; the next fix, at sixty-one, is cut and gets an
  // ellipsis.
  shell->OnFix({"a", sixty});
  shell->OnFix({"b", sixty + "y"});
  // Only the line feed becomes " ⏎ ", so the carriage return of "\r\n" stays in the shown text.
  shell->OnFix({"c", "one\ntwo\r\nthree"});
  // Moving the clock to 00:05 checks the 12-hour display, which shows "12:05 AM".
  clock = At(0, 5);
  shell->OnFix({"d\ne", std::string(59, 'z') + "\nw"});
  std::lock_guard lock(store->stateMu);
  // recentFixes is shared with other threads and read under stateMu.
  ASSERT_EQ(shell->recentFixes.size(), 4u);
  EXPECT_EQ(shell->recentFixes[0], (shownFix{"a", sixty, "3:04 PM"}));
  EXPECT_EQ(shell->recentFixes[1].To, sixty + "…");
  EXPECT_EQ(shell->recentFixes[2].To, "one ⏎ two\r ⏎ three");
  // The cut comes first: the line feed is the sixtieth character.
  EXPECT_EQ(shell->recentFixes[3], (shownFix{"d\ne", std::string(59, 'z') + " ⏎ …", "12:05 AM"}));
  EXPECT_EQ(shell->fixCount, 4);
  // One sound per fix, because Sound is on by default.
  EXPECT_EQ(ui.sounds, 4);
}

TEST_F(ShellTest, RecentFixesKeepTheLastTwelveAndTheSoundFollowsTheSetting) {
  StartShell();
  {
    std::lock_guard lock(store->stateMu);
    store->settings.Sound = false;
  }
  // Thirteen fixes go into a list that keeps twelve, so "1" is dropped and the order stays oldest
  // first.
  for (int i = 1; i <= 13; ++i) shell->OnFix({std::to_string(i), "fix"});
  EXPECT_EQ(ui.sounds, 0);
  EXPECT_EQ(shell->fixCount, 13);
  std::lock_guard lock(store->stateMu);
  ASSERT_EQ(shell->recentFixes.size(), 12u);
  EXPECT_EQ(shell->recentFixes.front().From, "2");
  EXPECT_EQ(shell->recentFixes.back().From, "13");
}

TEST_F(ShellTest, TheWatcherFixesThroughTheShell) {
  StartShell();
  // The replacement contains a {date} placeholder, so the fix also checks that the watcher expands
  // it with the shell's DateFormat.
  ASSERT_EQ(store->saveReplacements(*shell->appEngine, {{"omw", "on my way {date}"}}),
            std::nullopt);
  {
    std::lock_guard lock(store->stateMu);
    store->settings.DateFormat = "D/M";
  }
  shell->makeWatcher();
  ASSERT_NE(shell->appWatcher, nullptr);
  // makeWatcher registers the new watcher with the Ui, so the event tap can reach it.
  EXPECT_EQ(ui.watcher, shell->appWatcher.get());
  for (char32_t c : std::u32string(U"omw")) shell->appWatcher->Handle(watcher::KindChar, c);
  // The space after the typed word triggers the lookup, and the replacement reaches the platform's
  // Replace.
  shell->appWatcher->Handle(watcher::KindSpace, U' ');
  ASSERT_EQ(ui.os.replaced.size(), 1u);
  EXPECT_EQ(ui.os.replaced[0].second, "on my way 14/12");
  std::lock_guard lock(store->stateMu);
  ASSERT_EQ(shell->recentFixes.size(), 1u);
  EXPECT_EQ(shell->recentFixes[0].From, "omw");
}

TEST_F(ShellTest, HelpAndFeatureRequest) {
  StartShell();
  // Both opens the permission settings and shows an explanation, which the test checks separately.
  shell->permissionHelp();
  ASSERT_EQ(ui.opened.size(), 1u);
  EXPECT_EQ(ui.opened[0],
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0],
            "Quillmend needs your permission to see finished words and retype the fix.\n\n"
            "In System Settings, under Privacy & Security, open Accessibility and switch on "
            "Quillmend.\n\n"
            "It never looks at password fields, and nothing you type is stored or sent anywhere.");
  shell->featureRequest();
  // The feature request is the second address opened, after the permission settings.
  EXPECT_EQ(
      ui.opened[1],
      "mailto:" + std::string(supportAddress) +
          "?body=What%20I%20would%20like%20Quillmend%20to%20do%3A%0A%0A%0A%0A%28Quillmend%200."
          "8.8%2C%20Mac%29&subject=Quillmend%20feature%20request");
}

TEST_F(ShellTest, LoginItemUsesHomeAndTheRunningProgram) {
  StartShell();
  EXPECT_EQ(shell->agentPath(), home + "/Library/LaunchAgents/com.brindlewood.quillmend.plist");
  ASSERT_EQ(shell->setLoginItem(true), std::nullopt);
  EXPECT_TRUE(shell->loginItemEnabled());
  EXPECT_NE(ReadText(shell->agentPath()).find(ui.exe), std::string::npos);
  ASSERT_EQ(shell->setLoginItem(false), std::nullopt);
  EXPECT_FALSE(shell->loginItemEnabled());
  ui.exe.clear();
  // With no executable path, setLoginItem returns an error and the login item stays off.
  EXPECT_TRUE(shell->setLoginItem(true));
  EXPECT_FALSE(shell->loginItemEnabled());
}

TEST_F(ShellTest, SpaceTabPattern) {
  StartShell();
  EXPECT_TRUE(RE2::PartialMatch("a{Space}b", shell->spaceTabPattern));
  EXPECT_TRUE(RE2::PartialMatch("{TAB}", shell->spaceTabPattern));
  // Only the exact words in braces match, case-insensitively, so "{spaces}" does not.
  EXPECT_FALSE(RE2::PartialMatch("{spaces}", shell->spaceTabPattern));
}

}  // namespace
}  // namespace app::testing
