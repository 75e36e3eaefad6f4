// The engine's settings and its answer for a finished word.
#include "engine/engine.h"

#include <algorithm>
#include <mutex>

#include "base/unicode.h"
#include "engine/aids.h"

namespace engine {

Settings DefaultSettings() {
  return Settings{};
}

std::unique_ptr<Engine> New(const Settings& set, const std::vector<DictRef>& dicts) {
  // The engine is created empty and then configured, so New and a later Configure share one path.
  auto e = std::make_unique<Engine>(Engine::Key{});
  e->Configure(set, dicts);
  return e;
}

Settings Engine::settings() const {
  // Returns a copy taken under the shared lock, so it never sees a half-applied Configure.
  std::shared_lock lock(mu);
  return set;
}

void Engine::Configure(Settings s, const std::vector<DictRef>& ds) {
  // MinLength is at least 2, which the elision path relies on to reject a one-letter rest.
  if (s.MinLength < 2) s.MinLength = 2;

  // What the searches derive from a dictionary alone is worked out before
  // taking the lock (loaded dictionaries never change), and kept for the
  // dictionaries that stay.
  std::vector<std::shared_ptr<const DictAids>> kept;
  {
    std::shared_lock lock(mu);
    for (const auto& d : ds) {
      auto it = std::find(dicts.begin(), dicts.end(), d);
      // Aids are reused only when the same shared pointer was configured before; a reloaded copy
      // of the same list gets new aids.
      kept.push_back(it == dicts.end() ? nullptr : aids[it - dicts.begin()]);
    }
  }
  // New aids are computed with no lock held, so Correct can keep running meanwhile.
  for (size_t i = 0; i < ds.size(); ++i) {
    if (kept[i]) continue;
    const Dict& d = *ds[i];
    auto a = std::make_shared<DictAids>();
    a->masks.resize(d.size());
    a->words.assign(quick::kFilterCells, 0);
    uint32_t prev = UINT32_MAX;
    for (uint32_t id = 0; id < d.size(); ++id) {
      a->longest = std::max(a->longest, d.charsAt(id));
      a->longestBytes = std::max(a->longestBytes, d.word(id).size());
      uint32_t c = d.countAt(id);
      // descending stays true only if no count is above the one before it, in list order.
      if (c > prev) a->descending = false;
      prev = c;
      a->masks[id] = quick::LetterMask(d.word(id));
      quick::FilterAdd(a->words, quick::WordHash64(d.word(id)));
    }
    // Lengths are saturated at 255: such a list gives no usable bound.
    if (a->longest >= 255) a->longest = UINT32_MAX;
    kept[i] = std::move(a);
  }

  // Settings, dictionaries and aids are replaced together under the exclusive lock, keeping
  // aids[i] matched to dicts[i].
  std::unique_lock lock(mu);
  set = std::move(s);
  dicts = ds;
  aids = std::move(kept);

  std::vector<char32_t> letters;
  // The merged alphabet is the union of every dictionary's letters, sorted ascending, and each
  // letter is kept with its UTF-8 length and quick::Poly value.
  for (const auto& d : dicts) {
    for (char32_t c : d->alphabet) {
      if (std::find(letters.begin(), letters.end(), c) == letters.end()) letters.push_back(c);
    }
  }
  std::sort(letters.begin(), letters.end());
  alphabet.clear();
  for (char32_t c : letters) {
    std::string enc = base::ToUtf8(c);
    alphabet.push_back({c, quick::Poly(enc), enc.size()});
  }

  // deriveOverlayAids runs last and reads aids, extra and dropped as they stand at that point.
  buildEnglishOverlay();
  deriveOverlayAids();
}

void Engine::deriveOverlayAids() {
  known.clear();
  // known is the OR of every dictionary's word filter plus the extra words; it is left empty when
  // there are neither dictionaries nor extra words.
  if (!dicts.empty() || !extra.empty()) {
    known.assign(quick::kFilterCells, 0);
    for (const auto& a : aids) {
      for (size_t i = 0; i < known.size(); ++i) known[i] |= a->words[i];
    }
    for (const auto& [w, f] : extra) quick::FilterAdd(known, quick::WordHash64(w));
  }
  longest = 0;
  // A dictionary whose longest was set to UINT32_MAX leaves longest unbounded.
  for (const auto& a : aids) longest = std::max(longest, a->longest);
  extraByFirst.clear();
  for (const auto& [w, f] : extra) {
    std::u32string cp = base::ToU32(w);
    if (cp.empty()) continue;
    unsigned n = static_cast<unsigned>(cp.size());
    extraByFirst.push_back({cp[0], n, quick::LetterMask(w), w});
    longest = std::max(longest, n);
  }
  // Sorting by first code point, then by word, puts each first character's words next to each
  // other.
  std::sort(extraByFirst.begin(), extraByFirst.end(), [](const ExtraWord& a, const ExtraWord& b) {
    return a.first != b.first ? a.first < b.first : a.word < b.word;
  });
  // At most half full, so a probe for a word that is absent ends soon.
  overlay.clear();
  if (!extra.empty() || !dropped.empty()) {
    size_t slots = 16;
    while (slots < 2 * (extra.size() + dropped.size())) slots *= 2;
    overlay.assign(slots, {});
    // Finds the word's slot or claims the first empty one, which a null word marks. The slot
    // points into extra or dropped, so those must outlive overlay, and a word in both gets one
    // slot with both fields set.
    auto entry = [&](const std::string& w) -> OverlayEntry& {
      uint64_t h = quick::WordHash64(w);
      for (size_t i = h & (slots - 1);; i = (i + 1) & (slots - 1)) {
        OverlayEntry& e = overlay[i];
        if (!e.word) {
          e.hash = h;
          e.word = &w;
          return e;
        }
        if (e.hash == h && *e.word == w) return e;
      }
    };
    for (const auto& [w, f] : extra) entry(w).extra = f;
    for (const auto& w : dropped) entry(w).dropped = true;
  }
}

// Only letters decide all-caps, so "R2D" gets an upper-case fix; a single character such as "I",
// or a word such as "The", only gets its first letter raised.
std::string matchCase(std::string_view word, std::string_view fix) {
  bool anyLetter = false, allUpper = true;
  size_t chars = 0;
  char32_t first = 0;
  for (size_t i = 0; i < word.size();) {
    base::Decoded d = base::DecodeAt(word, i);
    if (chars == 0) first = d.cp;
    ++chars;
    if (base::IsLetter(d.cp)) {
      anyLetter = true;
      if (!base::IsUpper(d.cp)) allUpper = false;
    }
    i += d.len;
  }
  if (anyLetter && allUpper && chars > 1) return base::ToUpper(fix);
  if (chars > 0 && base::IsUpper(first)) return base::UpperFirst(fix);
  return std::string(fix);
}

// True when every character is upper case and there are 1 to max of them; a digit or an empty word
// gives false.
bool shortCaps(std::string_view word, int max) {
  int n = 0;
  for (size_t i = 0; i < word.size();) {
    base::Decoded d = base::DecodeAt(word, i);
    if (!base::IsUpper(d.cp)) return false;
    ++n;
    i += d.len;
  }
  return n >= 1 && n <= max;
}

namespace {

// A form to put in place of the word, case matched; no fix when that gives
// the word back.
Correction Give(std::string_view word, std::string_view form) {
  std::string out = matchCase(word, form);
  // A fix equal to the typed word counts as no fix.
  if (out == word) return {};
  return {std::move(out), true};
}

// A result taken as it is, without case matching.
Correction GiveAsIs(std::string_view word, std::string out) {
  if (out == word) return {};
  return {std::move(out), true};
}

}  // namespace

Correction Engine::Correct(std::string_view word, bool sentenceStart) const {
  if (word.empty()) return {};
  std::shared_lock lock(mu);
  // Lookups use the lower-cased word; the typed form only decides the case of the fix.
  const std::string lw = base::ToLower(word);

  // The order of the checks sets precedence: a replacement beats the whitelist and keep lists, and
  // those beat the built-in fixes and everything after.
  if (auto it = repl.find(lw); it != repl.end()) return Give(word, it->second);
  if (whitelist.count(lw)) return {};
  ensureKeepLists();
  if (keepExtra().count(lw)) return {};

  // Built-in fixes are skipped for all-capital words of at most set.AcronymGuard characters.
  if (auto it = builtin.find(lw); it != builtin.end() && !shortCaps(word, set.AcronymGuard)) {
    std::string_view form = it->second;
    if (auto c = convert.find(it->second); c != convert.end()) form = c->second;
    // "I" and its contractions are always capitalised, whatever was typed.
    if (form == "I" || form.starts_with("I'")) return GiveAsIs(word, std::string(form));
    return Give(word, form);
  }

  // One pass over the characters: only letters and apostrophes go further.
  std::u32string cp;
  cp.reserve(word.size());
  int apostrophes = 0, upper = 0, lower = 0;
  for (size_t i = 0; i < word.size();) {
    base::Decoded d = base::DecodeAt(word, i);
    // Upper case is tested before letters, so lower counts every other letter, including letters
    // with no case.
    if (isApostrophe(d.cp)) {
      ++apostrophes;
    } else if (base::IsUpper(d.cp)) {
      ++upper;
    } else if (base::IsLetter(d.cp)) {
      ++lower;
    } else {
      return {};
    }
    cp.push_back(d.cp);
    i += d.len;
  }
  const int n = static_cast<int>(cp.size());

  const bool allCaps = upper > 0 && lower == 0;
  if (allCaps && n <= set.AcronymGuard) return {};
  // Mixed case passes only as a single capital at the front, so "iPhone" and "McDonald" are left
  // alone.
  if (upper > 0 && !allCaps && (upper != 1 || !base::IsUpper(cp[0]))) return {};
  const bool capitalised = upper == 1 && !allCaps;
  if (capitalised && nameList().count(lw)) return {};

  // run is the length of the current repeat: four equal characters in a row anywhere, or three at
  // the end as in "hmmm", mean no correction.
  for (int i = 0, run = 1; i < n; ++i) {
    run = i > 0 && cp[i] == cp[i - 1] ? run + 1 : 1;
    if (run >= 4 || (run == 3 && i == n - 1)) return {};
  }

  if (auto it = convert.find(lw); it != convert.end()) return Give(word, it->second);
  if (n < set.MinLength) return {};
  if (score(lw) > 0) return {};
  if (apostrophes > 0) return correctApostrophes(word, lw, sentenceStart, allCaps);
  if (n >= 8 && isCompound(lw)) return {};

  bool capsOnly = false;
  // A capitalised word inside a sentence may be a name: with no capitalising-nouns dictionary
  // nothing is corrected, and otherwise the searches run with capsOnly.
  if (set.ProtectNames && capitalised && !sentenceStart) {
    if (!has([](const Dict& d) { return d.capNouns; })) return {};
    capsOnly = true;
  }
  AccentFound a = restoreAccents(lw, capsOnly);
  if (a.ok) return Give(word, a.fix);
  // If accent restoration was tried and found nothing, best is not consulted.
  if (a.tried) return {};
  Found b = best(lw, capsOnly);
  if (b.ok) return Give(word, b.fix);
  return {};
}

Correction Engine::correctApostrophes(std::string_view word, std::string_view lw,
                                      bool sentenceStart, bool allCaps) const {
  std::u32string cp = base::ToU32(word);
  const size_t n = cp.size();
  // at ends at the last apostrophe; both paths below need exactly one apostrophe.
  size_t count = 0, at = 0;
  for (size_t i = 0; i < n; ++i) {
    if (isApostrophe(cp[i])) {
      ++count;
      at = i;
    }
  }

  // A possessive: fix the base, keep "'s".
  if (n > 2 && count == 1 && isApostrophe(cp[n - 2]) && (cp[n - 1] == U's' || cp[n - 1] == U'S')) {
    std::string base = base::ToUtf8(std::u32string_view(cp).substr(0, n - 2));
    // For "Teh'S" the base is "Teh" and the suffix is "'s", lower-cased whatever was typed.
    std::string suffix = base::ToLower(base::ToUtf8(std::u32string_view(cp).substr(n - 2)));
    std::string lowBase = base::ToLower(base);
    if (auto it = convert.find(lowBase); it != convert.end())
      return Give(word, it->second + suffix);
    if (static_cast<int>(n - 2) < set.MinLength || score(lowBase) > 0) return {};
    if (set.ProtectNames && base::IsUpper(cp[0]) && !allCaps && !sentenceStart) return {};
    Found b = best(lowBase, false);
    if (b.ok) return Give(word, b.fix + suffix);
    // The elision rule below never accepts the one-letter rest of a possessive.
  }

  // An elision: keep what comes before the apostrophe, fix the rest.
  if (count != 1 || !has([](const Dict& d) { return d.elision; })) return {};
  std::string rest = base::ToLower(base::ToUtf8(std::u32string_view(cp).substr(at + 1)));
  // The kept prefix has 1 to 6 characters, and the rest must meet MinLength and have no positive
  // score: "l'ecole" gives at = 1 and rest "ecole".
  if (at < 1 || at > 6 || static_cast<int>(n - at - 1) < set.MinLength || score(rest) > 0)
    return {};
  std::string fix;
  AccentFound a = restoreAccents(rest, false);
  if (a.ok) {
    fix = a.fix;
  } else if (a.tried) {
    return {};
  } else {
    Found b = best(rest, false);
    if (!b.ok) return {};
    fix = b.fix;
  }
  // The prefix as typed, followed by the fix, with no case matching.
  return GiveAsIs(word, base::ToUtf8(std::u32string_view(cp).substr(0, at + 1)) + fix);
}

}  // namespace engine
