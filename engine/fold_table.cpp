// Fixed tables of the engine: keyboard neighbours and accent folding.
#include <algorithm>
#include <array>
#include <utility>

#include "engine/dict.h"

namespace engine {

namespace {

// QWERTY neighbours; deliberately not symmetric ("l" has "p", "p" lacks "l").
constexpr std::array<std::string_view, 26> kNeighbours = {
    "qsz",  "vghn", "xdfv", "sefcx", "wrd",  "drgvc", "fthbv", "gyjnb", "uok",
    "hukmn", "jilm", "kop", "njk",  "bhjm",  "ipl",  "o",     "wa",    "etf",
    "awdxz", "ryg", "yij",  "cfgb", "qes",   "zsdc", "tuh",   "asx",
};

// One base letter and the accented characters that fold to it.
struct Fold {
  char32_t base;
  std::u32string_view accented;
};
constexpr Fold kFolds[] = {
    {U'a', U"\u00E0\u00E1\u00E2\u00E3\u00E4\u00E5\u0101\u0103\u0105\u1EA7"},
    {U'c', U"\u00E7\u0107\u010D"},
    {U'e', U"\u00E8\u00E9\u00EA\u00EB\u0113\u0119\u011B"},
    {U'i', U"\u00EC\u00ED\u00EE\u00EF\u012B"},
    {U'n', U"\u00F1\u0144\u0146\u0148"},
    {U'o', U"\u00F2\u00F3\u00F4\u00F5\u00F6\u00F8\u014D\u1EE3"},
    {U'u', U"\u00F9\u00FA\u00FB\u00FC\u016B\u016F\u01B0"},
    {U'y', U"\u00FD\u1EF3"},
    {U'd', U"\u010F\u0111"},
    {U'g', U"\u0123"},
    {U'k', U"\u0137"},
    {U'l', U"\u013A\u013C\u013E\u0142"},
    {U'r', U"\u0155\u0159"},
    {U's', U"\u015B\u015F\u0161\u0219"},
    {U't', U"\u0163\u0165\u021B"},
    {U'z', U"\u017A\u017C\u017E"},
    {U'\u03B9', U"\u0390\u03AF\u03CA\u1F76"},
    {U'\u03B1', U"\u03AC"},
    {U'\u03B5', U"\u03AD"},
    {U'\u03B7', U"\u03AE"},
    {U'\u03C5', U"\u03B0\u03CB\u03CD"},
    {U'\u03BF', U"\u03CC"},
    {U'\u03C9', U"\u03CE"},
    {U'\u0435', U"\u0451"},
    {U'\u043A', U"\u045C"},
    {U'\u0438', U"\u045D"},
};

// Sorted (accented, base) pairs, built once when the component is first used.
const std::vector<std::pair<char32_t, char32_t>>& FoldPairs() {
  // The static local is built once on first call. The pairs are sorted by accented character so
  // that foldTable can binary-search them.
  static const auto pairs = [] {
    std::vector<std::pair<char32_t, char32_t>> v;
    for (const Fold& f : kFolds)
      for (char32_t c : f.accented) v.emplace_back(c, f.base);
    std::sort(v.begin(), v.end());
    return v;
  }();
  return pairs;
}

}  // namespace

// Only the lower-case letters a to z have neighbours; any other character, capitals included, gets
// an empty view.
std::string_view keyNeighbours(char32_t c) {
  if (c < U'a' || c > U'z') return {};
  return kNeighbours[c - U'a'];
}

// Searching for (c, 0) lands on the first pair whose accented character is c, since no base is
// below 0. Returns 0 for any character that is not in the table, plain letters included.
char32_t foldTable(char32_t c) {
  const auto& v = FoldPairs();
  auto it = std::lower_bound(v.begin(), v.end(), std::make_pair(c, char32_t{0}));
  return it != v.end() && it->first == c ? it->second : 0;
}

// Counts the accented characters over all rows, not the rows.
size_t foldTableSize() { return FoldPairs().size(); }

}  // namespace engine
