// Word ends: corrections, single-word replacements, phrases, instant and
// ready triggers, told as keys typed and the text the field then holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "watcher/test_fixture.h"

namespace watcher::testing {
namespace {

using ::testing::ElementsAre;

class Corrections : public WatcherTest, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(Corrections, EachWordEnd) {
  UseEnglish();
  Type(GetParam().keys);
  EXPECT_EQ(Text(), GetParam().text) << base::Quote(GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(WordEnds, Corrections,
                         ::testing::Values(KeysCase{"teh ", "the "},      //
                                           KeysCase{"Teh ", "The "},      //
                                           KeysCase{"teh,", "the,"},      //
                                           KeysCase{"teh?", "the?"},      //
                                           KeysCase{"teh)", "the)"},      //
                                           KeysCase{"teh\n", "teh\n"},    // Return forgets
                                           KeysCase{"teh\t", "teh\t"},    // Tab forgets
                                           KeysCase{"teh@", "teh@"},      // ended by a joiner
                                           KeysCase{"a/teh ", "a/teh "},  // after a joiner
                                           KeysCase{"a_teh ", "a_teh "},
                                           KeysCase{"a.teh ", "a.teh "},    // after "."
                                           KeysCase{"a:teh ", "a:teh "},    // after ":"
                                           KeysCase{"a: teh ", "a: the "},  // a space between
                                           KeysCase{"tehh\b ", "the "},     // Backspace in a word
                                           KeysCase{"tteh ", "tteh "}));

TEST_F(WatcherTest, CorrectionDeletesTheWordAndReportsTheFix) {
  UseEnglish();
  Type("teh ");
  EXPECT_EQ(LastCall(), (FakeField::Call{3, "the"}));
  EXPECT_THAT(fixes, ElementsAre(Fix{"teh", "the"}));
}

TEST_F(WatcherTest, LoneIBecomesCapitalOnlyWithEnglish) {
  Type("i think i ");
  EXPECT_EQ(Text(), "I think I ");
  EXPECT_THAT(fixes, ElementsAre(Fix{"i", "I"}, Fix{"i", "I"}));

  english = false;
  Rebuild();
  field.Type("\n");
  Type("i ");
  EXPECT_EQ(Text(), "I think I \ni ");
}

class WordReplacements : public WatcherTest, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(WordReplacements, CaseJoinersAndPlaces) {
  // "omw2" keeps "omw" from being a ready trigger, so it waits for the word end.
  Replacements({{"omw", "on my way"}, {"omw2", "x"}, {"eg", "e.g."}, {"eg2", "x"}});
  Type(GetParam().keys);
  EXPECT_EQ(Text(), GetParam().text) << base::Quote(GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    WordEnds, WordReplacements,
    ::testing::Values(KeysCase{"omw ", "on my way "}, KeysCase{"Omw ", "On my way "},
                      KeysCase{"OMW ", "On my way "},      // only the first capital carries
                      KeysCase{"omw,", "on my way,"},      //
                      KeysCase{"x:omw ", "x:on my way "},  // replaced after ":"
                      KeysCase{"x.omw ", "x.omw "},        // not after "."
                      KeysCase{"omw@", "omw@"}, KeysCase{"#omw ", "#omw "},
                      KeysCase{"omw\n", "omw\n"},        //
                      KeysCase{"eg.", "e.g."},           // the result's own "." is not doubled
                      KeysCase{"eg ", "e.g. "},          //
                      KeysCase{"eg, eg", "e.g., eg"}));  // no word end yet

TEST_F(WatcherTest, WordReplacementReportsTheTypedWord) {
  Replacements({{"omw", "on my way"}, {"omw2", "x"}});
  Type("Omw ");
  EXPECT_EQ(LastCall(), (FakeField::Call{3, "On my way"}));
  EXPECT_THAT(fixes, ElementsAre(Fix{"Omw", "On my way"}));
}

TEST_F(WatcherTest, UpperCaseResultStaysAfterLowerCaseKey) {
  Replacements({{"nasa", "NASA"}, {"nasa2", "x"}});
  Type("nasa ");
  EXPECT_EQ(Text(), "NASA ");
}

TEST_F(WatcherTest, ReadyTriggerFiresOnItsLastKey) {
  Replacements({{"brb", "be right back"}});
  Type("brb");  // a new watcher stands after a space, so the very first word may fire
  EXPECT_EQ(Text(), "be right back");
  EXPECT_EQ(LastCall(), (FakeField::Call{2, "be right back"}));  // the last "b" never arrived
  EXPECT_THAT(fixes, ElementsAre(Fix{"brb", "be right back"}));
  Type(" ok brb");
  EXPECT_EQ(Text(), "be right back ok be right back");
}

TEST_F(WatcherTest, ReadyTriggerWaitsAfterJoinersFullStopAndColon) {
  Replacements({{"brb", "be right back"}});
  Type("x:brb");
  EXPECT_EQ(Text(), "x:brb");
  Type(" ");
  EXPECT_EQ(Text(), "x:be right back ");  // still a word replacement at the end
  Type("a@brb a.brb ");
  EXPECT_EQ(Text(), "x:be right back a@brb a.brb ");
}

TEST_F(WatcherTest, ReadyTriggerSwallowsTheSeparatorItEndsWith) {
  Replacements({{"brb", "be right back,"}});
  Type("brb,");
  EXPECT_EQ(Text(), "be right back,");
  Type(" brb.");
  EXPECT_EQ(Text(), "be right back, be right back,.");
}

// Only the first key after the fix merges into it; the same separator typed
// again is the user's own and must reach the field.
TEST_F(WatcherTest, ReadyTriggerTakesItsSeparatorOnlyOnce) {
  Replacements({{"brb", "be right back."}});
  Type("brb...");  // the first "." is the result's own
  EXPECT_EQ(Text(), "be right back...");
  EXPECT_TRUE(Press(KindUndo));
  EXPECT_EQ(Text(), "brb...");
}

TEST_F(WatcherTest, ReadyPhraseCountsTheWordsBeforeIt) {
  Replacements({{"thank u", "thank you"}});
  Type("ok thank u");
  EXPECT_EQ(Text(), "ok thank you");
  EXPECT_EQ(LastCall(), (FakeField::Call{6, "thank you"}));
  EXPECT_THAT(fixes, ElementsAre(Fix{"thank u", "thank you"}));
}

TEST_F(WatcherTest, PhraseSpansRememberedWords) {
  Replacements({{"by the way", "BTW!"}, {"by the ways", "x"}});
  Type("so by the way ");
  EXPECT_EQ(Text(), "so BTW! ");
  EXPECT_EQ(LastCall(), (FakeField::Call{10, "BTW!"}));
  EXPECT_THAT(fixes, ElementsAre(Fix{"by the way", "BTW!"}));
  // Only whole words start a trigger, and the word alone is no phrase.
  Replacements({{"he way", "X"}});
  Type("the way ");
  EXPECT_EQ(Text(), "so BTW! the way ");
}

TEST_F(WatcherTest, PhraseLooksUpTypedWordsAndDeletesShownOnes) {
  UseEnglish();
  Replacements({{"teh end", "THE END"}, {"teh ends", "x"}});
  Type("teh end ");  // "teh" is first corrected on screen to "the"
  EXPECT_EQ(Text(), "THE END ");
  EXPECT_EQ(LastCall(), (FakeField::Call{7, "THE END"}));
  EXPECT_THAT(fixes, ElementsAre(Fix{"teh", "the"}, Fix{"the end", "THE END"}));
}

TEST_F(WatcherTest, PhraseLookBackStopsAtTwentyFourPieces) {
  // Thirteen words need the word and 24 pieces before it; fourteen need more.
  Replacements({{"a b c d e f g h i j k l m", "13"},
                {"a b c d e f g h i j k l m x", "x"},
                {"n a b c d e f g h i j k l m", "14"},
                {"n a b c d e f g h i j k l m y", "y"}});
  english = false;
  Rebuild();
  Type("n a b c d e f g h i j k l m ");
  EXPECT_EQ(Text(), "n 13 ");
}

TEST_F(WatcherTest, InstantTriggerHoldsTheWordBackThenFires) {
  UseEnglish();
  Replacements({{"2  ", "two"}, {"teh  ", "TEH"}});
  Type("2 ");
  EXPECT_EQ(Text(), "2 ");
  Type(" ");
  EXPECT_EQ(Text(), "two");
  EXPECT_EQ(LastCall(), (FakeField::Call{2, "two"}));
  EXPECT_THAT(fixes, ElementsAre(Fix{"2˽˽", "two"}));

  // A word that may still grow into an instant trigger is not corrected.
  Type(" teh ");
  EXPECT_EQ(Text(), "two teh ");
  Type("x");
  EXPECT_EQ(Text(), "two teh x");
}

TEST_F(WatcherTest, InstantTriggersFireEvenNextToJoiners) {
  Replacements({{"***", "★"}, {"thx.", "thanks."}});
  Type("a ***");
  EXPECT_EQ(Text(), "a ★");
  Type(" x/thx.");
  EXPECT_EQ(Text(), "a ★ x/thanks.");
  EXPECT_THAT(fixes, ElementsAre(Fix{"***", "★"}, Fix{"thx.", "thanks."}));
}

TEST_F(WatcherTest, EmptyExpansionTypesNothing) {
  UseEnglish();
  Replacements({{"zz", "{nothing}"}, {"zz2", "x"}, {"2  ", "{nothing}"}});
  Type("teh zz ");
  EXPECT_EQ(Text(), "the zz ");
  // The instant trigger falls through to the word end as if nothing matched.
  Type("2  ");
  EXPECT_EQ(Text(), "the zz 2  ");
  EXPECT_THAT(fixes, ElementsAre(Fix{"teh", "the"}));
}

TEST_F(WatcherTest, ResultEqualToTheWordKeepsTheEarlierFix) {
  UseEnglish();
  Replacements({{"ok", "ok"}, {"ok2", "x"}});
  Type("teh ok ");
  EXPECT_EQ(Text(), "the ok ");
  EXPECT_TRUE(Press(KindUndo));
  EXPECT_EQ(Text(), "teh ok ");
}

TEST_F(WatcherTest, CursorMarkLeavesTheCaretAndSwallowsTheSeparator) {
  Replacements({{"sig", "Best,{cursor} regards"}, {"sig2", "x"}});
  Type("sig ");
  EXPECT_EQ(field.WithCaret(), "Best,| regards");
  EXPECT_THAT(fixes, ElementsAre(Fix{"sig", "Best, regards"}));
  EXPECT_FALSE(Press(KindUndo));  // such a fix is never undoable
  Type(" Ann");
  EXPECT_EQ(field.WithCaret(), "Best, Ann| regards");
}

TEST_F(WatcherTest, PhraseDeletesWholeGraphemes) {
  // The thumb and its skin tone arrive as two keys but leave with one Backspace.
  Replacements({{"👍🏽 ok", "fine"}, {"👍🏽 oks", "x"}});
  Type("a 👍🏽 ok ");
  EXPECT_EQ(Text(), "a fine ");
  EXPECT_EQ(LastCall(), (FakeField::Call{4, "fine"}));
}

}  // namespace
}  // namespace watcher::testing
