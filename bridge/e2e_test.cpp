// The whole road on the simulated desktop: the user types, the tap hands the
// keys to the real watcher and engine, and the typist retypes the fix in the
// front application's field.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "bridge/bridge.h"
#include "desktop/sim/sim.h"
#include "engine/dict.h"
#include "engine/engine.h"
#include "watcher/test_fixture.h"
#include "watcher/watcher.h"

namespace bridge {
namespace {

using desktop::sim::Layout;
using desktop::sim::Modifier;
using desktop::sim::SimDesktop;
using desktop::sim::Step;

engine::DictRef Builtin(const char* lang) {
  auto d = engine::LoadBuiltinDict(lang);
  EXPECT_TRUE(d.ok()) << lang;
  return d.ok() ? d.value() : nullptr;
}

engine::DictRef English() {
  static const engine::DictRef d = Builtin("en");
  return d;
}

engine::DictRef German() {
  static const engine::DictRef d = Builtin("de");
  return d;
}

class Desktop : public ::testing::Test {
 protected:
  Desktop() { Start({English()}); }

  void Start(std::vector<engine::DictRef> dicts) {
    b.setWatcher(nullptr);
    eng = engine::New(engine::DefaultSettings(), dicts);
    w = watcher::New(
        *eng, b.platform(), nullptr, [this](std::string_view app) { return app == excluded; },
        [this] { return english; });
    w->Expand = watcher::testing::FakeExpand;
    w->OnFix = [this](const watcher::Fix& f) { fixes.push_back(f); };
    w->now = [this] { return t; };
    b.platform().now = [this] { return t; };
    EXPECT_EQ(b.qmdStartTap(), 0);
    b.setWatcher(w.get());
  }

  // Moves both clocks: the watcher's and the front-application cache's.
  void Wait(std::chrono::milliseconds d) { t += d; }
  std::string Text() { return sim.field().text(); }
  bool AnyPosted() {
    for (const Step& s : sim.steps()) {
      if (s.kind != Step::Sleep) return true;
    }
    return false;
  }

  SimDesktop sim;
  Bridge b{sim};
  std::unique_ptr<engine::Engine> eng;
  std::unique_ptr<watcher::Watcher> w;
  std::vector<watcher::Fix> fixes;
  std::string excluded = "Terminal\ncom.apple.Terminal";
  bool english = true;
  std::chrono::steady_clock::time_point t{std::chrono::hours(1)};
};

TEST_F(Desktop, FixesAMisspelledWord) {
  sim.type("I said teh ");
  EXPECT_EQ(Text(), "I said the ");
  EXPECT_EQ(fixes, (std::vector<watcher::Fix>{{"teh", "the"}}));
  // Inside the tap the fix goes through the proxy, before the Space passes.
  for (const Step& s : sim.steps()) EXPECT_NE(s.kind, Step::AtHID);
  EXPECT_EQ(sim.runUntilIdle(), 0u);
}

// "Strasse" itself the engine turns into the nearer "Strass"; a missing
// letter or a single s makes the engine answer with ß.
TEST_F(Desktop, GermanLayoutTypesWithGermanKeys) {
  english = false;
  Start({German()});
  sim.setLayout(Layout::German);
  sim.type("Die Strase zum Fusball ");
  EXPECT_EQ(Text(), "Die Straße zum Fußball ");
  int sharpS = 0, z = 0;
  for (const auto& a : sim.field().applied()) {
    if (a.unicode == u"ß") sharpS += a.own && a.keyCode == 27;
    if (a.unicode == u"z") z += !a.own && a.keyCode == 16;
  }
  EXPECT_EQ(sharpS, 2);
  EXPECT_EQ(z, 1);
}

TEST_F(Desktop, InstantTriggerSwallowsItsLastKey) {
  eng->SetReplacements({{"omw!", "on my way"}});
  sim.type("omw!");
  EXPECT_EQ(Text(), "on my way");
  for (const auto& a : sim.field().applied()) {
    EXPECT_FALSE(!a.own && a.unicode == u"!") << "the trigger's last key reached the field";
  }
}

TEST_F(Desktop, UndoChordUndoes) {
  sim.type("teh ");
  ASSERT_EQ(Text(), "the ");
  Wait(std::chrono::seconds(1));
  sim.undoChord();
  EXPECT_EQ(Text(), "teh ");
  // The chord's Z key was swallowed: nothing but the undo reached the field.
  for (const auto& a : sim.field().applied()) EXPECT_NE(a.keyCode, 6);
}

TEST_F(Desktop, DoubleShiftTapUndoes) {
  sim.type("teh ");
  Wait(std::chrono::seconds(1));
  sim.doubleTap(Modifier::RightShift);
  EXPECT_EQ(Text(), "teh ");
}

TEST_F(Desktop, ReleasingOneShiftWhileTheOtherIsHeldIsNoTap) {
  sim.type("teh ");
  Wait(std::chrono::seconds(1));
  sim.pressModifier(Modifier::RightShift);
  Wait(std::chrono::seconds(1));
  sim.pressModifier(Modifier::LeftShift);
  Wait(std::chrono::milliseconds(100));
  sim.releaseModifier(Modifier::RightShift);
  sim.releaseModifier(Modifier::LeftShift);
  EXPECT_EQ(Text(), "the ");
}

TEST_F(Desktop, PasswordFieldIsNeverTouched) {
  sim.setSecureInput(true);
  sim.type("teh ");
  sim.runUntilIdle();
  EXPECT_EQ(Text(), "teh ");
  EXPECT_FALSE(AnyPosted());
}

TEST_F(Desktop, ExcludedApplicationIsNeverTouched) {
  auto& term = sim.addApp("Terminal", "com.apple.Terminal");
  sim.activate(term);
  sim.type("teh ");
  EXPECT_EQ(term.field.text(), "teh ");
  EXPECT_FALSE(AnyPosted());

  auto& notes = sim.addApp("Notes", "com.apple.Notes");
  sim.activate(notes);
  Wait(std::chrono::seconds(1));
  sim.type("teh ");
  EXPECT_EQ(notes.field.text(), "the ");
}

TEST_F(Desktop, CursorMarkLeavesTheCaretThere) {
  eng->SetReplacements({{"brk", "({cursor})"}, {"thx", "Thanks {cursor}👍🏽!"}});
  sim.type("say brk ");
  EXPECT_EQ(sim.field().withCaret(), "say (|)");
  sim.field().setText("");
  Wait(std::chrono::seconds(1));
  sim.type("thx ");
  EXPECT_EQ(sim.field().withCaret(), "Thanks |👍🏽!");
}

TEST_F(Desktop, UndoFromTheMenuTaskIsTypedOnTheMainThread) {
  sim.type("teh ");
  Wait(std::chrono::seconds(1));
  std::thread([&] { w->UndoLast(false); }).join();
  EXPECT_EQ(Text(), "the ");  // queued, not yet typed
  sim.runUntilIdle();
  EXPECT_EQ(Text(), "teh ");
}

}  // namespace
}  // namespace bridge
