/*
 * Tests how SetReplacements sorts triggers into plain words, phrases, ready triggers and instant
 * triggers. Lookups are checked against hand-picked cases, a huge trigger, and random lists
 * compared with the rules applied directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "engine/engine.h"

namespace engine {
namespace {

// Each result is its trigger in angle brackets, so a lookup shows which trigger it matched.
std::unique_ptr<Engine> WithTriggers(const std::vector<std::string>& triggers) {
  auto e = New(DefaultSettings(), {});
  std::vector<engine::Replacement> list;
  for (const auto& t : triggers) list.push_back({t, "<" + t + ">"});
  e->SetReplacements(list);
  return e;
}

TEST(TriggerClasses, WordPhraseInstant) {
  struct Case {
    std::string trigger;
    bool word;
    bool instant;
  };
  // Letters, digits, marks and the two apostrophes are word characters; a hyphen, underscore or
  // space makes a phrase. The empty trigger counts as a plain word, since the loop over it never
  // runs, and as not instant.
  const Case cases[] = {
      {"omw", true, false},
      {"don't", true, false},
      {"don\u2019t", true, false},
      {"naïve", true, false},
      {"nai\u0308ve", true, false},  // combining mark
      {"b4", true, false},
      {"日本", true, false},
      {"thank u", false, false},
      {"e-mail", false, false},
      {"snake_case", false, false},
      {"omw.", false, true},
      {"***", false, true},
      {"2  ", false, true},
      {"a\xE2\x82", false, true},  // a broken last sequence is no word character
      {"", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plainWord(c.trigger), c.word) << c.trigger;
    EXPECT_EQ(endsInstant(c.trigger), c.instant) << c.trigger;
  }
  EXPECT_FALSE(wordRune(U'_'));
  EXPECT_FALSE(wordRune(U'-'));
  EXPECT_FALSE(wordRune(U' '));
  EXPECT_TRUE(wordRune(U'\u0663'));  // Arabic-Indic digit three
}

// Which triggers fire as soon as their last character is typed.
TEST(SetReplacements, ReadyTriggers) {
  struct Case {
    const char* name;
    std::vector<std::string> triggers;
    std::vector<std::string> ready;
  };
  // A trigger is ready only when it ends in a word character and no other trigger begins with it:
  // "omw" begins "omw.", and "omw." ends in a full stop, so neither is ready. "é" and "è" share a
  // first byte, but neither begins with the other.
  const Case cases[] = {
      {"a lone word", {"omw"}, {"omw"}},
      {"a longer phrase takes readiness away", {"thank u", "thank"}, {"thank u"}},
      {"full stop after it", {"omw", "omw."}, {}},
      {"digit after it", {"omw", "omw2"}, {"omw2"}},
      {"phrase beginning with a word", {"see", "see you"}, {"see you"}},
      {"instant triggers never", {"***", "2  "}, {}},
      {"whole characters", {"é", "éa"}, {"éa"}},
      {"a shared first byte is no beginning", {"é", "è"}, {"é", "è"}},
      {"unrelated", {"brb", "ttyl", "by the way"}, {"brb", "ttyl", "by the way"}},
  };
  for (const auto& c : cases) {
    auto e = WithTriggers(c.triggers);
    std::set<std::string> want(c.ready.begin(), c.ready.end());
    for (const auto& t : c.triggers) {
      Lookup r = e->Ready(t);
      EXPECT_EQ(r.found, want.count(t) > 0) << c.name << ": " << t;
      if (r.found) {
        EXPECT_EQ(r.result, "<" + t + ">");
      }
    }
    // HasReady is true just when at least one trigger is ready.
    EXPECT_EQ(e->HasReady(), !want.empty()) << c.name;
  }
}

TEST(SetReplacements, NormalisesTriggersAndResults) {
  auto e = New(DefaultSettings(), {});
  // A trigger loses its leading spaces and is lower-cased; a result loses spaces, tabs and CRs at
  // both ends. "lf" is dropped because its result is blank, while "sig" keeps its final line feed,
  // which that trim does not cut.
  e->SetReplacements({
      {"  OMW", " \t On my way \r"},
      {"\tTab", "kept"},
      {"blank", " \t\r "},
      {"lf", "\n"},
      {"sig", "Best,\n"},
      {"   ", "nothing"},
      {"", "nothing"},
      {"Thank u", "thank you"},
  });
  EXPECT_EQ(e->Replacement("omw").result, "On my way");
  // Ready lower-cases the text it is given, so "OMW" finds "omw".
  EXPECT_EQ(e->Ready("OMW").result, "On my way");
  EXPECT_TRUE(e->Replacement("Omw").found);
  EXPECT_FALSE(e->Replacement("blank").found);
  EXPECT_FALSE(e->Replacement("lf").found);
  EXPECT_EQ(e->Replacement("sig").result, "Best,\n");
  // A leading tab stays, and makes a phrase trigger.
  EXPECT_FALSE(e->Replacement("tab").found);
  EXPECT_EQ(e->Phrase("\tTAB").result, "kept");
  // A space makes a phrase, found only by Phrase, and case does not matter there either.
  EXPECT_EQ(e->Phrase("THANK U").result, "thank you");
  EXPECT_FALSE(e->Replacement("thank u").found);
  EXPECT_FALSE(e->Phrase("omw").found);
  EXPECT_FALSE(e->HasInstant());
}

TEST(SetReplacements, InstantAhead) {
  auto none = WithTriggers({"omw", "thank u"});
  EXPECT_FALSE(none->HasInstant());
  for (const char* t : {"", "2", "thank"}) EXPECT_FALSE(none->InstantAhead(t)) << t;

  // The instant triggers here are "2  " and "ab*" after lower-casing; "omw" ends in a word
  // character.
  auto e = WithTriggers({"2  ", "AB*", "omw"});
  EXPECT_TRUE(e->HasInstant());
  struct Case {
    const char* text;
    bool ahead;
  };
  // A text is ahead when a longer instant trigger begins with it. "" and "2 " are ahead, "2  " is
  // not since only it matches itself, "om" is not since "omw" is not instant, and "AB" counts as
  // "ab".
  const Case cases[] = {
      {"", true},   {"2", true},  {"2 ", true},   {"2  ", false}, {"2   ", false},
      {"ab", true}, {"AB", true}, {"ab*", false}, {"om", false},  {"3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(e->InstantAhead(c.text), c.ahead) << '"' << c.text << '"';
  // An instant trigger is also stored and found as an ordinary phrase.
  EXPECT_EQ(e->Phrase("2  ").result, "<2  >");
}

TEST(SetReplacements, EmptyListClearsEverything) {
  // The engine starts with every table filled, so the checks below show that an empty list clears
  // each table and the instant flag.
  auto e = WithTriggers({"omw", "thank u", "***"});
  ASSERT_TRUE(e->HasReady() && e->HasPhrases() && e->HasInstant());
  e->SetReplacements({});
  EXPECT_FALSE(e->HasReady());
  EXPECT_FALSE(e->HasPhrases());
  EXPECT_FALSE(e->HasInstant());
  EXPECT_FALSE(e->InstantAhead(""));
  for (const char* t : {"omw", "thank u", "***", ""}) {
    EXPECT_FALSE(e->Replacement(t).found) << t;
    EXPECT_FALSE(e->Phrase(t).found) << t;
    EXPECT_FALSE(e->Ready(t).found) << t;
  }
}

// A trigger of a few megabytes, as a hand edit or a damaged sync file can
// hold: working out beginnings must not take every prefix of it.
TEST(SetReplacements, HugeTriggers) {
  // big+"*" keeps big from being ready and puts big and "aaa" ahead of an instant trigger. "b"+big
  // begins no other trigger and stays ready, but it is a plain word, so "b" is not ahead.
  const std::string big(1 << 20, 'a');
  auto e = WithTriggers({big, big + "*", big.substr(0, 3), "b" + big});
  EXPECT_FALSE(e->Ready(big).found);  // big followed by "*" begins with it
  EXPECT_FALSE(e->Ready("aaa").found);
  EXPECT_TRUE(e->Ready("b" + big).found);
  EXPECT_TRUE(e->InstantAhead(big));
  EXPECT_TRUE(e->InstantAhead("aaa"));
  EXPECT_FALSE(e->InstantAhead(big + "*"));
  EXPECT_FALSE(e->InstantAhead("b"));
  EXPECT_EQ(e->Phrase(big + "*").result, "<" + big + "*>");
}

// The tables worked out once per list give the same answers as the plain
// rules applied to the list at the time of asking.
TEST(SetReplacements, MatchesTheRulesOnRandomLists) {
  // The fixed seed gives the same 50 lists on every run, each of 30 distinct triggers built from 1
  // to 4 pieces; the pieces mix letters, a two-byte letter, a space and symbols, so every class of
  // trigger occurs.
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {"a", "b", "é", " ", ".", "*", "'"};
  for (int round = 0; round < 50; ++round) {
    std::set<std::string> triggers;
    while (triggers.size() < 30) {
      std::string t;
      int n = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < n; ++i) t += pieces[rng() % pieces.size()];
      // A trigger that starts with a space is left out, since SetReplacements drops leading spaces
      // and would store a different key.
      if (t.front() != ' ') triggers.insert(t);
    }
    auto e = WithTriggers({triggers.begin(), triggers.end()});

    // The probes are the triggers plus their proper prefixes, the empty text among them.
    std::set<std::string> probes(triggers);
    for (const auto& t : triggers)
      for (size_t i = 0; i < t.size(); ++i) {
        // Asking with broken text is not what the watcher does.
        if (base::ValidUtf8(t.substr(0, i))) probes.insert(t.substr(0, i));
      }
    // Each expected answer comes from scanning every trigger, the rule that the precomputed tables
    // answer in one lookup.
    for (const auto& p : probes) {
      bool ahead = false, prefixOfOther = false;
      for (const auto& t : triggers) {
        if (t.size() > p.size() && t.starts_with(p)) {
          prefixOfOther = true;
          ahead = ahead || endsInstant(t);
        }
      }
      bool isTrigger = triggers.count(p) > 0;
      EXPECT_EQ(e->InstantAhead(p), ahead) << '"' << p << '"';
      // Ready means a trigger that ends in a word character and begins no other trigger.
      EXPECT_EQ(e->Ready(p).found, isTrigger && !endsInstant(p) && !prefixOfOther)
          << '"' << p << '"';
      EXPECT_EQ(e->Replacement(p).found, isTrigger && plainWord(p)) << '"' << p << '"';
      EXPECT_EQ(e->Phrase(p).found, isTrigger && !plainWord(p)) << '"' << p << '"';
    }
  }
}

}  // namespace
}  // namespace engine
