// The typist's events and pauses, the layout table, the platform object's
// cache and the small services.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/unicode.h"
#include "bridge/bridge.h"
#include "desktop/sim/sim.h"

namespace bridge {
namespace {

using desktop::sim::Layout;
using desktop::sim::SimDesktop;
using desktop::sim::Step;
using Lines = std::vector<std::string>;

std::string Hex(uint64_t v) {
  std::ostringstream os;
  os << std::hex << v;
  return os.str();
}

// One line per posted event or pause: "down 0 'a'", "up 56 +20000",
// "mod 56 down +20000", "sleep 2500".
Lines Render(const std::vector<Step>& steps) {
  Lines out;
  for (const Step& s : steps) {
    if (s.kind == Step::Sleep) {
      out.push_back("sleep " + std::to_string(s.us));
      continue;
    }
    const desktop::Event& e = s.event;
    std::string dir = e.keyDown ? "down" : "up";
    std::string line = e.type == 12 ? "mod " + std::to_string(e.keyCode) + " " + dir
                                    : dir + " " + std::to_string(e.keyCode);
    if (e.flags) line += " +" + Hex(e.flags);
    if (!e.unicode.empty()) line += " '" + base::FromUtf16(e.unicode) + "'";
    if (e.sourceUserData != ownEventMarker) line += " (unmarked)";
    out.push_back(line);
  }
  return out;
}

// A key pressed and released, then a pause.
Lines Key(int code, std::string_view s = "", uint64_t flags = 0, int pause = 2500) {
  std::string tail = flags ? " +" + Hex(flags) : "";
  if (!s.empty()) tail += " '" + std::string(s) + "'";
  Lines out = {"down " + std::to_string(code) + tail, "up " + std::to_string(code) + tail};
  if (pause) out.push_back("sleep " + std::to_string(pause));
  return out;
}

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Typist : public ::testing::Test {
 protected:
  // A retyping asked for on the main thread, outside the tap.
  Lines Replace(int count, std::string_view text) {
    sim.clearSteps();
    b.platform().Replace(count, text);
    Lines out = Render(sim.steps());
    sim.runUntilIdle();  // the posted events reach the field
    return out;
  }
  SimDesktop sim;
  Bridge b{sim};
};

TEST_F(Typist, DeletesThenTypesWithPauses) {
  EXPECT_EQ(Replace(3, "abc"), Key(51) + Key(51) + Key(51) + Lines{"sleep 7500"} + Key(0, "a") +
                                   Key(11, "b") + Key(8, "c"));
  EXPECT_EQ(sim.field().text(), "abc");
}

TEST_F(Typist, ShiftAndOptionCharacters) {
  EXPECT_EQ(Replace(0, "A"), (Lines{"mod 56 down +20000", "sleep 2500", "down 0 +20000 'A'",
                                    "up 0 +20000 'A'", "sleep 2500", "mod 56 up", "sleep 2500"}));
  EXPECT_EQ(Replace(0, "å"), (Lines{"mod 58 down +80000", "sleep 2500", "down 0 +80000 'å'",
                                    "up 0 +80000 'å'", "sleep 2500", "mod 58 up", "sleep 2500"}));
  EXPECT_EQ(Replace(0, "Å"),
            (Lines{"mod 56 down +20000", "sleep 2500", "mod 58 down +a0000", "sleep 2500",
                   "down 0 +a0000 'Å'", "up 0 +a0000 'Å'", "sleep 2500", "mod 58 up", "sleep 2500",
                   "mod 56 up", "sleep 2500"}));
  EXPECT_EQ(sim.field().text(), "AåÅ");
}

TEST_F(Typist, LineBreaksTabsAndControlCharacters) {
  // Shift+Return from the start.
  EXPECT_EQ(Replace(0, "\n"), (Lines{"mod 56 down +20000", "sleep 2500", "down 36 +20000",
                                     "up 36 +20000", "sleep 2500", "mod 56 up", "sleep 2500"}));
  b.setShiftReturn(false);
  EXPECT_EQ(Replace(0, "\n\t\r"), Key(36) + Key(48) + Key(0, "\r"));
  EXPECT_EQ(sim.field().text(), "\n\n\t");
}

TEST_F(Typist, CharactersNoKeyTypesGoOnKeyZero) {
  // An emoji carries both surrogate units on one key pair with one pause.
  EXPECT_EQ(Replace(0, "😀é"), Key(0, "😀") + Key(0, "é"));
  EXPECT_EQ(sim.field().text(), "😀é");
}

TEST_F(Typist, CursorMarkMovesTheCaretBack) {
  const std::string m(base::cursorMarkUtf8);
  EXPECT_EQ(
      Replace(0, "(" + m + ")"),
      (Lines{"mod 56 down +20000", "sleep 2500", "down 25 +20000 '('", "up 25 +20000 '('",
             "sleep 2500", "mod 56 up", "sleep 2500", "mod 56 down +20000", "sleep 2500",
             "down 29 +20000 ')'", "up 29 +20000 ')'", "sleep 2500", "mod 56 up", "sleep 2500"}) +
          Key(123));
  EXPECT_EQ(sim.field().withCaret(), "(|)");

  sim.field().setText("");
  Lines typed = Replace(0, "a" + m + "b" + m + "c");
  EXPECT_EQ(Lines(typed.end() - 6, typed.end()), Key(123) + Key(123));
  EXPECT_EQ(sim.field().withCaret(), "a|bc");

  sim.field().setText("xy");
  EXPECT_EQ(Replace(2, m), Key(51) + Key(51) + Lines{"sleep 7500"});
  EXPECT_EQ(sim.field().withCaret(), "|");
  EXPECT_EQ(Replace(0, "ok" + m), Key(31, "o") + Key(40, "k"));
}

// One Left Arrow steps over a whole user-perceived character, so the caret
// is counted back in those, not in code points.
TEST_F(Typist, CursorMarkBeforeAnEmojiWithASkinTone) {
  const std::string m(base::cursorMarkUtf8);
  Lines typed = Replace(0, "a" + m + "👍🏽!");
  EXPECT_EQ(Lines(typed.end() - 6, typed.end()), Key(123) + Key(123));
  EXPECT_EQ(sim.field().withCaret(), "a|👍🏽!");
}

TEST_F(Typist, NothingToDoPostsNothing) {
  EXPECT_EQ(Replace(0, ""), Lines{});
  EXPECT_EQ(b.lastTypingStep(), 300u);
}

TEST_F(Typist, PauseShrinksAsTheRetypingGrows) {
  struct Case {
    int count;
    int units;
    uint32_t step;
  };
  for (Case c : {Case{1, 0, 2500}, Case{49, 0, 2500}, Case{25, 25, 2450}, Case{100, 0, 1237},
                 Case{150, 50, 621}, Case{414, 0, 301}, Case{0, 415, 300}, Case{1000, 0, 300}}) {
    b.platform().Replace(c.count, std::string(c.units, 'x'));
    EXPECT_EQ(b.lastTypingStep(), c.step) << c.count << "+" << c.units;
  }
}

TEST_F(Typist, LayoutTableFollowsTheLayout) {
  b.refreshLayoutTable();
  EXPECT_EQ(b.keyFor(u'z'), 0x8006);
  EXPECT_EQ(b.keyFor(u'a'), 0x8000);
  EXPECT_EQ(b.keyFor(u'A'), 0x8200);
  EXPECT_EQ(b.keyFor(u'å'), 0x8800);
  EXPECT_EQ(b.keyFor(u'Å'), 0x8A00);
  EXPECT_EQ(b.keyFor(u' '), 0x8031);
  EXPECT_EQ(b.keyFor(u'\r'), 0);
  EXPECT_EQ(b.keyFor(u'\t'), 0);
  EXPECT_EQ(b.keyFor(u'ß'), 0x8801);  // Option+S

  EXPECT_EQ(Replace(0, "z"), Key(6, "z"));
  sim.setLayout(Layout::German);
  EXPECT_EQ(Replace(0, "zß"), Key(16, "z") + Key(27, "ß"));
  EXPECT_EQ(b.keyFor(u'y'), 0x8006);
  EXPECT_EQ(b.keyFor(u'@'), 0x8825);  // Option+L

  // A source without key-layout data: everything on key 0.
  sim.setLayout(Layout::WithoutKeyLayoutData);
  EXPECT_EQ(Replace(0, "z\t"), Key(0, "z") + Key(48));
  // No source at all: the last table stays.
  sim.setLayout(Layout::None);
  EXPECT_EQ(Replace(0, "z"), Key(0, "z"));
  sim.setLayout(Layout::US);
  EXPECT_EQ(Replace(0, "z"), Key(6, "z"));
}

TEST_F(Typist, FromAnotherTaskItIsQueuedForTheMainThread) {
  std::thread([&] { b.platform().Replace(1, "ok"); }).join();
  EXPECT_TRUE(sim.steps().empty());
  sim.field().setText("x");
  sim.runUntilIdle();
  EXPECT_EQ(Render(sim.steps()), Key(51) + Lines{"sleep 7500"} + Key(31, "o") + Key(40, "k"));
  EXPECT_EQ(sim.field().text(), "ok");
}

// --- Platform object and small services ----------------------------------------

// The front-application cache runs on a clock the test moves by hand.
class Platform : public ::testing::Test {
 protected:
  Platform() {
    b.platform().now = [this] { return t; };
  }
  SimDesktop sim;
  Bridge b{sim};
  std::chrono::steady_clock::time_point t{std::chrono::hours(1)};
};

TEST_F(Platform, FrontAppIsReadAtMostOnceIn400ms) {
  auto& edit = sim.addApp("TextEdit", "com.apple.TextEdit");
  auto& mail = sim.addApp("Mail", "com.apple.mail");

  sim.activate(edit);
  EXPECT_EQ(b.platform().FrontApp(), "TextEdit\ncom.apple.TextEdit");
  sim.activate(mail);
  t += std::chrono::milliseconds(100);
  EXPECT_EQ(b.platform().FrontApp(), "TextEdit\ncom.apple.TextEdit");
  t += std::chrono::milliseconds(300);  // exactly 400 since the read
  EXPECT_EQ(b.platform().FrontApp(), "TextEdit\ncom.apple.TextEdit");
  t += std::chrono::milliseconds(1);
  EXPECT_EQ(b.platform().FrontApp(), "Mail\ncom.apple.mail");
  sim.activate(edit);
  t += std::chrono::milliseconds(399);
  EXPECT_EQ(b.frontAppName(), "Mail");
}

TEST_F(Platform, FrontAppText) {
  auto front = [&](std::optional<std::string> name, std::optional<std::string> id) {
    sim.activate(sim.addApp(std::move(name), std::move(id)));
    t += std::chrono::seconds(1);
    return b.platform().FrontApp();
  };
  EXPECT_EQ(front(std::nullopt, std::nullopt), "\n");
  EXPECT_EQ(front("Notes", std::nullopt), "Notes\n");
  sim.activateNone();
  t += std::chrono::seconds(1);
  EXPECT_EQ(b.platform().FrontApp(), "\n");

  EXPECT_EQ(front(std::string(600, 'n'), "x").size(), 511u);
  // Cut at a character boundary, never inside one.
  std::string cut = front(base::ReplaceAll(std::string(300, '.'), ".", "é"), "x");
  EXPECT_EQ(cut.size(), 510u);
  EXPECT_TRUE(base::ValidUtf8(cut));
}

TEST_F(Platform, FrontAppNameHidesTheProgramItself) {
  auto name = [&](std::string n, std::string id) {
    sim.activate(sim.addApp(std::move(n), std::move(id)));
    t += std::chrono::seconds(1);
    return b.frontAppName();
  };
  EXPECT_EQ(name("Quillmend", "com.brindlewood.quillmend"), "");
  EXPECT_EQ(name("Quillmend", "COM.Brindlewood.Quillmend"), "");
  EXPECT_EQ(name("  Safari \t", "com.apple.Safari"), "Safari");
  EXPECT_EQ(name("Other", "com.brindlewood.quillmend.helper"), "Other");
}

TEST_F(Platform, SecureInput) {
  EXPECT_FALSE(b.platform().SecureInput());
  sim.setSecureInput(true);
  EXPECT_TRUE(b.platform().SecureInput());
}

TEST(Services, ClipboardCutAtACharacterBoundary) {
  SimDesktop sim;
  Bridge b(sim);
  EXPECT_EQ(b.clipboardText(), "");
  sim.setPasteboardText("");
  EXPECT_EQ(b.clipboardText(), "");
  sim.setPasteboardText(std::string(6000, 'x'));
  EXPECT_EQ(b.clipboardText(), std::string(5000, 'x'));
  sim.setPasteboardText(base::ReplaceAll(std::string(6000, '.'), ".", "ü"));
  EXPECT_EQ(base::CountChars(b.clipboardText()), 5000u);
  // Unit 5000 would be the first half of a pair: the pair is left out whole.
  sim.setPasteboardText(std::string(4999, 'x') + "😀tail");
  EXPECT_EQ(b.clipboardText(), std::string(4999, 'x'));
  sim.setPasteboardText(std::string(4998, 'x') + "😀tail");
  EXPECT_EQ(b.clipboardText(), std::string(4998, 'x') + "😀");
}

TEST(Services, SystemSpellingCorrection) {
  using V = desktop::DefaultsValue;
  SimDesktop sim;
  Bridge b(sim);
  const std::string key = "NSAutomaticSpellingCorrectionEnabled";
  EXPECT_TRUE(b.systemSpellfixOn());
  struct Case {
    V value;
    bool on;
  };
  V no{V::Kind::Boolean}, yes{V::Kind::Boolean}, zero{V::Kind::Number}, s{V::Kind::String};
  yes.boolean = true;
  s.string = "NO";
  for (const Case& c : {Case{no, false}, Case{yes, true}, Case{zero, false}, Case{s, false}}) {
    sim.setGlobalDefault(key, c.value);
    EXPECT_EQ(b.systemSpellfixOn(), c.on);
  }
}

TEST(Services, PermissionSoundAndOpening) {
  SimDesktop sim;
  Bridge b(sim);
  sim.setTrusted(false);
  EXPECT_FALSE(b.hasPermission(false));
  EXPECT_FALSE(b.hasPermission(true));
  EXPECT_EQ(sim.trustPrompts(), 1);

  b.playFixSound();
  EXPECT_TRUE(sim.soundsPlayed().empty());  // queued, not played in place
  b.openPath("/home/u/notes.txt");
  b.openPermissionSettings();
  b.openKeyboardTextSettings();
  b.openURL("mailto:help@example.com?subject=Idea");
  b.openURL("not a url");
  sim.runUntilIdle();
  EXPECT_EQ(sim.soundsPlayed(), std::vector<std::string>{"Tink"});
  EXPECT_EQ(sim.openedFiles(), std::vector<std::string>{"/home/u/notes.txt"});
  EXPECT_EQ(sim.openedURLs(), (std::vector<std::string>{std::string(permissionSettingsURL),
                                                        std::string(keyboardTextSettingsURL),
                                                        "mailto:help@example.com?subject=Idea"}));
}

TEST(Services, SystemTextReplacements) {
  using V = desktop::DefaultsValue;
  SimDesktop sim;
  Bridge b(sim);
  const std::string key = "NSUserDictionaryReplacementItems";
  EXPECT_EQ(b.macReplacements(), std::nullopt);

  auto str = [](std::string s) {
    V v{V::Kind::String};
    v.string = std::move(s);
    return v;
  };
  auto item = [&](std::string r, std::string w, std::optional<V> on) {
    V d{V::Kind::Dictionary};
    d.dictionary = {{"replace", str(r)}, {"with", str(w)}};
    if (on) d.dictionary.push_back({"on", *on});
    return d;
  };
  V off{V::Kind::Boolean}, date{V::Kind::Date}, number{V::Kind::Number};
  number.number = 1;
  V notString{V::Kind::Dictionary};
  notString.dictionary = {{"replace", str("x")}, {"with", number}};
  sim.setStandardDefaultsArray(
      key,
      std::vector<V>{item("omw", "On my way!", off), item("ty", "thank you", std::nullopt),
                     str("stray"), notString, item("<&>", "", date), item("1", "one", number)});
  EXPECT_EQ(b.macReplacements(),
            (std::vector<engine::Replacement>{{"ty", "thank you"}, {"<&>", ""}, {"1", "one"}}));
  sim.setStandardDefaultsArray(key, std::vector<V>{item("omw", "On my way!", off)});
  EXPECT_EQ(b.macReplacements(), std::nullopt);
}

// --- Dialogs, window and reopen -----------------------------------------------------

TEST(Dialogs, PanelsByMode) {
  SimDesktop sim;
  Bridge b(sim);
  sim.answerOpenPanel("/home/u/Dropbox");
  EXPECT_EQ(b.chooseFolder("Pick a folder"), std::make_pair(std::string("/home/u/Dropbox"), true));
  sim.answerOpenPanel(std::nullopt);
  EXPECT_EQ(b.chooseOpenFile("Pick a file"), std::make_pair(std::string(), false));
  auto panels = sim.openPanels();
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_EQ(panels[0].message, "Pick a folder");
  EXPECT_TRUE(panels[0].canChooseDirectories && panels[0].canCreateDirectories);
  EXPECT_FALSE(panels[0].canChooseFiles || panels[0].allowsMultipleSelection);
  EXPECT_TRUE(panels[1].canChooseFiles);
  EXPECT_FALSE(panels[1].canChooseDirectories || panels[1].canCreateDirectories);
  EXPECT_EQ(sim.activations(), 2);
  // The panels brought the program itself to the front.
  EXPECT_EQ(b.platform().FrontApp(), "Quillmend\ncom.brindlewood.quillmend");
  EXPECT_EQ(b.frontAppName(), "");
}

// The panel adds ".txt", so it is the panel that asks before an existing
// file of that name is replaced.
TEST(Dialogs, SavePanelAsksBeforeReplacing) {
  SimDesktop sim;
  Bridge b(sim);
  std::string dir = ::testing::TempDir();
  std::string existing = dir + "/qmd-list-" + std::to_string(::getpid()) + ".txt";
  std::FILE* f = std::fopen(existing.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  std::string bare = existing.substr(0, existing.size() - 4);

  sim.answerSavePanel(bare);
  sim.answerReplace(false);
  EXPECT_EQ(b.chooseSaveFile("Export", "Quillmend whitelist.txt"),
            std::make_pair(std::string(), false));
  EXPECT_EQ(sim.replaceQuestions(), std::vector<std::string>{existing});

  sim.answerSavePanel(bare);
  sim.answerReplace(true);
  EXPECT_EQ(b.chooseSaveFile("Export", "x"), std::make_pair(existing, true));

  sim.answerSavePanel(dir + "/fresh-name");
  EXPECT_EQ(b.chooseSaveFile("Export", "x"), std::make_pair(dir + "/fresh-name.txt", true));
  // A name with a dot anywhere is used as typed.
  sim.answerSavePanel(dir + "/notes.csv");
  EXPECT_EQ(b.chooseSaveFile("Export", "x"), std::make_pair(dir + "/notes.csv", true));
  sim.answerSavePanel(dir + "/v1.2 list");
  EXPECT_EQ(b.chooseSaveFile("Export", "x"), std::make_pair(dir + "/v1.2 list", true));
  auto panels = sim.savePanels();
  ASSERT_EQ(panels.size(), 5u);
  EXPECT_EQ(panels[0].nameFieldStringValue, "Quillmend whitelist.txt");
  EXPECT_EQ(panels[0].message, "Export");
  EXPECT_TRUE(panels[0].canCreateDirectories);
  std::remove(existing.c_str());
}

TEST(Dialogs, FromAnotherTaskTheCallerWaitsForTheMainThread) {
  SimDesktop sim;
  Bridge b(sim);
  sim.answerAlert(0);
  std::atomic<bool> done = false;
  std::thread t([&] {
    b.showMessage("Could not open the settings folder: no home");
    done = true;
  });
  sim.runUntil([&] { return done.load(); });
  t.join();
  auto alerts = sim.alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].messageText, "Quillmend");
  EXPECT_EQ(alerts[0].informativeText, "Could not open the settings folder: no home");
  EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
}

TEST(Window, MadeOnceShownAgainByReopen) {
  SimDesktop sim;
  Bridge b(sim);
  b.showWindow("http://127.0.0.1:5000/?k=a");
  b.showWindow("http://127.0.0.1:5000/?k=b");
  EXPECT_EQ(sim.windowsCreated(), 0);  // queued, not done in place
  sim.runUntilIdle();
  EXPECT_EQ(sim.windowsCreated(), 1);
  EXPECT_EQ(sim.loadedURLs(), std::vector<std::string>{"http://127.0.0.1:5000/?k=a"});
  auto w = sim.windowOptions();
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1000, 700));
  EXPECT_EQ(std::make_pair(w.minWidth, w.minHeight), std::make_pair(820, 560));
  EXPECT_EQ(w.title, "Quillmend");
  EXPECT_TRUE(w.titled && w.closable && w.miniaturizable && w.resizable);
  EXPECT_FALSE(w.releasedWhenClosed);
  EXPECT_TRUE(sim.windowCentred());
  EXPECT_EQ(sim.windowAutosaveName(), "QMDMainWindow");
  EXPECT_TRUE(sim.windowVisible());
  EXPECT_EQ(sim.menuInstalls(), 1);  // the second show finds two menus
  auto menu = sim.mainMenu();
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].submenu[0].title, "Hide Quillmend");
  EXPECT_EQ(menu[1].title, "Edit");
  EXPECT_EQ(menu[1].submenu.size(), 7u);
  EXPECT_TRUE(menu[1].submenu[2].separator);

  using P = desktop::ActivationPolicy;
  sim.closeWindow();
  EXPECT_FALSE(sim.windowVisible());
  sim.reopen();  // no handler yet
  EXPECT_FALSE(sim.windowVisible());
  b.installReopen("http://127.0.0.1:5000/?k=a");
  b.installReopen("http://127.0.0.1:5000/?k=a");
  sim.runUntilIdle();
  sim.reopen();
  sim.runUntilIdle();
  EXPECT_TRUE(sim.windowVisible());
  EXPECT_EQ(sim.windowsCreated(), 1);
  EXPECT_EQ(sim.loadedURLs().size(), 1u);
  EXPECT_EQ(sim.policies(), (std::vector<P>{P::Regular, P::Regular, P::Accessory, P::Regular}));
}

TEST(Window, MenuOfOneItemIsReplacedOfTwoKept) {
  for (size_t n : {0u, 1u, 2u}) {
    SimDesktop sim;
    Bridge b(sim);
    sim.presetMainMenu(std::vector<desktop::MenuItem>(n));
    b.showWindow("http://127.0.0.1:1/");
    sim.runUntilIdle();
    EXPECT_EQ(sim.menuInstalls(), n < 2 ? 1 : 0) << n;
  }
}

TEST(Window, ReopenWithoutAnAddressShowsNothing) {
  SimDesktop sim;
  Bridge b(sim);
  b.installReopen("");
  sim.runUntilIdle();
  sim.reopen();
  sim.runUntilIdle();
  EXPECT_EQ(sim.windowsCreated(), 0);
}

}  // namespace
}  // namespace bridge
