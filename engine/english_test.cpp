/*
 * Each test builds an engine with test dicts and reads its private tables through EngineTestAccess
 * to check what buildEnglishOverlay and addSpellingPairs put in builtin, convert, extra and
 * dropped. The Variants and Frequencies tests rely on the real built-in pair file, whose
 * color/colour, organize/organise, metre and paise entries they probe. PairLines instead clears
 * the tables and feeds its own pair text straight to addSpellingPairs under the default settings.
 */
#include <gtest/gtest.h>

#include <set>

#include "engine/engine.h"
#include "engine/test_access.h"

namespace engine {
namespace {

using testing::MakeDict;

// Counts out of ten million: 1 is 0.1 per million.
DictRef English() {
  // With a total of ten million, color at 800 is 80 per million, colour 50, meter 30 and organize
  // 20.
  return MakeDict("en", {{"color", 800}, {"colour", 500}, {"meter", 300}, {"organize", 200}}, {},
                  10000000);
}

Settings Variant(std::string code, bool convert = true) {
  Settings s = DefaultSettings();
  s.EnglishVariant = std::move(code);
  s.ConvertSpelling = convert;
  return s;
}

TEST(EnglishOverlay, EmptyWithoutEnglish) {
  for (const char* v : {"en-GB", "en-us", "en-ca"}) {
    // The code must be exactly "en", so a dict named "english" builds no overlay, whatever the
    // variant.
    auto e = New(Variant(v), {MakeDict("fr", {{"couleur", 5}}), MakeDict("english", {{"a", 1}})});
    EngineTestAccess a(*e);
    EXPECT_TRUE(a.builtin().empty() && a.convert().empty() && a.extra().empty() &&
                a.dropped().empty())
        << v;
  }
  // Unticking English empties the tables again.
  auto e = New(DefaultSettings(), {English()});
  EngineTestAccess a(*e);
  EXPECT_FALSE(a.builtin().empty());
  // Configure clears all four tables before it looks for an English dict, so the French-only
  // reconfigure leaves them empty.
  e->Configure(DefaultSettings(), {MakeDict("fr", {{"couleur", 5}})});
  EXPECT_TRUE(a.builtin().empty() && a.convert().empty() && a.extra().empty() &&
              a.dropped().empty());
}

TEST(EnglishOverlay, Variants) {
  struct Case {
    const char* variant;
    bool convert;
    const char* colorTo;  // what convert maps "color" to, "" for nothing
    const char* colourTo;
    bool colorDropped, colourExtra, organizeConverted, paiseExtra;
  } cases[] = {
      {"en-GB", true, "colour", "", true, true, true, true},
      {"en-GB", false, "", "", false, true, false, true},
      {"en-AU", true, "colour", "", true, true, true, true},
      {"en-us", true, "", "color", false, false, false, false},
      {"EN-US", true, "", "color", false, false, false, false},
      {"en-US", false, "", "", false, true, false, false},
      {"en-ca", true, "colour", "", true, true, false, true},
      {"en-CA", false, "", "", false, true, false, true},
  };
  // For en-ca, organize is skipped because turning its z to s gives organise, yet color still
  // converts. The EN-US case shows the code is lower-cased first. Plus lines such as paise are
  // never added for American.
  for (const auto& c : cases) {
    auto e = New(Variant(c.variant, c.convert), {English()});
    EngineTestAccess a(*e);
    std::string label = std::string(c.variant) + (c.convert ? " on" : " off");
    auto to = [&](const char* w) {
      auto it = a.convert().find(w);
      return it == a.convert().end() ? std::string() : it->second;
    };
    EXPECT_EQ(to("color"), c.colorTo) << label;
    EXPECT_EQ(to("colour"), c.colourTo) << label;
    EXPECT_EQ(a.dropped().count("color") > 0, c.colorDropped) << label;
    EXPECT_EQ(a.extra().count("colour") > 0, c.colourExtra) << label;
    EXPECT_EQ(to("organize") == "organise", c.organizeConverted) << label;
    EXPECT_EQ(a.dropped().count("organize") > 0, c.organizeConverted) << label;
    EXPECT_EQ(a.extra().count("paise") > 0, c.paiseExtra) << label;
    // Neither metre nor meter appears in convert for any case, so the metre entry converts
    // nowhere.
    EXPECT_EQ(to("metre"), "") << label;  // a plus line never converts
    EXPECT_EQ(to("meter"), "") << label;
  }
}

TEST(EnglishOverlay, Frequencies) {
  auto e = New(DefaultSettings(), {English()});
  EngineTestAccess a(*e);
  EXPECT_DOUBLE_EQ(a.extra().at("colour"), 80);  // the larger of the two forms
  EXPECT_DOUBLE_EQ(a.extra().at("metre"), 30);   // lent by the American twin
  EXPECT_DOUBLE_EQ(a.extra().at("paise"), 0.1);  // known to neither: one occurrence
  // color is dropped under en-GB with conversion on, so it scores 0 even though the dict counts
  // it.
  EXPECT_EQ(a.scoreIn("color", false), 0);
  EXPECT_DOUBLE_EQ(a.scoreIn("colour", false), 80);

  // The English dictionary is the last one with the code "en".
  auto two = New(DefaultSettings(),
                 {MakeDict("en", {{"colour", 7}}), English(), MakeDict("en", {{"colour", 9}})});
  // Only the last "en" dict sets the frequency; the first, with 7, is passed over.
  EXPECT_DOUBLE_EQ(EngineTestAccess(*two).extra().at("colour"), 9);
}

TEST(EnglishOverlay, PairLines) {
  auto en = English();
  auto e = New(DefaultSettings(), {en});
  EngineTestAccess a(*e);
  a.convert().clear();
  a.extra().clear();
  a.dropped().clear();
  // Under en-GB with conversion on, the text traces as follows. Comment and blank lines are
  // skipped, and so is " #later", since the trim comes before the '#' check. "same=SAME" matches
  // once lower-cased, "blank=" and "+ =twin" have no British side, and "noequals" has neither '='
  // nor '+'; all three kinds are skipped. The CR of "center=centre" is removed by the line reader.
  a.addSpellingPairs(
      "# color=colour\n"
      "\n"
      "   \n"
      " Gray = GREY \n"
      "center=centre\r\n"
      "same=SAME\n"
      "blank=\n"
      "noequals\n"
      "+solo\n"
      "+ =twin\n"
      " #later=comment\n",
      *en);
  EXPECT_EQ(a.convert(),
            (std::unordered_map<std::string, std::string>{{"gray", "grey"}, {"center", "centre"}}));
  std::set<std::string> extra, dropped(a.dropped().begin(), a.dropped().end());
  for (const auto& [w, f] : a.extra()) extra.insert(w);
  EXPECT_EQ(extra, (std::set<std::string>{"grey", "centre", "solo"}));
  EXPECT_EQ(dropped, (std::set<std::string>{"gray", "center"}));
}

TEST(EnglishOverlay, BuiltinFixes) {
  auto e = New(DefaultSettings(), {English()});
  EngineTestAccess a(*e);
  EXPECT_EQ(a.builtin().at("teh"), "the");
  EXPECT_EQ(a.builtin().at("im"), "I'm");
  EXPECT_EQ(a.builtin().at("alot"), "a lot");
  // The '#' line of the fixes file is a comment and gives no trigger.
  EXPECT_EQ(a.builtin().count("#"), 0u);
}

TEST(ParseReplacements, LaterEntryWins) {
  // The keys are lower-cased while the results keep their case, and the second teh line replaces
  // the first.
  EXPECT_EQ(ParseReplacements("Teh=the\nteh=The\n"),
            (std::unordered_map<std::string, std::string>{{"teh", "The"}}));
  EXPECT_EQ(ParseReplacements("# note\nALOT=a lot\nhte=the\n"),
            (std::unordered_map<std::string, std::string>{{"alot", "a lot"}, {"hte", "the"}}));
}

}  // namespace
}  // namespace engine
