// Which events reach the watcher as which kind and character, and which
// answers swallow the key.
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "bridge/bridge.h"
#include "desktop/sim/sim.h"
#include "engine/engine.h"

namespace bridge {
namespace {

using desktop::Event;
using desktop::sim::Layout;
using desktop::sim::SimDesktop;
using Call = std::pair<int, int>;

// Records what the tap hands on and answers every call the same way.
class RecordingBridge : public Bridge {
 public:
  using Bridge::Bridge;
  int32_t goKey(int32_t kind, int32_t c) override {
    calls.push_back({kind, c});
    return answer;
  }
  std::vector<Call> calls;
  int32_t answer = 0;
};

struct TapCase {
  const char* name;
  uint32_t type;
  uint64_t flags;
  uint16_t code;
  std::u16string unicode;
  std::vector<Call> calls;
  bool swallowedOnYes;  // swallowed when the watcher answers 1
  Layout layout = Layout::US;
  bool own = false;
  friend void PrintTo(const TapCase& c, std::ostream* os) { *os << c.name; }
};

constexpr uint32_t kDown = 10, kFlags = 12;
constexpr uint64_t kNC = 0x100;  // set on every real event
constexpr int kChar = watcher::KindChar, kSpace = watcher::KindSpace, kReturn = watcher::KindReturn,
              kTab = watcher::KindTab, kBack = watcher::KindBackspace, kOther = watcher::KindOther,
              kClick = watcher::KindClick, kMod = watcher::KindModifier, kUndo = watcher::KindUndo,
              kTeach = watcher::KindUndoAndTeach;

// One character call for each character.
std::vector<Call> Chars(std::u32string_view s) {
  std::vector<Call> out;
  for (char32_t c : s) out.push_back({kChar, static_cast<int>(c)});
  return out;
}

const TapCase kCases[] = {
    // Lone modifiers: a press while none of the other three is held.
    {"left Shift down", kFlags, 0x20002 | kNC, 56, u"", {{kMod, 1}}, false},
    {"left Shift up", kFlags, kNC, 56, u"", {}, false},
    {"right Shift down with Caps Lock on", kFlags, 0x30004 | kNC, 60, u"", {{kMod, 1}}, false},
    {"Control while Shift is held", kFlags, 0x60003 | kNC, 59, u"", {}, false},
    {"left Option", kFlags, 0x80020 | kNC, 58, u"", {{kMod, 2}}, false},
    {"right Control", kFlags, 0x42000 | kNC, 62, u"", {{kMod, 3}}, false},
    {"right Command", kFlags, 0x100010 | kNC, 54, u"", {{kMod, 4}}, false},
    {"left Command", kFlags, 0x100008 | kNC, 55, u"", {{kMod, 4}}, false},
    {"Caps Lock", kFlags, 0x10000 | kNC, 57, u"", {}, false},
    {"Fn", kFlags, 0x800000 | kNC, 63, u"", {}, false},
    // Both keys of a pair: only a key going down is a press.
    {"right Shift released, left held", kFlags, 0x20002 | kNC, 60, u"", {}, false},
    {"left Option released, right held", kFlags, 0x80040 | kNC, 58, u"", {}, false},
    {"right Control released, left held", kFlags, 0x40001 | kNC, 62, u"", {}, false},
    {"left Command released, right held", kFlags, 0x100010 | kNC, 55, u"", {}, false},
    {"left Shift pressed, right held", kFlags, 0x20006 | kNC, 56, u"", {{kMod, 1}}, false},
    {"Shift without device bits", kFlags, 0x20000, 60, u"", {{kMod, 1}}, false},
    // Undo chords by key position, whatever the layout.
    {"Control+Option+Z", kDown, 0xC0021 | kNC, 6, u"\x1A", {{kUndo, 0}}, true},
    {"Control+Option+Shift+Z", kDown, 0xE0023 | kNC, 6, u"\x1A", {{kUndo, 0}}, true},
    {"Control+Option+W with Caps Lock", kDown, 0xD0021 | kNC, 13, u"\x17", {{kTeach, 0}}, true},
    {"Control+Option+Z on German",
     kDown,
     0xC0021 | kNC,
     6,
     u"\x19",
     {{kUndo, 0}},
     true,
     Layout::German},
    {"Control+Option+Command+Z", kDown, 0x1C0029 | kNC, 6, u"z", {{kOther, 0}}, false},
    {"Control+Option+A", kDown, 0xC0021 | kNC, 0, u"\x01", {{kOther, 0}}, false},
    // Shortcuts.
    {"Control+C", kDown, 0x40001 | kNC, 8, u"\x03", {{kOther, 0}}, false},
    {"Command+V", kDown, 0x100008 | kNC, 9, u"v", {{kOther, 0}}, false},
    // Named keys.
    {"Space", kDown, kNC, 49, u" ", {{kSpace, 0}}, true},
    {"Option+Space", kDown, 0x80020 | kNC, 49, u"\u00A0", {{kSpace, 0}}, true},
    {"Return", kDown, kNC, 36, u"\r", {{kReturn, 0}}, false},
    {"Shift+Return", kDown, 0x20002 | kNC, 36, u"\r", {{kReturn, 0}}, false},
    {"keypad Enter", kDown, kNC, 76, u"\x03", {{kReturn, 0}}, false},
    {"Tab", kDown, kNC, 48, u"\t", {{kTab, 0}}, false},
    {"Backspace", kDown, kNC, 51, u"\x7F", {{kBack, 0}}, false},
    {"Escape", kDown, kNC, 53, u"\x1B", {{kOther, 0}}, false},
    {"Left Arrow", kDown, 0x800000 | kNC, 123, u"\uF702", {{kOther, 0}}, false},
    {"F1", kDown, 0x800000 | kNC, 122, u"\uF704", {{kOther, 0}}, false},
    {"forward delete", kDown, 0x800000 | kNC, 117, u"\uF728", {{kOther, 0}}, false},
    // Characters.
    {"a", kDown, kNC, 0, u"a", {{kChar, 'a'}}, true},
    {"Shift+a", kDown, 0x20002 | kNC, 0, u"A", {{kChar, 'A'}}, true},
    {"a key typing two characters", kDown, kNC, 0, u"ab", {{kChar, 'a'}, {kChar, 'b'}}, true},
    {"outside the BMP", kDown, kNC, 0, u"\U0001F600", {{kChar, 0x1F600}}, true},
    // Malformed strings: an unpaired surrogate is U+FFFD and the unit after
    // it is read on its own; the cut at 8 units leaves a pair out whole.
    {"a lone high surrogate", kDown, kNC, 0, {0xD83D}, Chars(U"\uFFFD"), true},
    {"a high surrogate before a letter", kDown, kNC, 0, {0xD83D, 'a'}, Chars(U"\uFFFDa"), true},
    {"a low surrogate first", kDown, kNC, 0, {0xDE00, 'a'}, Chars(U"\uFFFDa"), true},
    {"seven letters then an emoji", kDown, kNC, 0, u"abcdefg\U0001F600", Chars(U"abcdefg"), true},
    {"six letters then an emoji", kDown, kNC, 0, u"abcdef\U0001F600x", Chars(U"abcdef\U0001F600"),
     true},
    {"seven letters then a lone high surrogate",
     kDown,
     kNC,
     0,
     {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0xD83D, 'x'},
     Chars(U"abcdefg\uFFFD"),
     true},
    {"a key typing nothing", kDown, kNC, 0, u"", {}, false},
    {"Caps Lock with the unshifted letter", kDown, 0x10000 | kNC, 0, u"a", {{kChar, 'A'}}, true},
    {"Caps Lock with a German umlaut",
     kDown,
     0x10000 | kNC,
     41,
     u"ö",
     {{kChar, u'Ö'}},
     true,
     Layout::German},
    {"Caps Lock and Option, as given", kDown, 0x90020 | kNC, 0, u"a", {{kChar, 'a'}}, true},
    {"Caps Lock on a digit", kDown, 0x10000 | kNC, 18, u"1", {{kChar, '1'}}, true},
    // Mouse buttons: never swallowed.
    {"left mouse down", 1, kNC, 0, u"", {{kClick, 0}}, false},
    {"right mouse down", 3, kNC, 0, u"", {{kClick, 0}}, false},
    {"other mouse down", 25, kNC, 0, u"", {{kClick, 0}}, false},
    // Own events pass without a call, whatever their type.
    {"own key", kDown, 0, 0, u"a", {}, false, Layout::US, true},
    {"own Space", kDown, 0, 49, u"", {}, false, Layout::US, true},
    {"own modifier", kFlags, 0x20000, 56, u"", {}, false, Layout::US, true},
    {"own click", 1, 0, 0, u"", {}, false, Layout::US, true},
    // Events the tap does not ask for.
    {"key up", 11, kNC, 0, u"a", {}, false},
};

class TapClassification : public ::testing::TestWithParam<TapCase> {};

TEST_P(TapClassification, CallsAndAnswers) {
  const TapCase& c = GetParam();
  SimDesktop sim;
  sim.setLayout(c.layout);
  for (int32_t answer : {0, 1}) {
    RecordingBridge b(sim);
    b.answer = answer;
    Event e;
    e.type = c.type;
    e.flags = c.flags;
    e.keyCode = c.code;
    e.unicode = c.unicode;
    if (c.own) e.sourceUserData = ownEventMarker;
    Event* out = Bridge::tapCallback(&sim, c.type, &e, &b);
    EXPECT_EQ(b.calls, c.calls) << "answer " << answer;
    EXPECT_EQ(out == nullptr, answer == 1 && c.swallowedOnYes) << "answer " << answer;
    if (out) {
      EXPECT_EQ(out, &e);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tap, TapClassification, ::testing::ValuesIn(kCases));

TEST(Tap, KeySwallowedWhenEitherOfTwoCharactersAnswersYes) {
  SimDesktop sim;
  struct Second : RecordingBridge {
    using RecordingBridge::RecordingBridge;
    int32_t goKey(int32_t kind, int32_t c) override {
      RecordingBridge::goKey(kind, c);
      return c == 'b' ? 1 : 0;
    }
  } b(sim);
  Event e;
  e.type = kDown;
  e.unicode = u"ab";
  EXPECT_EQ(Bridge::tapCallback(&sim, kDown, &e, &b), nullptr);
  EXPECT_EQ(b.calls.size(), 2u);
}

TEST(Tap, StartsOnceTrustedAndOnlyOnce) {
  SimDesktop sim;
  sim.setTrusted(false);
  RecordingBridge b(sim);
  EXPECT_EQ(b.qmdStartTap(), 1);
  sim.type("a");
  EXPECT_TRUE(b.calls.empty());
  EXPECT_EQ(sim.field().text(), "a");  // no tap: every key passes

  sim.setTrusted(true);
  EXPECT_EQ(b.qmdStartTap(), 0);
  EXPECT_TRUE(b.startWatching());
  EXPECT_TRUE(sim.tapRunning());
  sim.type("b");
  EXPECT_EQ(b.calls, (std::vector<Call>{{kChar, 'b'}}));
}

TEST(Tap, StartsFromABackgroundTask) {
  SimDesktop sim;
  RecordingBridge b(sim);
  int32_t got = -1;
  std::thread([&] { got = b.qmdStartTap(); }).join();
  EXPECT_EQ(got, 0);
  EXPECT_TRUE(sim.tapRunning());
}

TEST(Tap, EnabledAgainAfterTheSystemDisablesIt) {
  SimDesktop sim;
  RecordingBridge b(sim);
  ASSERT_EQ(b.qmdStartTap(), 0);
  for (bool byTimeout : {true, false}) {
    sim.disableTap(byTimeout);
    EXPECT_TRUE(sim.tapRunning());
  }
  sim.type("x");
  EXPECT_EQ(b.calls, (std::vector<Call>{{kChar, 'x'}}));
}

TEST(Tap, ProxySetOnlyWhileTheCallbackRuns) {
  SimDesktop sim;
  struct Probe : RecordingBridge {
    using RecordingBridge::RecordingBridge;
    int32_t goKey(int32_t kind, int32_t c) override {
      // A retyping asked for inside the callback goes through the proxy.
      replaceNow(0, u"!", 1, 0);
      return 0;
    }
  } b(sim);
  ASSERT_EQ(b.qmdStartTap(), 0);
  sim.type("a");
  auto steps = sim.steps();
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front().kind, desktop::sim::Step::ThroughProxy);
  EXPECT_EQ(sim.field().text(), "!a");

  sim.clearSteps();
  b.replaceNow(0, u"?", 1, 0);  // outside the callback: at the HID level
  EXPECT_EQ(sim.steps().front().kind, desktop::sim::Step::AtHID);
}

// goKey with the real watcher.
class GoKey : public ::testing::Test {
 protected:
  SimDesktop sim;
  Bridge b{sim};
  std::unique_ptr<engine::Engine> eng = engine::New(engine::DefaultSettings(), {});
};

TEST_F(GoKey, AnswersNoUntilTheWatcherIsSet) {
  EXPECT_EQ(b.goKey(kChar, 'a'), 0);
  eng->SetReplacements({{"x;", "y"}});
  auto w = watcher::New(*eng, b.platform(), nullptr, nullptr, nullptr);
  b.setWatcher(w.get());
  EXPECT_EQ(b.goKey(kChar, 'x'), 0);
  EXPECT_EQ(b.goKey(kChar, ';'), 1);  // an instant trigger swallows its last key
  b.setWatcher(nullptr);
  EXPECT_EQ(b.goKey(kChar, 'a'), 0);
}

TEST_F(GoKey, AFaultInTheWatcherLetsTheKeyPass) {
  eng->SetReplacements({{"x;", "y"}});
  bool fail = true;
  auto w = watcher::New(
      *eng, b.platform(),
      [&] {
        if (fail) throw std::runtime_error("broken");
        return true;
      },
      nullptr, nullptr);
  b.setWatcher(w.get());
  EXPECT_EQ(b.goKey(kChar, 'x'), 0);
  EXPECT_EQ(b.goKey(kChar, ';'), 0);
  fail = false;
  EXPECT_EQ(b.goKey(kChar, 'x'), 0);
  EXPECT_EQ(b.goKey(kChar, ';'), 1);
}

}  // namespace
}  // namespace bridge
