// Correct on the built-in dictionaries, English alone and with three more
// languages: a known word, misspellings of 6 and 10 letters (the latter
// through the distance-two pass), an unaccented French word, German
// compounds of three parts (settled by the compound test) and of six (not a
// compound: searched in full) and a 200-letter word, which must stay bounded. Misspellings of
// 5 to 14 letters made from common English words give the spread.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "engine/dict.h"
#include "engine/engine.h"

namespace {

const std::vector<engine::DictRef>& Dicts(const std::string& langs) {
  static std::map<std::string, std::vector<engine::DictRef>> cache;
  auto& v = cache[langs];
  if (v.empty()) {
    for (std::string_view code : base::Split(langs, ",")) {
      auto d = engine::LoadBuiltinDict(code);
      if (!d.ok()) std::abort();
      v.push_back(*d);
    }
  }
  return v;
}

engine::Engine& EngineFor(const std::string& langs) {
  static std::map<std::string, std::unique_ptr<engine::Engine>> cache;
  auto& e = cache[langs];
  if (!e) {
    e = engine::New(engine::DefaultSettings(), Dicts(langs));
    engine::ensureKeepLists();
  }
  return *e;
}

void BM_Correct(benchmark::State& state, std::string langs, std::string word) {
  engine::Engine& e = EngineFor(langs);
  state.SetLabel(e.Correct(word, false).text);
  for (auto _ : state) benchmark::DoNotOptimize(e.Correct(word, false));
}

// Common English words of 5 to 14 letters, each with one or two random
// edits after the first letter.
std::vector<std::string> Misspellings() {
  const engine::Dict& en = *Dicts("en")[0];
  std::mt19937 rng(11);
  std::vector<std::string> out;
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  while (out.size() < 2000) {
    std::string w(en.word(rng() % 30000));
    if (w.size() < 5 || w.size() > 14 || w.find('\'') != std::string::npos) continue;
    for (int e = 1 + rng() % 2; e > 0; --e) {
      size_t p = 1 + rng() % (w.size() - 1);
      switch (rng() % 4) {
        case 0:
          w.insert(w.begin() + static_cast<long>(p), letters[rng() % 26]);
          break;
        case 1:
          w.erase(p, 1);
          break;
        case 2:
          w[p] = letters[rng() % 26];
          break;
        default:
          if (p + 1 < w.size()) std::swap(w[p], w[p + 1]);
      }
    }
    if (w.size() >= 5 && w.size() <= 14) out.push_back(w);
  }
  return out;
}

void BM_Misspellings(benchmark::State& state, std::string langs) {
  engine::Engine& e = EngineFor(langs);
  static const std::vector<std::string> words = Misspellings();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(e.Correct(words[i], false));
    if (++i == words.size()) i = 0;
  }
}

// A fresh engine: the English overlay and the search aids of every list.
void BM_New(benchmark::State& state, std::string langs) {
  const auto& dicts = Dicts(langs);
  for (auto _ : state) benchmark::DoNotOptimize(engine::New(engine::DefaultSettings(), dicts));
}

std::string Letters200() {
  std::mt19937 rng(5);
  std::string w;
  for (int i = 0; i < 200; ++i) w += static_cast<char>('a' + rng() % 26);
  return w;
}

const int registered = [] {
  const std::pair<const char*, std::string> words[] = {
      {"known", "house"},
      {"misspelled6", "freind"},
      {"misspelled10", "seperately"},
      {"french_unaccented", "bientot"},
      {"german_compound", "fensterrahmenfarbe"},
      {"german_long_compound", "donaudampfschiffahrtskapitaensmuetze"},
      {"letters200", Letters200()},
  };
  for (std::string langs : {"en", "en,de,fr,es"}) {
    for (const auto& [name, word] : words) {
      benchmark::RegisterBenchmark(("Correct/" + langs + "/" + name).c_str(), BM_Correct, langs,
                                   word);
    }
    benchmark::RegisterBenchmark(("Correct/" + langs + "/misspellings_5_to_14").c_str(),
                                 BM_Misspellings, langs);
    benchmark::RegisterBenchmark(("New/" + langs).c_str(), BM_New, langs)
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
