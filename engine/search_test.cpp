/*
 * Tests the engine's spelling searches (`within2`, `best`, `restoreAccents`, `isCompound`) against
 * small hand-made lists and against straightforward versions written here. The straightforward
 * versions, `RefWithin2`, `Reference` and `RefRestoreAccents`, build and score every candidate.
 * Randomised tests over the built-in lists and over small random lists require the engine's fast
 * paths to give exactly the same answers. `EngineTestAccess` wraps an `Engine` built by `Make` and
 * exposes its lists, extra words and dropped words. Tests that edit `extra()` or `dropped()` call
 * `overlayChanged` before searching. Every random generator has a fixed seed, so a failure
 * repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "base/unicode.h"
#include "engine/engine.h"
#include "engine/test_access.h"

namespace engine {
namespace {

using testing::Flags;
using testing::MakeDict;
using testing::Many;
using testing::Words;

// Builds an engine over the given lists; `set` comes first in `New`'s argument order, and omitting
// it gives the default settings.
std::unique_ptr<Engine> Make(std::vector<DictRef> dicts, Settings set = DefaultSettings()) {
  return New(set, dicts);
}

// ---- The straightforward versions the fast paths must agree with ----

bool RefWithin2(std::u32string_view a, std::u32string_view b) {
  // Restricted edit distance (adjacent swaps count one) checked against 2 with three rolling rows:
  // r0 two rows back for swaps, r1 the previous row, r2 the current one. Rows are indexed by
  // positions in b, so only b must be under 40 characters; a may be any length.
  if (b.size() >= 40) return false;
  // r0 is only read once i > 1, and by then it holds row 0 copied from r1.
  int r0[40] = {}, r1[40], r2[40];
  for (size_t j = 0; j <= b.size(); ++j) r1[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    r2[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int v = std::min({r1[j - 1] + cost, r1[j] + 1, r2[j - 1] + 1});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        v = std::min(v, r0[j - 2] + 1);
      r2[j] = v;
    }
    // If every cell of this row exceeds 2, later rows cannot come back to 2 or less: their cells
    // add to this row or to one whose cells were already at least 2. The loop stops early here.
    if (*std::min_element(r2, r2 + b.size() + 1) > 2) return false;
    // Shifts the rows down. Whole 40-cell arrays are copied, so cells past b.size() carry no
    // meaning.
    std::copy(r1, r1 + 40, r0);
    std::copy(r2, r2 + 40, r1);
  }
  return r1[b.size()] <= 2;
}

// Brute-force copy of the engine's scoring and best-correction search, reading the same lists,
// extra words and dropped words through the access object.
struct Reference {
  EngineTestAccess& a;

  // A word scores its largest per-million frequency. In caps-only mode only lists with `capNouns`
  // count, and the extra and dropped words are ignored. Otherwise a dropped word scores 0
  // outright, and an extra word's value is a floor that any list may raise.
  double scoreIn(const std::string& w, bool capsOnly) {
    double s = 0;
    if (capsOnly) {
      for (const auto& d : a.dicts())
        if (d->capNouns) s = std::max(s, d->perMillionOf(w));
      return s;
    }
    if (a.dropped().count(w)) return 0;
    if (auto it = a.extra().find(w); it != a.extra().end()) s = it->second;
    for (const auto& d : a.dicts()) s = std::max(s, d->perMillionOf(w));
    return s;
  }

  // Every single edit that keeps the first letter is scored as sqrt(frequency) times an edit
  // weight. Typed words of seven or more characters also get distance-two candidates at a small
  // weight. The top candidate wins only if it is frequent enough and leads the runner-up by a set
  // factor; otherwise the result is empty.
  std::string best(const std::string& word, bool capsOnly) {
    std::u32string w = base::ToU32(word);
    size_t n = w.size();
    std::map<std::string, double> scores;
    auto add = [&](const std::u32string& c, double weight) {
      std::string cw = base::ToUtf8(c);
      double s = scoreIn(cw, capsOnly);
      if (s <= 0) return;
      // The square root means a count four times higher scores exactly twice as high.
      double v = std::sqrt(s) * weight;
      auto it = scores.find(cw);
      // A candidate reached by several edits keeps its largest weighted score.
      if (it == scores.end() || it->second < v) scores[cw] = v;
    };
    // Only ASCII letters can be keyboard neighbours, since `keyNeighbours` answers with plain
    // chars.
    auto nb = [](char32_t a, char32_t b) {
      return b < 0x80 && keyNeighbours(a).find(static_cast<char>(b)) != std::string_view::npos;
    };
    // Swaps of adjacent letters. Equal pairs are skipped because swapping them gives the typed
    // word back. Swapping the first two letters weighs 1.0, any later pair 4.0.
    for (size_t i = 0; i + 1 < n; ++i) {
      if (w[i] == w[i + 1]) continue;
      std::u32string c = w;
      std::swap(c[i], c[i + 1]);
      add(c, i == 0 ? 1.0 : 4.0);
    }
    // Deletions start at index 1, so the first letter stays. Deleting a doubled letter ("hoouse")
    // weighs 1.6, deleting a key next to either neighbour weighs 1.3, and any other deletion
    // weighs 1.0.
    for (size_t i = 1; i < n; ++i) {
      std::u32string c = w;
      c.erase(i, 1);
      bool after = i + 1 < n;
      double weight = 1.0;
      if (w[i] == w[i - 1] || (after && w[i] == w[i + 1])) {
        weight = 1.6;
      } else if (nb(w[i], w[i - 1]) || (after && nb(w[i], w[i + 1]))) {
        weight = 1.3;
      }
      add(c, weight);
    }
    // Replacements from index 1. A letter next to the typed one on the keyboard weighs 1.4 and any
    // other 0.7; in `Leads`, "abcdefx" gives z at 1.4 and y at 0.7.
    for (size_t i = 1; i < n; ++i) {
      for (char32_t r : a.alphabet()) {
        if (r == w[i]) continue;
        std::u32string c = w;
        c[i] = r;
        add(c, nb(w[i], r) ? 1.4 : 0.7);
      }
    }
    // Insertions go after the first letter, up to the end (i == n). A letter that repeats its left
    // or right neighbour weighs 1.8.
    for (size_t i = 1; i <= n; ++i) {
      for (char32_t r : a.alphabet()) {
        std::u32string c = w;
        c.insert(c.begin() + static_cast<long>(i), r);
        add(c, r == w[i - 1] || (i < n && r == w[i]) ? 1.8 : 1.0);
      }
    }
    // Snapshot of the scored single-edit candidates, taken before distance-two ones are added. It
    // keeps those words from being rescored at the low weight and decides which thresholds apply
    // to the winner.
    std::set<std::string> editOne;
    for (auto& [k, v] : scores) editOne.insert(k);
    if (n >= 7) {
      auto far = [&](const std::string& cand) {
        std::u32string c = base::ToU32(cand);
        // Skips words already found at one edit and words whose length is more than two away from
        // the typed word's.
        if (editOne.count(cand) || c.size() + 2 < n || c.size() > n + 2) return;
        // `RefWithin2` refuses candidates of 40 or more characters, so such words are never
        // distance-two fixes.
        if (!RefWithin2(w, c)) return;
        double s = scoreIn(cand, capsOnly);
        if (s < 0.5) return;
        scores[cand] = std::sqrt(s) * 0.03;
      };
      // Candidates are the words that start with the typed first character, taken from each list
      // (only `capNouns` lists in caps-only mode) and, outside caps-only mode, from the extra
      // words. A word met in several lists gets the same score each time.
      for (const auto& d : a.dicts()) {
        if (capsOnly && !d->capNouns) continue;
        for (uint32_t id : d->byFirst(w[0])) far(std::string(d->word(id)));
      }
      if (!capsOnly) {
        for (auto& [k, v] : a.extra())
          if (!k.empty() && base::ToU32(k)[0] == w[0]) far(k);
      }
    }
    // Keys come in ascending order, so the tie test on the name never fires. An exact tie instead
    // sets `runner` equal to `top`, and the lead check below then fails, so a tie gives no fix.
    std::string bestWord;
    double top = 0, runner = 0;
    for (auto& [k, v] : scores) {
      if (v > top || (v == top && k < bestWord)) {
        runner = top;
        bestWord = k;
        top = v;
      } else if (v > runner) {
        runner = v;
      }
    }
    if (bestWord.empty()) return "";
    bool one = editOne.count(bestWord) > 0;
    // A single edit needs 0.25 per million and twice the runner-up's score; distance two needs 0.5
    // and four times. The frequency test uses the unweighted score. For example, 16 against 1 per
    // million at distance two scores 4 against 1 and passes, while 15 scores about 3.87 and fails.
    double minFreq = one ? 0.25 : 0.5, lead = one ? 2.0 : 4.0;
    if (scoreIn(bestWord, capsOnly) >= minFreq && top >= lead * runner) return bestWord;
    return "";
  }
};

// The engine's answer, reduced to the fix or an empty string when it is not accepted.
std::string Best(EngineTestAccess& a, std::string_view w, bool capsOnly = false) {
  auto f = a.best(w, capsOnly);
  return f.ok ? f.fix : "";
}

// ---- within2 ----

TEST(Within2, Cases) {
  struct Case {
    std::u32string a, b;
    bool want;
  } cases[] = {
      {U"abcd", U"badc", true},   // two transpositions
      {U"abcd", U"dcba", false},  //
      {U"abcd", U"abcd", true},
      {U"abcd", U"abxd", true},
      {U"abcd", U"axyd", true},
      {U"abcd", U"wxyd", false},
      {U"abcd", U"ab", true},
      {U"abcd", U"a", false},
      {U"", U"ab", true},
      {U"", U"abc", false},
      {U"kitchen", U"kicthne", true},
      {U"abcdefgh", U"abdcefhg", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(within2(c.a, c.b), c.want) << base::ToUtf8(c.a) << " " << base::ToUtf8(c.b);
  }
  // A candidate of 40 characters exceeds the rows even when both words are equal; a typed word of
  // 40 against a 39-character candidate still works.
  std::u32string forty(40, U'a'), thirtyNine(39, U'a');
  EXPECT_FALSE(within2(forty, forty));  // rows hold 40 cells
  EXPECT_TRUE(within2(thirtyNine, thirtyNine));
  EXPECT_TRUE(within2(forty, thirtyNine));  // only the candidate is bounded
}

// Random pairs over four letters, one of them non-ASCII. Odd rounds make b from a with up to three
// edits, so many pairs fall near the limit of two; even rounds use unrelated strings.
TEST(Within2, AgreesWithFullTable) {
  std::mt19937 rng(7);
  const std::u32string letters = U"abcé";
  auto random = [&](size_t n) {
    std::u32string s;
    for (size_t i = 0; i < n; ++i) s += letters[rng() % letters.size()];
    return s;
  };
  for (int k = 0; k < 200000; ++k) {
    std::u32string a = random(rng() % 12), b;
    if (k % 2) {  // a few edits away from a
      b = a;
      for (int e = rng() % 4; e > 0; --e) {
        // An empty b takes position 0. Only the insertion case can act there; the other cases
        // check their own bounds.
        size_t p = b.empty() ? 0 : rng() % b.size();
        switch (rng() % 4) {
          case 0:
            b.insert(b.begin() + static_cast<long>(p), letters[rng() % 4]);
            break;
          case 1:
            if (!b.empty()) b.erase(p, 1);
            break;
          case 2:
            if (!b.empty()) b[p] = letters[rng() % 4];
            break;
          default:
            if (p + 1 < b.size()) std::swap(b[p], b[p + 1]);
        }
      }
    } else {
      b = random(rng() % 12);
    }
    ASSERT_EQ(within2(a, b), RefWithin2(a, b)) << base::ToUtf8(a) << " " << base::ToUtf8(b);
  }
}

// ---- best ----

TEST(Best, SingleEditNeedsAQuarterPerMillion) {
  // Totals of ten million: a count of 3 is 0.3 per million, 2 is 0.2.
  auto yes = Make({MakeDict("xx", {{"house", 3}}, {}, 10000000)});
  auto no = Make({MakeDict("xx", {{"house", 2}}, {}, 10000000)});
  EngineTestAccess ay(*yes), an(*no);
  EXPECT_EQ(Best(ay, "housr"), "house");
  EXPECT_EQ(Best(an, "housr"), "");
}

TEST(Best, ExactTieGivesNoFix) {
  // q is next to neither d nor t: both substitutions weigh the same.
  for (Words w : {Words{{"card", 50}, {"cart", 50}}, Words{{"cart", 50}, {"card", 50}}}) {
    auto e = Make({MakeDict("xx", w)});
    EngineTestAccess a(*e);
    EXPECT_EQ(Best(a, "carq"), "");
  }
}

TEST(Best, FirstLetterStays) {
  auto e = Make({MakeDict("xx", {{"house", 100}, {"building", 100}})});
  EngineTestAccess a(*e);
  EXPECT_EQ(Best(a, "ohuse"), "house");  // the first two swapped
  EXPECT_EQ(Best(a, "gouse"), "");       // a wrong first letter is not replaced
  EXPECT_EQ(Best(a, "xhouse"), "");      // nor deleted
  EXPECT_EQ(Best(a, "ouse"), "");        // nor is a letter put before it
  // Two swaps in an eight-character word, found by the distance-two pass.
  EXPECT_EQ(Best(a, "biuldnig"), "building");
  EXPECT_EQ(Best(a, "xuildnig"), "");  // distance two keeps the first letter too
}

TEST(Best, DistanceTwoFromSevenCharacters) {
  auto e = Make({MakeDict("xx", {{"kitchen", 100}, {"garden", 100}})});
  EngineTestAccess a(*e);
  EXPECT_EQ(Best(a, "kicthne"), "kitchen");
  EXPECT_EQ(Best(a, "gadrne"), "");  // six characters: no distance-two pass

  // 0.4 per million is below the 0.5 that a distance-two fix needs.
  auto rare = Make({MakeDict("xx", {{"kitchen", 4}}, {}, 10000000)});  // 0.4 per million
  EngineTestAccess r(*rare);
  EXPECT_EQ(Best(r, "kicthne"), "");
}

TEST(Best, Leads) {
  // Distance two: 16 against 1 per million is a lead of exactly 4.
  for (auto [a16, want] : {std::pair{16u, "abcdefyz"}, std::pair{15u, ""}}) {
    // Both listed words are two replacements away from "abcdefgx", so only the distance-two lead
    // decides.
    auto e = Make({MakeDict("xx", {{"abcdefyz", a16}, {"abcdeyzx", 1}})});
    EngineTestAccess a(*e);
    EXPECT_EQ(Best(a, "abcdefgx"), want) << a16;
  }
  // Edit one: y is no neighbour of x (0.7), z is (1.4); 64 against 4 per
  // million is a lead of exactly 2.
  for (auto [y, want] : {std::pair{64u, "abcdefy"}, std::pair{63u, ""}}) {
    auto e = Make({MakeDict("xx", {{"abcdefy", y}, {"abcdefz", 4}})});
    EngineTestAccess a(*e);
    EXPECT_EQ(Best(a, "abcdefx"), want) << y;
  }
}

TEST(Best, LongWordsAreNoDistanceTwoCandidates) {
  // The typed word has two replacements at 5 and 9, so both words are distance-two candidates.
  // Only the 39-character one fits `within2`'s rows.
  std::string w39 = "a" + Many("bc", 19), w40 = w39 + "d";
  for (auto [word, want] : {std::pair{w39, true}, std::pair{w40, false}}) {
    auto e = Make({MakeDict("xx", {{word, 100}})});
    EngineTestAccess a(*e);
    std::string typed = word;
    typed[5] = 'x';
    typed[9] = 'y';
    EXPECT_EQ(Best(a, typed), want ? word : "") << word.size();
  }
}

TEST(Best, DroppedSpellingsAreNeverProposed) {
  auto en = MakeDict("en", {{"color", 100}, {"colour", 50}});
  auto de = MakeDict("de", {{"color", 10}}, {.capNouns = true});
  auto gb = Make({en, de});  // British, conversion on
  Settings us = DefaultSettings();
  us.EnglishVariant = "en-US";
  auto am = Make({en, de}, us);
  EngineTestAccess g(*gb), u(*am);
  // Under British settings the dropped "color" scores 0, even though two lists hold it.
  EXPECT_EQ(g.scoreIn("color", false), 0);
  EXPECT_EQ(Best(g, "colpr"), "");
  EXPECT_EQ(Best(u, "colpr"), "color");
  // Only the dictionaries that capitalise nouns count then.
  EXPECT_DOUBLE_EQ(g.scoreIn("color", true), 10);
  // Caps-only mode ignores dropped words, so the German count of 10 gives "color".
  EXPECT_EQ(Best(g, "colpr", true), "color");
  EXPECT_EQ(g.scoreIn("colour", true), 0);
}

TEST(Best, ScoreIsTheLargestFrequency) {
  auto e = Make({MakeDict("xx", {{"word", 10}}), MakeDict("yy", {{"word", 30}})});
  EngineTestAccess a(*e);
  EXPECT_DOUBLE_EQ(a.scoreIn("word", false), 30);
  EXPECT_EQ(a.scoreIn("nope", false), 0);
  // With no lists at all nothing scores, and no fix is found.
  auto none = Make({});
  EngineTestAccess n(*none);
  EXPECT_EQ(Best(n, "word"), "");
  EXPECT_EQ(n.scoreIn("word", false), 0);
}

// One random edit at p: an insertion, a deletion or a replacement by one of
// the letters. One draw in four is none of them (false), left to the caller.
bool InsertDeleteOrReplace(std::u32string& w, size_t p, std::mt19937& rng,
                           const std::u32string& letters) {
  // Deletion and replacement need p to index a character; insertion also allows p == size. The
  // callers draw p from 1 to size - 1.
  switch (rng() % 4) {
    case 0:
      w.insert(w.begin() + static_cast<long>(p), letters[rng() % letters.size()]);
      return true;
    case 1:
      w.erase(p, 1);
      return true;
    case 2:
      w[p] = letters[rng() % letters.size()];
      return true;
    default:
      return false;
  }
}

// The fast search must give the straightforward answer. Misspellings made
// from each list's words by one or two random edits, lower case.
std::vector<std::string> Misspell(const std::vector<DictRef>& dicts, int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  const std::u32string letters = U"abcdefghijklmnopqrstuvwxyzéèàüöäß";
  while (static_cast<int>(out.size()) < count) {
    const Dict& d = *dicts[rng() % dicts.size()];
    // Mostly the common words people type, some rare ones.
    uint32_t limit = rng() % 4 ? std::min<uint32_t>(20000, d.size()) : d.size();
    std::u32string w = base::ToU32(d.word(rng() % limit));
    // Only words of 4 to 16 characters are misspelt.
    if (w.size() < 4 || w.size() > 16) continue;
    for (int e = 1 + rng() % 2; e > 0; --e) {
      // Edits start at index 1, keeping the first letter the way `best` does.
      size_t p = 1 + rng() % (w.size() - 1);
      // The fourth draw swaps with the next letter when there is one; at the last position it
      // leaves the word as it is.
      if (!InsertDeleteOrReplace(w, p, rng, letters) && p + 1 < w.size()) std::swap(w[p], w[p + 1]);
    }
    out.push_back(base::ToUtf8(w));
  }
  return out;
}

// For each typed word, the engine must agree with `Reference` on the word's score, on the fix and
// on the fix's score. At least one fix must be found, so the comparison cannot pass trivially on
// empty answers.
void ExpectSameAsReference(Engine& e, const std::vector<std::string>& words, bool capsOnly) {
  EngineTestAccess a(e);
  Reference ref{a};
  int fixed = 0;
  for (const auto& w : words) {
    ASSERT_EQ(a.scoreIn(w, capsOnly), ref.scoreIn(w, capsOnly)) << w;
    std::string want = ref.best(w, capsOnly);
    ASSERT_EQ(Best(a, w, capsOnly), want) << w << (capsOnly ? " (caps only)" : "");
    if (!want.empty()) {
      ASSERT_EQ(a.scoreIn(want, capsOnly), ref.scoreIn(want, capsOnly)) << want;
    }
    fixed += !want.empty();
  }
  EXPECT_GT(fixed, 0);
}

TEST(BestAgreesWithReference, English) {
  auto en = LoadBuiltinDict("en");
  ASSERT_TRUE(en.ok());
  auto e = Make({*en});
  ExpectSameAsReference(*e, Misspell({*en}, 300, 1), false);
}

TEST(BestAgreesWithReference, FourLanguages) {
  std::vector<DictRef> dicts;
  for (auto lang : {"en", "de", "fr", "es"}) {
    auto d = LoadBuiltinDict(lang);
    ASSERT_TRUE(d.ok()) << lang;
    dicts.push_back(*d);
  }
  auto e = Make(dicts);
  auto words = Misspell(dicts, 120, 2);
  ExpectSameAsReference(*e, words, false);
  // Caps-only mode is checked on the first 40 misspellings only.
  ExpectSameAsReference(*e, std::vector<std::string>(words.begin(), words.begin() + 40), true);
}

TEST(BestAgreesWithReference, ListsOutOfOrder) {
  // Counts that rise along the list must not cut the distance-two pass short.
  Words words = {{"abcdefgh", 1},  {"abcdefgi", 2},  {"abcdefij", 30}, {"abcdeghi", 40},
                 {"abcdfegh", 3},  {"abdcefgh", 90}, {"abcdefg", 5},   {"abcdefghij", 60},
                 {"abcdxygh", 70}, {"abcdefxy", 2},  {"abcdezgh", 10}};
  // The second list adds two more words starting with "abcdef", so the distance-two candidates
  // come from two lists.
  auto e = Make({MakeDict("xx", words), MakeDict("yy", {{"abcdefzz", 1}, {"abcdefyy", 20}})});
  std::vector<std::string> typed;
  for (auto w : {"abcdefgh", "abcdfghe", "abcdxyzh", "abcdefzy", "abcdezzz", "abcdhgfe", "abcxxfgh",
                 "abdcfegh", "abcdefghijk", "abcdeffgg"})
    typed.push_back(w);
  ExpectSameAsReference(*e, typed, false);
}

TEST(BestAgreesWithReference, SameWordsInSeveralLists) {
  // Falling counts, so the distance-two pass stops early; the same words
  // with other counts in a second list and among the extra English words.
  Words xx = {{"abcdefgh", 90}, {"abcdxygh", 70}, {"abdcefgh", 60}, {"abcdeghi", 40},
              {"abcdefij", 30}, {"abcdezgh", 10}, {"abcdfegh", 3},  {"abcdefgi", 2}};
  Words yy = {{"abcdezgh", 500}, {"abcdfegh", 80}, {"abcdefgh", 5}, {"abcdxygh", 1}};
  auto e = Make({MakeDict("xx", xx), MakeDict("yy", yy)});
  EngineTestAccess a(*e);
  // The extra words are edited directly, and `overlayChanged` lets the engine see them;
  // `Reference` reads `extra()` itself. A score of 0.7 still clears the 0.5 minimum for distance
  // two.
  a.extra()["abcdefxy"] = 20;
  a.extra()["abcdexyz"] = 0.7;
  a.overlayChanged();
  std::vector<std::string> typed;
  for (auto w : {"abcdefgh", "abcdfghe", "abcdxyzh", "abcdefzy", "abcdezzz", "abcdhgfe", "abcxxfgh",
                 "abdcfegh", "abcdefghijk", "abcdeffgg", "abcdezhg", "abcdexyy"})
    typed.push_back(w);
  ExpectSameAsReference(*e, typed, false);
}

// ---- restoreAccents ----

DictRef French(Words words) {
  // Words of count 1 made from the accented letters put those letters into the list; the accent
  // tests depend on them, e.g. "e" gets four variants from é, è, ê and ë.
  for (auto l : {"ç", "ô", "é", "è", "ê", "ë"}) words.push_back({Many(l), 1});
  return MakeDict("fr", words, {.elision = true});
}

// The straightforward accent search: every combination built and looked up.
struct RefAccent {
  std::string fix;
  bool tried = false, ok = false;
};
// In each list with an accent table (and `capNouns` in caps-only mode), every position whose
// letter has variants is expanded and each combination is looked up. The best and second finds are
// tracked across all lists by per-million frequency.
RefAccent RefRestoreAccents(EngineTestAccess& a, const std::string& word, bool capsOnly) {
  std::u32string w = base::ToU32(word);
  std::string best, second;
  double bestFreq = 0, secondFreq = 0;
  bool found = false;
  for (const auto& d : a.dicts()) {
    if (d->accents.empty() || (capsOnly && !d->capNouns)) continue;
    std::vector<size_t> pos;
    size_t combos = 1;
    // The count of combinations is the product of (variants + 1) per position. Counting stops once
    // it passes 4096, and that list is then skipped entirely.
    for (size_t i = 0; i < w.size() && combos <= 4096; ++i) {
      auto it = d->accents.find(w[i]);
      if (it == d->accents.end()) continue;
      combos *= it->second.size() + 1;
      pos.push_back(i);
    }
    if (combos > 4096 || pos.empty()) continue;
    std::u32string c = w;
    // Depth-first over the positions, original letter first, then each variant; the unchanged
    // typed word is not a find.
    std::function<void(size_t)> walk = [&](size_t k) {
      if (k == pos.size()) {
        if (c == w) return;
        std::string cw = base::ToUtf8(c);
        uint32_t n = d->count(cw);
        if (!n) return;
        double p = d->perMillion(n);
        // The best word met again, in this list or a later one, keeps its larger frequency.
        if (found && cw == best) {
          bestFreq = std::max(bestFreq, p);
        } else if (p > bestFreq) {
          second = best;
          secondFreq = bestFreq;
          best = cw;
          bestFreq = p;
          found = true;
        } else if (p > secondFreq && cw != second) {
          second = cw;
          secondFreq = p;
        }
        return;
      }
      const auto& variants = d->accents.at(w[pos[k]]);
      c[pos[k]] = w[pos[k]];
      walk(k + 1);
      for (char32_t v : variants) {
        c[pos[k]] = v;
        walk(k + 1);
      }
      // Restores the original letter so the caller's next variant starts from the typed word.
      c[pos[k]] = w[pos[k]];
    };
    walk(0);
  }
  if (!found) return {};
  // A find that is rarer than 0.25 per million, or not at least twice the second, is tried but not
  // accepted: "ete" with 12 against 6 passes, while "cote" with 10 against 6 does not.
  if (bestFreq < 0.25 || bestFreq < 2 * secondFreq) return {{}, true, false};
  return {best, true, true};
}

TEST(RestoreAccentsAgreesWithReference, FourLanguages) {
  std::vector<DictRef> dicts;
  for (auto lang : {"fr", "de", "es", "en"}) {
    auto d = LoadBuiltinDict(lang);
    ASSERT_TRUE(d.ok()) << lang;
    dicts.push_back(*d);
  }
  auto e = Make(dicts);
  EngineTestAccess a(*e);
  std::mt19937 rng(9);
  int accepted = 0;
  for (int k = 0; k < 1500; ++k) {
    // A word of one of the lists with its accents left out.
    const Dict& d = *dicts[k % 3];
    std::u32string w = base::ToU32(d.word(rng() % 20000));
    for (char32_t& c : w)
      if (char32_t b = foldTable(c)) c = b;
    std::string word = base::ToUtf8(w);
    // Every fifth word is checked in caps-only mode.
    bool capsOnly = k % 5 == 0;
    auto want = RefRestoreAccents(a, word, capsOnly);
    auto got = a.restoreAccents(word, capsOnly);
    ASSERT_EQ(got.fix, want.fix) << word;
    ASSERT_EQ(got.tried, want.tried) << word;
    ASSERT_EQ(got.ok, want.ok) << word;
    accepted += got.ok;
  }
  EXPECT_GT(accepted, 100);
}

TEST(RestoreAccents, FindsTheLeadingSpelling) {
  auto e = Make({French(
      {{"garçon", 50}, {"bientôt", 40}, {"côte", 10}, {"coté", 6}, {"été", 12}, {"étê", 6}})});
  EngineTestAccess a(*e);
  auto g = a.restoreAccents("garcon", false);
  EXPECT_TRUE(g.ok && g.tried);
  EXPECT_EQ(g.fix, "garçon");
  EXPECT_EQ(a.restoreAccents("bientot", false).fix, "bientôt");
  auto close = a.restoreAccents("cote", false);  // 10 against 6: within a factor of 2
  EXPECT_TRUE(close.tried);
  EXPECT_FALSE(close.ok);
  auto two = a.restoreAccents("ete", false);  // 12 against 6: exactly twice
  EXPECT_TRUE(two.ok);
  EXPECT_EQ(two.fix, "été");
  auto none = a.restoreAccents("maison", false);
  EXPECT_FALSE(none.tried || none.ok);
  EXPECT_FALSE(a.restoreAccents("garcon", true).tried);  // French does not capitalise nouns
}

TEST(RestoreAccents, SecondFindKeepsItsFirstFrequency) {
  // Variants come ascending ("è" before "é"). The first list makes "èté" (7)
  // the best and "éte" (3) the second; "été" (3), met later, is no higher and
  // takes nothing. The second list's "éte" (4) is already the second find and
  // does not raise it, so 7 against 3 leads.
  auto a = MakeDict("fr", {{"èté", 7}, {"éte", 3}, {"été", 3}, {Many("é"), 1}, {Many("è"), 1}});
  auto b = MakeDict("fr", {{"éte", 4}, {Many("é"), 1}});
  auto e = Make({a, b});
  EngineTestAccess acc(*e);
  auto got = acc.restoreAccents("ete", false);
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.fix, "èté");
}

TEST(RestoreAccents, RareFindIsTriedNotAccepted) {
  auto e = Make({French({{"garçon", 2}})}, DefaultSettings());
  auto rare = Make({[] {
    Words w = {{"garçon", 2}};
    for (auto l : {"ç", "ô", "é", "è", "ê", "ë"}) w.push_back({Many(l), 1});
    return MakeDict("fr", w, {}, 10000000);  // 0.2 per million
  }()});
  EngineTestAccess a(*e), r(*rare);
  EXPECT_TRUE(a.restoreAccents("garcon", false).ok);
  auto low = r.restoreAccents("garcon", false);
  EXPECT_TRUE(low.tried);
  EXPECT_FALSE(low.ok);
}

TEST(RestoreAccents, AtMost4096Combinations) {
  // "e" has four variants here: five e's make 3,125 combinations, six 15,625.
  auto e = Make({French({{"éeeee", 50}, {"éeeeee", 50}})});
  EngineTestAccess a(*e);
  EXPECT_EQ(a.restoreAccents("eeeee", false).fix, "éeeee");
  // Six e's make more than 4096 combinations, so nothing is even tried.
  EXPECT_FALSE(a.restoreAccents("eeeeee", false).tried);

  // "c" with "ç" alone: twelve c's make exactly 4,096, which is still tried.
  std::string c12(12, 'c'), c13(13, 'c');
  auto c = Make(
      {MakeDict("fr", {{"ç" + c12.substr(1), 50}, {"ç" + c13.substr(1), 50}, {Many("ç"), 1}})});
  EngineTestAccess ac(*c);
  EXPECT_EQ(ac.restoreAccents(c12, false).fix, "ç" + c12.substr(1));
  EXPECT_FALSE(ac.restoreAccents(c13, false).tried);
}

// The real lists seldom give two candidates exactly the same score. Small
// random lists with counts that are powers of two or five times them do, so
// the early exits of both searches meet exact ties, leads of exactly 2 and 4
// and the exact minimum frequencies; some lists rise in count, some words
// are shared, extra or dropped.
TEST(SearchesAgreeWithReference, SmallListsWithTies) {
  std::mt19937 rng(5);
  const std::u32string letters = U"abceéçoöδ";
  auto word = [&](size_t minLen) {
    std::u32string w;
    for (size_t j = 0, n = minLen + rng() % 8; j < n; ++j)
      w += letters[rng() % (j == 0 ? 4 : letters.size())];
    return w;
  };
  // Counts four times apart score exactly twice apart.
  const uint32_t counts[] = {1, 2, 4, 5, 8, 16, 20, 32, 64, 80};
  int fixed = 0, accents = 0;
  for (int round = 0; round < 100; ++round) {
    std::vector<DictRef> dicts;
    for (int k = 0, n = 1 + rng() % 3; k < n; ++k) {
      Words words;
      for (int i = 0, m = 5 + rng() % 40; i < m; ++i)
        words.push_back({base::ToUtf8(word(3)), counts[rng() % std::size(counts)]});
      // Sorting by word, then by count, and removing repeats keeps each word once, with its
      // smallest drawn count.
      std::sort(words.begin(), words.end());
      words.erase(std::unique(words.begin(), words.end(),
                              [](auto& x, auto& y) { return x.first == y.first; }),
                  words.end());
      // Half the lists are reordered by falling count, stably; the rest stay alphabetical.
      if (rng() % 2) {
        std::stable_sort(words.begin(), words.end(),
                         [](auto& x, auto& y) { return x.second > y.second; });
      }
      for (auto l : {"é", "ç", "ö"})
        if (rng() % 2) words.push_back({Many(l), 1});
      // Out of ten million, a count of 5 is exactly the 0.5 per million that
      // a distance-two candidate needs.
      dicts.push_back(
          MakeDict("xx", words, {.capNouns = rng() % 2 == 0}, rng() % 2 ? 1000000 : 10000000));
    }
    auto e = Make(dicts);
    EngineTestAccess a(*e);
    // In half the rounds, five extra words are added with scores from 0.5 to 4 in steps of 0.5,
    // and one random word of each list is dropped.
    if (rng() % 2) {
      for (int i = 0; i < 5; ++i) a.extra()[base::ToUtf8(word(3))] = (1 + rng() % 8) * 0.5;
      for (const auto& d : dicts) a.dropped().insert(std::string(d->word(rng() % d->size())));
      a.overlayChanged();
    }
    Reference ref{a};
    for (int q = 0; q < 40; ++q) {
      const Dict& d = *dicts[rng() % dicts.size()];
      std::u32string w = base::ToU32(d.word(rng() % d.size()));
      // A third of the typed words join two list words, giving longer inputs.
      if (rng() % 3 == 0) w += base::ToU32(d.word(rng() % d.size()));
      // Up to two edits after the first letter. The fourth draw instead strips all accents, making
      // inputs for the accent search.
      for (int x = rng() % 3; x > 0 && w.size() > 1; --x) {
        size_t p = 1 + rng() % (w.size() - 1);
        if (!InsertDeleteOrReplace(w, p, rng, letters))
          for (char32_t& c : w)
            if (char32_t b = foldTable(c)) c = b;
      }
      const std::string typed = base::ToUtf8(w);
      for (bool capsOnly : {false, true}) {
        std::string want = ref.best(typed, capsOnly);
        ASSERT_EQ(Best(a, typed, capsOnly), want) << typed << " round " << round;
        fixed += !want.empty();
        auto wantAccent = RefRestoreAccents(a, typed, capsOnly);
        auto gotAccent = a.restoreAccents(typed, capsOnly);
        ASSERT_EQ(gotAccent.fix, wantAccent.fix) << typed << " round " << round;
        ASSERT_EQ(gotAccent.tried, wantAccent.tried) << typed << " round " << round;
        ASSERT_EQ(gotAccent.ok, wantAccent.ok) << typed << " round " << round;
        accents += gotAccent.ok;
      }
    }
  }
  EXPECT_GT(fixed, 1000);
  EXPECT_GT(accents, 50);
}

// ---- isCompound ----

TEST(IsCompound, GermanParts) {
  // German with noun capitals and compounding; "seltn" at 4 in ten million is 0.4 per million.
  auto de = MakeDict("de",
                     {{"haus", 10},
                      {"boot", 10},
                      {"zeit", 10},
                      {"bahn", 10},
                      {"hof", 10},
                      {"tor", 10},
                      {"kind", 10},
                      {"garten", 10},
                      {"seltn", 4}},
                     {.capNouns = true, .compounds = true}, 10000000);
  auto en = MakeDict("en", {{"boat", 100}});
  auto e = Make({de, en});
  EngineTestAccess a(*e);
  struct Case {
    const char* word;
    bool want;
  } cases[] = {
      {"hausboot", true},          {"haussboot", true},
      {"hausesboot", true},        {"kindergarten", false},  // "er" is no link
      {"kindesgarten", true},      {"hausnboot", true},
      {"hauseboot", true},         {"hausbootzeit", true},
      {"hausbootzeitbahn", false},                         // at most three parts
      {"bahnhof", false},          {"hoftorhaus", false},  // three-letter parts never count
      {"hausboat", false},                                 // "boat" is English only
      {"hausseltn", false},                                // 0.4 per million
      {"hausxboot", false},        {"haus", false},
      {"gartenhaus", true},  // parts as long as the longest word
  };
  // German alone: no English words longer than its own.
  auto alone = Make({de});
  // Each case must hold for the engine with English added, for German alone, and for `splits`
  // called directly with at most three parts.
  for (const auto& c : cases) {
    EXPECT_EQ(a.isCompound(c.word), c.want) << c.word;
    EXPECT_EQ(EngineTestAccess(*alone).isCompound(c.word), c.want) << c.word;
    EXPECT_EQ(splits(*de, base::ToU32(c.word), 3), c.want) << c.word;
  }
  auto english = Make({MakeDict("en", {{"haus", 10}, {"boot", 10}})});  // no compounding
  EXPECT_FALSE(EngineTestAccess(*english).isCompound("hausboot"));
}

// Two or three random German words are joined, and `isCompound` must agree with `splits` limited
// to three parts. More than 100 of the 2,000 joins must count as compounds.
TEST(IsCompound, AgreesWithUnboundedSplitsOnGerman) {
  auto de = LoadBuiltinDict("de");
  ASSERT_TRUE(de.ok());
  auto e = Make({*de});
  EngineTestAccess a(*e);
  std::mt19937 rng(3);
  int yes = 0;
  for (int k = 0; k < 2000; ++k) {
    std::string w(de.value()->word(rng() % 30000));
    w += de.value()->word(rng() % 30000);
    if (k % 3 == 0) w += de.value()->word(rng() % 30000);
    bool want = splits(**de, base::ToU32(w), 3);
    ASSERT_EQ(a.isCompound(w), want) << w;
    yes += want;
  }
  EXPECT_GT(yes, 100);
}

}  // namespace
}  // namespace engine
