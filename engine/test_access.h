// Test helper: reaches into an Engine's fields and private searches. Shared
// by every engine test file so the friend is defined once.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/test_gzip.h"

namespace engine {

struct EngineTestAccess {
  explicit EngineTestAccess(Engine& e) : e(e) {}
  Engine& e;

  std::shared_mutex& mu() { return e.mu; }
  const std::vector<DictRef>& dicts() { return e.dicts; }
  auto& whitelist() { return e.whitelist; }
  auto& repl() { return e.repl; }
  auto& builtin() { return e.builtin; }
  auto& convert() { return e.convert; }
  auto& extra() { return e.extra; }
  auto& dropped() { return e.dropped; }
  std::vector<char32_t> alphabet() {
    std::vector<char32_t> out;
    for (const auto& l : e.alphabet) out.push_back(l.c);
    return out;
  }

  // The searches, run under the shared lock as Correct runs them.
  double scoreIn(std::string_view w, bool capsOnly) {
    std::shared_lock l(e.mu);
    return e.scoreIn(w, capsOnly);
  }
  Engine::Found best(std::string_view w, bool capsOnly) {
    std::shared_lock l(e.mu);
    return e.best(w, capsOnly);
  }
  Engine::AccentFound restoreAccents(std::string_view w, bool capsOnly) {
    std::shared_lock l(e.mu);
    return e.restoreAccents(w, capsOnly);
  }
  bool isCompound(std::string_view w) {
    std::shared_lock l(e.mu);
    return e.isCompound(w);
  }
  void addSpellingPairs(std::string_view text, const Dict& en) {
    std::unique_lock l(e.mu);
    e.addSpellingPairs(text, en);
    e.deriveOverlayAids();
  }
  // After changing extra or dropped directly.
  void overlayChanged() {
    std::unique_lock l(e.mu);
    e.deriveOverlayAids();
  }
};

namespace testing {

struct Flags {
  bool capNouns = false, compounds = false, elision = false;
};

using Words = std::vector<std::pair<std::string, uint32_t>>;

// A letter repeated: one list entry whose letters count `times` towards the
// letter statistics, so a fixture's accented letters become variants.
inline std::string Many(std::string_view letter, int times = 40) {
  std::string s;
  for (int i = 0; i < times; ++i) s += letter;
  return s;
}

// A small dictionary whose counts are per million: a filler entry that is no
// word of letters ("0") brings the total to 1,000,000 (or to `total`). Lines keep the given
// order (the filler goes before the first smaller count), so a fixture can
// also list its counts out of order.
inline DictRef MakeDict(std::string_view lang,
                        const std::vector<std::pair<std::string, uint32_t>>& words,
                        Flags flags = {}, uint64_t total = 1000000) {
  uint64_t sum = 0;
  for (const auto& [w, c] : words) sum += c;
  uint32_t filler = sum < total ? static_cast<uint32_t>(total - sum) : 0;
  std::string text;
  for (const auto& [w, c] : words) {
    if (filler && c < filler) {
      text += "0\t" + std::to_string(filler) + "\n";
      filler = 0;
    }
    text += w + "\t" + std::to_string(c) + "\n";
  }
  if (filler) text += "0\t" + std::to_string(filler) + "\n";
  auto d = LoadDict(lang, Gzip(text));
  if (!d.ok()) return nullptr;
  auto dict = std::const_pointer_cast<Dict>(*d);
  dict->capNouns = flags.capNouns;
  dict->compounds = flags.compounds;
  dict->elision = flags.elision;
  return dict;
}

}  // namespace testing

}  // namespace engine
