// Undo of the last fix: by shortcut, by a double tap of the undo modifier and
// from the menu, with and without teaching, and when it is too late.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "watcher/test_fixture.h"

namespace watcher::testing {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;

// Each case names its replacement list, the keys typed, the field after the fix and the field
// after undo. The name serves as both the printed case and the test name.
struct UndoCase {
  const char* name;
  std::vector<engine::Replacement> list;
  const char* keys;
  const char* fixed;   // the field after the keys
  const char* undone;  // the field after undo
  friend void PrintTo(const UndoCase& c, std::ostream* os) { *os << c.name; }
};

class UndoEachKind : public WatcherTest, public ::testing::WithParamInterface<UndoCase> {};

// The tiny English dictionary lets the engine correct "teh". The ASSERT stops the undo check from
// running on a fix that never happened.
TEST_P(UndoEachKind, TypesBackWhatWasTypedAndWhatFollowed) {
  UseEnglish();
  Replacements(GetParam().list);
  Type(GetParam().keys);
  ASSERT_EQ(Text(), GetParam().fixed);
  // Press returns what Handle returns for KindUndo, which is undo(false).undone.
  EXPECT_TRUE(Press(KindUndo));  // swallowed: something was undone
  EXPECT_EQ(Text(), GetParam().undone);
}

INSTANTIATE_TEST_SUITE_P(
    Fixes, UndoEachKind,
    ::testing::Values(
        UndoCase{"Correction", {}, "teh wo", "the wo", "teh wo"},
        UndoCase{
            "SwallowedSeparator", {{"eg", "e.g."}, {"eg2", "x"}}, "eg. ok", "e.g. ok", "eg. ok"},
        UndoCase{"Phrase",
                 {{"by the way", "BTW"}, {"by the ways", "x"}},
                 "by the way ",
                 "BTW ",
                 "by the way "},
        UndoCase{"InstantBySymbol", {{"thx.", "thanks."}}, "thx. ok", "thanks. ok", "thx. ok"},
        // The completing space is not typed back.
        UndoCase{"InstantBySpace", {{"2  ", "two"}}, "2  x", "twox", "2 x"},
        UndoCase{"Ready", {{"brb", "be right back"}}, "brb ok", "be right back ok", "brb ok"},
        UndoCase{"ReadyWithItsSeparator",
                 {{"brb", "be right back,"}},
                 "brb, ok",
                 "be right back, ok",
                 "brb, ok"},
        // One Backspace each, however many code points they hold.
        UndoCase{
            "SkinTone", {{"yes", "👍🏽"}, {"yes2", "x"}}, "a yes ", "a 👍🏽 ", "a yes "},
        UndoCase{"Flag", {{"fr", "🇫🇷"}, {"fr2", "x"}}, "a fr ", "a 🇫🇷 ", "a fr "}),
    [](const auto& info) { return std::string(info.param.name); });

// Undo presses Backspace once per grapheme of what is on screen: "the", its space and the tail
// "wo" make 6. It then types back the original, its boundary and the tail.
TEST_F(WatcherTest, UndoDeletesTheFixAndTheTail) {
  UseEnglish();
  Type("teh wo");
  Press(KindUndo);
  EXPECT_EQ(LastCall(), (FakeField::Call{6, "teh wo"}));
}

// After undo, the typing buffer holds the trailing word characters of the tail. So "om" plus "w "
// completes "omw" and the replacement still fires.
TEST_F(WatcherTest, TypingGoesOnWithTheWordOnScreen) {
  UseEnglish();
  Replacements({{"omw", "on my way"}, {"omw2", "x"}});
  Type("teh om");
  EXPECT_TRUE(Press(KindUndo));
  Type("w ");
  EXPECT_EQ(Text(), "teh on my way ");
}

// The first undo clears the remembered fix. The second finds none and returns false, so the
// shortcut reaches the application.
TEST_F(WatcherTest, SecondUndoFindsNothing) {
  UseEnglish();
  Type("teh ");
  EXPECT_TRUE(Press(KindUndo));
  EXPECT_FALSE(Press(KindUndo));  // the shortcut reaches the application
  EXPECT_FALSE(w->UndoLast(false).undone);
  EXPECT_EQ(Text(), "teh ");
}

// In the events, a code below 0x20 is pressed as a modifier and anything else as a character key.
// An undoMod of -1 leaves UndoMod unset, so Handle falls back to ModShift.
struct TapCase {
  const char* name;
  int undoMod;                                   // -1: not set
  std::vector<std::pair<char32_t, int>> events;  // modifier code or a letter, ms after the previous
  bool undone;
  friend void PrintTo(const TapCase& c, std::ostream* os) { *os << c.name; }
};

class DoubleTap : public WatcherTest, public ::testing::WithParamInterface<TapCase> {};

// Modifier events are never swallowed, even when they undo. Any other event, or a different
// modifier, clears the first tap.
TEST_P(DoubleTap, UndoesOnlyTwoConsecutiveTapsOfTheChosenModifier) {
  UseEnglish();
  if (GetParam().undoMod >= 0) {
    int m = GetParam().undoMod;
    w->UndoMod = [m] { return m; };
  }
  Type("teh ");
  for (auto [c, ms] : GetParam().events) {
    clock.Advance(milliseconds(ms));
    EXPECT_FALSE(c < 0x20 ? Press(KindModifier, c) : Press(KindChar, c));
  }
  // The undone field may carry a letter typed after the taps, so only its start is compared.
  EXPECT_EQ(Text().starts_with("teh "), GetParam().undone) << Text();
}

// Taps 400 ms apart still pair and 401 ms apart do not, because the gap is compared with "<=". The
// late tap becomes the new first tap. UndoMod returning 0 disables double taps entirely.
INSTANTIATE_TEST_SUITE_P(
    Taps, DoubleTap,
    ::testing::Values(
        TapCase{"Within400ms", -1, {{ModShift, 0}, {ModShift, 400}}, true},
        TapCase{"After401ms", -1, {{ModShift, 0}, {ModShift, 401}}, false},
        TapCase{"LateTapStartsAPair", -1, {{ModShift, 0}, {ModShift, 401}, {ModShift, 100}}, true},
        TapCase{"LetterBetween", -1, {{ModShift, 0}, {U'a', 10}, {ModShift, 10}}, false},
        TapCase{"OtherModifierBetween",
                ModShift,
                {{ModShift, 0}, {ModOption, 10}, {ModShift, 10}},
                false},
        TapCase{"NoneChosen", 0, {{ModShift, 0}, {ModShift, 10}}, false},
        TapCase{"CommandChosen", ModCommand, {{ModShift, 0}, {ModShift, 10}}, false},
        TapCase{"CommandTwice", ModCommand, {{ModCommand, 0}, {ModCommand, 10}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Undo events are handled before the enabled() check, so switching fixing off does not block them.
TEST_F(WatcherTest, ShortcutsStillUndoWhenFixingIsOff) {
  UseEnglish();
  Type("teh ");
  enabled = false;
  EXPECT_TRUE(Press(KindUndo));
  EXPECT_EQ(Text(), "teh ");
}

// Freshness also uses "<=", so exactly 60 s still undoes. A stale undo discards the fix, so moving
// the clock back cannot revive it. The second "teh " therefore stays corrected.
TEST_F(WatcherTest, FreshForExactlySixtySeconds) {
  UseEnglish();
  Type("teh ");
  clock.Advance(std::chrono::seconds(60));
  EXPECT_TRUE(Press(KindUndo));
  Type("teh ");
  clock.Advance(std::chrono::seconds(60) + milliseconds(1));
  EXPECT_FALSE(Press(KindUndo));
  clock.t -= std::chrono::seconds(30);  // once stale, it stays forgotten
  EXPECT_FALSE(w->UndoLast(false).undone);
  EXPECT_EQ(Text(), "teh the ");
}

// A click raises the fix's click count. Undo needs a count of zero, and failing that it discards
// the fix.
TEST_F(WatcherTest, ClickMakesTheFixUnfitForShortcuts) {
  UseEnglish();
  Type("teh ");
  Press(KindClick);
  EXPECT_FALSE(Press(KindUndo));
  EXPECT_FALSE(w->UndoLast(false).undone);  // forgotten at the first try
  EXPECT_EQ(Text(), "the ");
}

// Any event other than an undo, once a click has been counted, drops the fix.
TEST_F(WatcherTest, ClickThenTypingForgetsTheFix) {
  UseEnglish();
  Type("teh ");
  Press(KindClick);
  Type("x");
  EXPECT_FALSE(w->UndoLast(false).undone);
}

// UndoLast clears up to two clicks before checking freshness; a third click leaves the fix stale.
TEST_F(WatcherTest, MenuForgivesTheTwoClicksThatReachIt) {
  UseEnglish();
  Type("teh ");
  Press(KindClick);
  Press(KindClick);
  Undone u = w->UndoLast(false);
  EXPECT_TRUE(u.undone);
  EXPECT_EQ(u.orig, "teh");
  EXPECT_FALSE(u.taught);
  EXPECT_EQ(Text(), "teh ");

  Type("teh ");
  for (int i = 0; i < 3; ++i) Press(KindClick);
  EXPECT_FALSE(w->UndoLast(false).undone);
  EXPECT_EQ(Text(), "teh the ");
}

// A different front app or secure input fails the freshness check and discards the fix, so
// restoring the app or field does not bring it back. With secure input on, Handle resets before
// undo is even reached.
TEST_F(WatcherTest, AnotherAppOrAPasswordFieldMakesTheFixStale) {
  UseEnglish();
  Type("teh ");
  field.SetApp("Notes\ncom.apple.Notes");
  EXPECT_FALSE(w->UndoLast(false).undone);
  field.SetApp("TextEdit\ncom.apple.TextEdit");
  EXPECT_FALSE(w->UndoLast(false).undone);

  Type("teh ");
  field.SetSecure(true);
  EXPECT_FALSE(w->UndoLast(false).undone);
  EXPECT_FALSE(Press(KindUndo));
  field.SetSecure(false);
  EXPECT_FALSE(w->UndoLast(false).undone);
  EXPECT_EQ(Text(), "the the ");
}

// In an excluded app, Handle resets its state, forgetting the fix, before it looks at the undo
// event.
TEST_F(WatcherTest, ShortcutDoesNothingInAnExcludedApp) {
  UseEnglish();
  Type("teh ");
  field.SetApp(excludedApp);
  EXPECT_FALSE(Press(KindUndo));
  field.SetApp("TextEdit\ncom.apple.TextEdit");
  EXPECT_FALSE(Press(KindUndo));
  EXPECT_EQ(Text(), "the ");
}

// The engine whitelists the original "Teh", and OnTaught receives it lowercased. The next "teh "
// is then left alone.
TEST_F(WatcherTest, TeachingStopsTheCorrection) {
  UseEnglish();
  Type("Teh ");
  EXPECT_TRUE(Press(KindUndoAndTeach));
  EXPECT_EQ(Text(), "Teh ");
  EXPECT_THAT(taught, ElementsAre("teh"));
  EXPECT_THAT(eng->Whitelist(), ElementsAre("teh"));
  Type("teh ");
  EXPECT_EQ(Text(), "Teh teh ");
}

// UndoLast passes on the result of the engine's AddWhitelist as taught.
TEST_F(WatcherTest, MenuTeachingTellsWhetherAWordWasTaught) {
  UseEnglish();
  Type("teh ");
  Undone u = w->UndoLast(true);
  EXPECT_TRUE(u.undone);
  EXPECT_TRUE(u.taught);
  EXPECT_THAT(taught, ElementsAre("teh"));
}

// The whitelist stops only the engine's corrections: teaching any other fix
// undoes it and says that nothing was taught.
TEST_F(WatcherTest, TeachingOtherFixesOnlyUndoes) {
  // Each fix is undone straight after it is typed. None of them is an engine correction, so none
  // is taught.
  UseEnglish();
  Replacements({{"omw", "on my way"}, {"omw2", "x"}, {"by the way", "BTW"}, {"by the ways", "x"}});
  for (const char* keys : {"omw ", "by the way ", "i "}) {
    Type(keys);
    Undone u = w->UndoLast(true);
    EXPECT_TRUE(u.undone) << keys;
    EXPECT_FALSE(u.taught) << keys;
  }
  EXPECT_EQ(Text(), "omw by the way i ");
  EXPECT_TRUE(taught.empty());
  EXPECT_TRUE(eng->Whitelist().empty());
  // The whitelist stayed empty, so the replacement still fires.
  Type("omw ");
  EXPECT_EQ(Text(), "omw by the way i on my way ");
}

}  // namespace
}  // namespace watcher::testing
