/*
 * Tests how the engine corrects single words and how it is configured. Each test builds small
 * weighted dictionaries with MakeDict, or loads the built-in ones, and makes an Engine with New.
 * Check then compares Correct's result for each word and sentence-start flag with the expected
 * text. EngineTestAccess reaches into the engine's built-in fixes, user replacements, whitelist,
 * mutex and alphabet, either to set up a case or to inspect state after Configure. The last tests
 * cover the case helpers matchCase and shortCaps, the packaged dictionaries, and Correct racing
 * with Configure on several threads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "engine/engine.h"
#include "engine/test_access.h"

namespace engine {
namespace {

using testing::MakeDict;
using testing::Many;
using testing::Words;

// Both "color" and "colour" are listed so the spelling conversion has both forms known; "friend",
// "balloon", "pewter" and the others are the targets the misspellings below should reach.
DictRef English() {
  return MakeDict("en", {{"the", 1000},
                         {"friend", 100},
                         {"hello", 100},
                         {"cool", 100},
                         {"good", 100},
                         {"color", 80},
                         {"igadgets", 50},
                         {"mcburgers", 50},
                         {"email", 50},
                         {"balloon", 50},
                         {"pewter", 50},
                         {"words", 50},
                         {"colour", 50},
                         {"abcd", 50},
                         {"wages", 100}});
}

// The two real words are joined by one weight-1 entry per accented letter, built by Many, so those
// letters enter the engine's alphabet and candidates can carry them; elision is switched on for
// this list only.
DictRef French() {
  Words w = {{"école", 50}, {"maison", 50}};
  for (auto l : {"ç", "ô", "é", "è", "ê", "ë"}) w.push_back({Many(l), 1});
  return MakeDict("fr", w, {.elision = true});
}

// "haus", "boot" and "hausbote" let the compound test show that "hausboot" stays as a compound
// even though "hausbote" is one edit away.
DictRef German() {
  return MakeDict("de", {{"wagen", 4}, {"haus", 10}, {"boot", 10}, {"hausbote", 10}},
                  {.capNouns = true, .compounds = true});
}

// start says the word begins a sentence, which changes how a capitalised word is treated.
struct Case {
  const char* word;
  bool start;
  const char* want;  // "" when the word stays
};

// A change must come with exactly the expected text. An unchanged result may carry empty text or
// the word itself, so tests never depend on which of the two the engine returns.
void Check(const Engine& e, std::initializer_list<Case> cases, std::string_view label = "") {
  for (const auto& c : cases) {
    Correction got = e.Correct(c.word, c.start);
    std::string want = c.want;
    EXPECT_EQ(got.changed, !want.empty()) << label << " " << c.word << " -> " << got.text;
    if (!want.empty()) {
      EXPECT_EQ(got.text, want) << label << " " << c.word;
    }
    if (!got.changed) {
      EXPECT_TRUE(got.text.empty() || got.text == c.word) << c.word;
    }
  }
}

TEST(Correct, BuiltinFixes) {
  auto e = New(DefaultSettings(), {English()});
  Check(*e, {
                {"teh", false, "the"},
                {"Teh", true, "The"},
                {"TEH", false, ""},  // three capitals: within the acronym guard
                {"im", false, "I'm"},
                {"Im", true, "I'm"},
                {"ive", false, "I've"},
                {"alot", false, "a lot"},
                {"Alot", true, "A lot"},
                {"BECUASE", false, "BECAUSE"},  // beyond the guard
                {"dont", false, "don't"},
            });
  // A built-in right form with another spelling in the chosen English follows it.
  EngineTestAccess a(*e);
  // With the default en-GB variant, the built-in right form "color" is converted, so "colr" ends
  // as "colour".
  a.builtin()["colr"] = "color";
  Check(*e, {{"colr", false, "colour"}});
  // Without English there are no built-in fixes.
  Check(*New(DefaultSettings(), {French()}), {{"teh", false, ""}, {"im", false, ""}});
}

TEST(Correct, UserReplacementsComeFirst) {
  auto e = New(DefaultSettings(), {English()});
  EngineTestAccess a(*e);
  // "btw" is also whitelisted below, yet it is still replaced, so user replacements are applied
  // before the whitelist is consulted.
  a.repl()["btw"] = "by the way";
  a.repl()["teh"] = "tech";
  a.repl()["same"] = "same";
  a.whitelist().insert("btw");
  Check(*e, {
                {"btw", false, "by the way"},
                {"BTW", false, "BY THE WAY"},
                {"Btw", false, "By the way"},
                {"teh", false, "tech"},  // before the built-in fixes
                {"same", false, ""},     // gives the word back
            });
}

TEST(Correct, Rules) {
  auto e = New(DefaultSettings(), {English()});
  Check(*e, {
                {"freind", false, "friend"},
                {"Freind", true, "Friend"},
                {"Freind", false, ""},  // a capitalised word inside a sentence
                {"FREIND", false, "FRIEND"},
                {"friend", false, ""},
                {"igadget", false, "igadgets"},
                {"iGadget", false, ""},
                {"mcburger", false, "mcburgers"},
                {"McBurger", true, ""},
                {"eBay", true, ""},
                {"abc1", false, ""},
                {"e-mail", false, ""},
                {"hellooo", false, ""},
                {"coooool", false, ""},
                {"baloooon", false, ""},   // four in a row inside the word
                {"goood", false, "good"},  // three in a row not at the end
                {"baloon", false, "balloon"},
                {"peter", false, "pewter"},
                {"Peter", true, ""},  // a name, also at a sentence start
                {"Peter", false, ""},
                {"wrds", false, ""},  // shorter than the minimum length
                {"NASAS", false, ""},
            });
  // At a minimum of 4, "wrds" becomes long enough to correct, but "WRDS" has four capitals, which
  // shortCaps accepts at the default guard of 4, so it stays.
  Settings four = DefaultSettings();
  four.MinLength = 4;
  Check(*New(four, {English()}),
        {{"wrds", false, "words"}, {"WRDS", false, ""}},  // four capitals: the guard holds
        "min 4");

  Settings open = DefaultSettings();
  // Without name protection, a capitalised word inside a sentence is corrected; "Peter" stays even
  // so.
  open.ProtectNames = false;
  Check(*New(open, {English()}), {{"Freind", false, "Friend"}, {"Peter", false, ""}}, "no names");
}

TEST(Correct, SpellingConversion) {
  auto gb = New(DefaultSettings(), {English()});
  Check(*gb, {
                 {"color", false, "colour"},
                 {"Color", true, "Colour"},
                 {"COLOR", false, "COLOUR"},
                 {"colour", false, ""},
                 {"color's", false, "colour's"},
                 {"COLOR'S", false, "COLOUR'S"},
             });
  Settings us = DefaultSettings();
  // The lower-case "en-us" must also select US spelling; the end-to-end test later uses "en-US".
  us.EnglishVariant = "en-us";
  Check(*New(us, {English()}), {{"colour", false, "color"}, {"color", false, ""}}, "us");
  // Conversion comes before the minimum length.
  Settings eight = DefaultSettings();
  // "color" has five letters, below a minimum of 8, yet it is still converted.
  eight.MinLength = 8;
  Check(*New(eight, {English()}), {{"color", false, "colour"}}, "min 8");
}

TEST(Correct, Possessives) {
  auto e = New(DefaultSettings(), {English()});
  // With the default minimum length of 5, "frnd" is too short to correct as a base, while "hellp"
  // is exactly long enough.
  Check(*e, {
                {"freind's", false, "friend's"},
                {"FREIND'S", false, "FRIEND'S"},
                {"freind’s", false, "friend’s"},
                {"Freind's", false, ""},
                {"Freind's", true, "Friend's"},
                {"freind'S", false, ""},        // a capital that is not first
                {"friend's", false, ""},        // known base
                {"frnd's", false, ""},          // base shorter than the minimum length
                {"hellp's", false, "hello's"},  // base of exactly the minimum length
                {"freind''s", false, ""},
            });
}

TEST(Correct, Elision) {
  // The elided rest is corrected and the prefix before the apostrophe is kept as typed.
  auto e = New(DefaultSettings(), {French()});
  Check(*e, {
                {"L'ecole", true, "L'école"},
                {"L'ECOLE", true, "L'école"},  // the rest is never case matched
                {"l’ecole", false, "l’école"},
                {"jusqu'ecole", false, "jusqu'école"},
                {"abcdefg'ecole", false, ""},  // the apostrophe comes too late
                {"'ecole", false, ""},
                {"l'ecol", false, ""},  // the rest is too short
                {"l'maisn", false, "l'maison"},
                {"l'ecole's", false, ""},
            });
  Check(*New(DefaultSettings(), {English()}), {{"l'ecole", false, ""}}, "no elision");
}

TEST(Correct, CapitalisedNounsAreSearchedInTheirLanguages) {
  // "wagem": "wages" (English, 0.7) wins in lower case; capitalised inside a
  // sentence only German counts, and "wagen" wins.
  auto e = New(DefaultSettings(), {English(), German()});
  Check(*e, {
                {"wagem", false, "wages"},
                {"Wagem", false, "Wagen"},
                {"Wagem", true, "Wages"},
                {"hausboot", false, ""},  // a compound, though "hausbote" is one edit away
                {"hausbot", false, "hausbote"},
            });
}

TEST(Correct, WhitelistAndNoDictionaries) {
  auto e = New(DefaultSettings(), {English()});
  EngineTestAccess(*e).whitelist().insert("freind");
  Check(*e, {{"freind", false, ""}, {"Freind", true, ""}, {"FREIND", false, ""}});

  auto none = New(DefaultSettings(), {});
  Check(*none, {{"teh", false, ""}, {"freind", false, ""}, {"color", false, ""}});
  EngineTestAccess(*none).repl()["teh"] = "the";
  Check(*none, {{"teh", false, "the"}});
}

// The test holds the engine mutex on this thread while Correct("") runs on another; a ready result
// within 10 s shows the empty word returns before trying to lock.
TEST(Correct, EmptyWordTakesNoLock) {
  auto e = New(DefaultSettings(), {English()});
  std::unique_lock held(EngineTestAccess(*e).mu());
  auto r = std::async(std::launch::async, [&] { return e->Correct("", false); });
  ASSERT_EQ(r.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(r.get().changed);
}

TEST(Configure, MinimumLengthAtLeastTwo) {
  // Values of 2 and below (-3, 0, 1, 2) are all raised to 2, both by New and by a later Configure.
  for (int m : {-3, 0, 1, 2}) {
    Settings s = DefaultSettings();
    s.MinLength = m;
    auto e = New(s, {});
    EXPECT_EQ(e->settings().MinLength, 2) << m;
    e->Configure(s, {});
    EXPECT_EQ(e->settings().MinLength, 2) << m;
  }
  Settings d = DefaultSettings();
  EXPECT_EQ(d.MinLength, 5);
  EXPECT_EQ(d.AcronymGuard, 4);
  EXPECT_EQ(d.EnglishVariant, "en-GB");
  EXPECT_TRUE(d.ConvertSpelling);
  EXPECT_TRUE(d.ProtectNames);
}

TEST(Configure, AlphabetIsTheSortedUnion) {
  // "cab" and "éba" give a, b, c and é; é (U+00E9) sorts after the ASCII letters. Configuring with
  // no dictionaries empties the alphabet.
  auto e = New(DefaultSettings(), {MakeDict("xx", {{"cab", 5}}), MakeDict("yy", {{"éba", 5}})});
  EXPECT_EQ(EngineTestAccess(*e).alphabet(), (std::vector<char32_t>{U'a', U'b', U'c', U'é'}));
  e->Configure(DefaultSettings(), {});
  EXPECT_TRUE(EngineTestAccess(*e).alphabet().empty());
}

TEST(Configure, KeepsListsAndReplacesLanguages) {
  auto e = New(DefaultSettings(), {English()});
  EngineTestAccess(*e).repl()["btw"] = "by the way";
  e->Configure(DefaultSettings(), {French()});
  Check(*e, {{"btw", false, "by the way"}, {"freind", false, ""}, {"L'ecole", true, "L'école"}});

  // A list that stays active keeps working wherever it moves in the order.
  auto en = English(), fr = French();
  // The engine starts with French before English, then each configuration moves, adds or drops a
  // list. A two-list vector holds both; otherwise its single entry decides which language is
  // active.
  auto moved = New(DefaultSettings(), {fr, en});
  for (const auto& dicts : {std::vector<DictRef>{en}, std::vector<DictRef>{en, fr},
                            std::vector<DictRef>{fr, en}, std::vector<DictRef>{fr}}) {
    moved->Configure(DefaultSettings(), dicts);
    bool withEn = dicts.size() == 2 || dicts[0] == en;
    bool withFr = dicts.size() == 2 || dicts[0] == fr;
    Check(*moved,
          {{"freind", false, withEn ? "friend" : ""}, {"L'ecole", true, withFr ? "L'école" : ""}});
  }
}

TEST(MatchCase, Cases) {
  struct {
    const char *word, *fix, *want;
  } cases[] = {
      {"teh", "the", "the"}, {"Teh", "the", "The"}, {"TEH", "the", "THE"},
      {"I", "fix", "Fix"},  // one capital letter counts as capitalised
      {"A1", "ab", "AB"},    {"1a", "xy", "xy"},    {"Ecole", "école", "École"},
      {"X'Y", "a'b", "A'B"}, {"", "x", "x"},        {"Teh", "a lot", "A lot"},
      {"ÇA", "ça", "ÇA"},    {"ß", "x", "x"},
  };
  // The fix takes the word's case pattern: all capitals give capitals ("TEH" gives "THE"), a
  // leading capital capitalises the first letter ("Teh" with "a lot" gives "A lot"), and a word
  // starting with a digit leaves the fix as it is.
  for (const auto& c : cases) EXPECT_EQ(matchCase(c.word, c.fix), c.want) << c.word;
}

TEST(ShortCaps, Cases) {
  // True only for a non-empty word whose characters are all capitals and number at most the limit.
  // "ÉTÉ" is five bytes in UTF-8 but three characters, so it passes at 3, which shows characters
  // are counted rather than bytes.
  EXPECT_TRUE(shortCaps("TEH", 4));
  EXPECT_TRUE(shortCaps("ABCD", 4));
  EXPECT_FALSE(shortCaps("ABCDE", 4));
  EXPECT_FALSE(shortCaps("", 4));
  EXPECT_FALSE(shortCaps("I'M", 4));  // an apostrophe is no capital
  EXPECT_FALSE(shortCaps("Teh", 4));
  EXPECT_TRUE(shortCaps("ÉTÉ", 3));
}

TEST(Correct, BuiltInDataEndToEnd) {
  // dicts[0] is English and dicts[1] is French, in the order of this loop.
  std::vector<DictRef> dicts;
  for (auto lang : {"en", "fr"}) {
    auto d = LoadBuiltinDict(lang);
    ASSERT_TRUE(d.ok()) << lang;
    dicts.push_back(*d);
  }
  auto en = New(DefaultSettings(), {dicts[0]});
  Check(*en, {
                 {"teh", false, "the"},
                 {"im", false, "I'm"},
                 {"color", false, "colour"},
                 {"freind's", false, "friend's"},
                 {"freind", false, "friend"},
                 {"friend", false, ""},
             });
  Settings us = DefaultSettings();
  us.EnglishVariant = "en-US";
  // Reconfiguring the same engine switches the variant, so "colour" now goes the other way.
  en->Configure(us, {dicts[0]});
  Check(*en, {{"colour", false, "color"}}, "us");

  auto fr = New(DefaultSettings(), {dicts[1]});
  Check(*fr, {{"L'ecole", true, "L'école"}}, "fr");
  // The English list knows "ecole", so with English ticked too the elided
  // rest counts as a known word and stays.
  auto both = New(DefaultSettings(), dicts);
  Check(*both, {{"L'ecole", true, ""}, {"teh", false, "the"}}, "en,fr");
}

// Corrections on several threads while the languages change underneath.
TEST(Concurrency, CorrectWhileConfiguring) {
  // Four threads each make 3000 Correct calls, cycling through seven words that include the empty
  // one and alternating the sentence-start flag. A fifth thread reconfigures 100 times,
  // alternating the variant and using French alone whenever i is a multiple of 3. The only result
  // check is that a change never carries empty text.
  auto en = English();
  auto fr = French();
  auto e = New(DefaultSettings(), {en});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      const char* words[] = {"freind", "teh", "color", "L'ecole", "wagem", "freind's", ""};
      for (int i = 0; i < 3000; ++i) {
        Correction c = e->Correct(words[i % 7], i % 2 == 0);
        if (c.changed) {
          EXPECT_FALSE(c.text.empty());
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 100; ++i) {
      Settings s = DefaultSettings();
      s.EnglishVariant = i % 2 ? "en-US" : "en-GB";
      e->Configure(s, i % 3 == 0 ? std::vector<DictRef>{fr} : std::vector<DictRef>{en, fr});
      std::this_thread::yield();
    }
  });
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace engine
