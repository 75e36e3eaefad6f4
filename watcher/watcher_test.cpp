// Event handling: words, sentence starts, Backspace, clicks, other keys,
// secure input, excluded applications, switching off and the cursor Space.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "watcher/test_fixture.h"

namespace watcher::testing {
namespace {

class SentenceStarts : public WatcherTest, public ::testing::WithParamInterface<KeysCase> {};

// A capitalised unknown word is searched only at a sentence start; inside a
// sentence it is taken for a name.
TEST_P(SentenceStarts, DecideWhetherACapitalisedWordIsSearched) {
  UseEnglish();
  Type(GetParam().keys);
  EXPECT_EQ(Text(), GetParam().text) << base::Quote(GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Separators, SentenceStarts,
    ::testing::Values(KeysCase{"Wrold ", "World "},  // a new watcher starts a sentence
                      KeysCase{"x Wrold ", "x Wrold "}, KeysCase{"x. Wrold ", "x. World "},
                      KeysCase{"x! Wrold ", "x! World "}, KeysCase{"x, Wrold ", "x, Wrold "},
                      KeysCase{"x\nWrold ", "x\nWorld "},    // Return starts one
                      KeysCase{"x\tWrold ", "x\tWrold "},    // Tab does not
                      KeysCase{"x. (Wrold ", "x. (World "},  // "(" keeps the state
                      KeysCase{"x. \"Wrold ", "x. \"World "},
                      KeysCase{"x. - Wrold ", "x. - Wrold "},  // "-" ends it
                      KeysCase{"x ... Wrold ", "x ... World "}));

TEST_F(WatcherTest, BackspaceEditsTheWordAndTheTail) {
  UseEnglish();
  Type("teh ab\b");
  EXPECT_EQ(Text(), "the a");
  EXPECT_TRUE(Press(KindUndo));  // the tail lost its "b" and the fix was kept
  EXPECT_EQ(Text(), "teh a");
}

TEST_F(WatcherTest, BackspaceRightAfterAFixEndsIt) {
  UseEnglish();
  Type("teh \b");
  EXPECT_EQ(Text(), "the");
  EXPECT_FALSE(Press(KindUndo));
  EXPECT_EQ(Text(), "the");
}

TEST_F(WatcherTest, BackspaceTakesAWholeGraphemeFromTheTail) {
  UseEnglish();
  Type("teh 👍🏽\b");  // two keys, one Backspace
  EXPECT_EQ(Text(), "the ");
  EXPECT_TRUE(Press(KindUndo));
  EXPECT_EQ(Text(), "teh ");
}

TEST_F(WatcherTest, DeletingPastTheWordStartLeavesTheNextWordAlone) {
  UseEnglish();
  Type("x teh\b\b\b\b");
  EXPECT_EQ(Text(), "x");
  Type("teh teh ");  // the first word's beginning is unknown
  EXPECT_EQ(Text(), "xteh the ");
}

TEST_F(WatcherTest, ClicksAndOtherKeysForgetTheWord) {
  UseEnglish();
  Type("te");
  Press(KindClick);
  Type("h te");
  Press(KindOther);
  Type("h ");
  EXPECT_EQ(Text(), "teh teh ");
  EXPECT_TRUE(fixes.empty());
}

TEST_F(WatcherTest, NothingIsFixedInPasswordFieldsExcludedAppsOrWhenOff) {
  UseEnglish();
  field.SetSecure(true);
  Type("teh ");
  field.SetSecure(false);
  field.SetApp(excludedApp);
  Type("teh ");
  field.SetApp("TextEdit\ncom.apple.TextEdit");
  enabled = false;
  Type("teh ");
  EXPECT_EQ(Text(), "teh teh teh ");
  EXPECT_TRUE(fixes.empty());
  enabled = true;
  Type("teh ");
  EXPECT_EQ(Text(), "teh teh teh the ");
}

TEST_F(WatcherTest, ExcludedAppForgetsTheWordBegunBefore) {
  UseEnglish();
  Type("te");
  field.SetApp(excludedApp);
  Type("x");
  field.SetApp("TextEdit\ncom.apple.TextEdit");
  Type("h ");
  EXPECT_TRUE(fixes.empty());
}

TEST_F(WatcherTest, ReadyCursorFixSwallowsTheSpaceThatFollows) {
  Replacements({{"pp", "({cursor})"}});
  Type("pp");
  EXPECT_EQ(field.WithCaret(), "(|)");
  EXPECT_TRUE(Press(KindSpace));
  EXPECT_EQ(field.WithCaret(), "(|)");
  EXPECT_FALSE(Press(KindUndo));  // a fix with the cursor mark is never undoable
  Type("ppx ");                   // a letter in between: the Space is typed
  EXPECT_EQ(field.WithCaret(), "((x |))");
}

// Whatever comes between the fix and a Space cancels the swallow, even an
// event that leaves early; otherwise a Space typed much later, elsewhere,
// would vanish.
class CursorSpaceCancelled : public WatcherTest, public ::testing::WithParamInterface<int> {};

TEST_P(CursorSpaceCancelled, ByAnyEventInBetween) {
  Replacements({{"pp", "({cursor})"}});
  Type("pp");
  switch (GetParam()) {
    case 0:
      Press(KindClick);
      break;
    case 1:
      Press(KindModifier, ModOption);
      break;
    case 2:
      Press(KindUndo);
      break;
    case 3:
      field.SetApp(excludedApp);
      Press(KindChar, U'x');
      field.SetApp("TextEdit\ncom.apple.TextEdit");
      break;
    case 4:
      enabled = false;
      Press(KindChar, U'x');
      enabled = true;
      break;
  }
  EXPECT_FALSE(Press(KindSpace));
  EXPECT_THAT(field.WithCaret(), ::testing::EndsWith(" |)"));
}

std::string BetweenName(const ::testing::TestParamInfo<int>& info) {
  static const char* const names[] = {"Click", "ModifierTap", "UndoShortcut", "ExcludedApp",
                                      "FixingOff"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Events, CursorSpaceCancelled, ::testing::Range(0, 5), BetweenName);

// Key events on the main thread and undo from the menu's task at once.
TEST_F(WatcherTest, HandleAndUndoFromSeveralThreads) {
  UseEnglish();
  Replacements({{"brb", "be right back"}, {"omw", "on my way"}, {"omw2", "x"}, {"2  ", "two"}});
  std::atomic<bool> stop = false;
  std::thread menu([&] {
    while (!stop) {
      w->UndoLast(false);
    }
  });
  std::thread taps([&] {
    while (!stop) {
      w->Handle(KindModifier, ModShift);
      w->Handle(KindClick, 0);
    }
  });
  for (int i = 0; i < 300; ++i) Type("teh omw brb 2  i x. ");
  stop = true;
  menu.join();
  taps.join();
  field.CaretToEnd();
  Press(KindClick);
  Type("teh ");
  EXPECT_THAT(Text(), ::testing::EndsWith("the "));
}

}  // namespace
}  // namespace watcher::testing
