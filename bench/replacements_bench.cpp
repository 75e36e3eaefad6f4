// Installing a replacement list and the lookups the watcher makes on every
// key press. SetReplacements of a 5,000-entry list must stay well under
// 50 ms; the lookups must not grow with the list.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "engine/engine.h"

namespace {

// A list shaped like a heavy user's: mostly word triggers, some phrases,
// a few instant triggers, results of a sentence or so.
std::vector<engine::Replacement> MakeList(int n) {
  std::mt19937 rng(42);
  auto word = [&](int lo, int hi) {
    std::string w;
    int len = lo + static_cast<int>(rng() % (hi - lo + 1));
    for (int i = 0; i < len; ++i) w += static_cast<char>('a' + rng() % 26);
    return w;
  };
  std::vector<engine::Replacement> list;
  list.reserve(n);
  for (int i = 0; i < n; ++i) {
    // One in twenty instant, five in twenty phrases, the rest words.
    std::string t;
    int kind = i % 20;
    if (kind == 0) {
      t = word(1, 3) + "*";
    } else if (kind <= 5) {
      t = word(2, 6) + " " + word(1, 6);
    } else {
      t = word(2, 8);
    }
    if (i % 7 == 0) t[0] = static_cast<char>(t[0] - 'a' + 'A');
    list.push_back({t, word(10, 40) + " " + word(5, 20)});
  }
  return list;
}

void BM_SetReplacements(benchmark::State& state) {
  auto list = MakeList(static_cast<int>(state.range(0)));
  auto e = engine::New(engine::DefaultSettings(), {});
  for (auto _ : state) e->SetReplacements(list);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SetReplacements)->Arg(500)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The check after each word character, with the typed word a miss or a hit.
void BM_Ready(benchmark::State& state) {
  auto list = MakeList(static_cast<int>(state.range(0)));
  auto e = engine::New(engine::DefaultSettings(), {});
  e->SetReplacements(list);
  std::vector<std::string> asks = {"hellowor", base::ToLower(list[7].Trigger), "Thx",
                                   list[11].Trigger};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(e->Ready(asks[i++ % asks.size()]));
}
BENCHMARK(BM_Ready)->Arg(500)->Arg(5000)->Arg(20000);

void BM_Phrase(benchmark::State& state) {
  auto list = MakeList(static_cast<int>(state.range(0)));
  auto e = engine::New(engine::DefaultSettings(), {});
  e->SetReplacements(list);
  std::vector<std::string> asks = {"see you", list[1].Trigger};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(e->Phrase(asks[i++ % asks.size()]));
}
BENCHMARK(BM_Phrase)->Arg(500)->Arg(5000)->Arg(20000);

void BM_InstantAhead(benchmark::State& state) {
  auto list = MakeList(static_cast<int>(state.range(0)));
  auto e = engine::New(engine::DefaultSettings(), {});
  e->SetReplacements(list);
  std::vector<std::string> asks = {"hello", list[0].Trigger.substr(0, 1), "x"};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(e->InstantAhead(asks[i++ % asks.size()]));
}
BENCHMARK(BM_InstantAhead)->Arg(500)->Arg(5000)->Arg(20000);

// The plain walk over the phrase triggers that the table of beginnings
// replaces, for comparison.
void BM_InstantAheadWalk(benchmark::State& state) {
  auto list = MakeList(static_cast<int>(state.range(0)));
  std::vector<std::string> phrases;
  for (const auto& r : list) {
    std::string t = base::ToLower(r.Trigger);
    if (!engine::plainWord(t)) phrases.push_back(t);
  }
  std::vector<std::string> asks = {"hello", list[0].Trigger.substr(0, 1), "x"};
  size_t i = 0;
  for (auto _ : state) {
    std::string lt = base::ToLower(asks[i++ % asks.size()]);
    bool found = false;
    for (const auto& k : phrases) {
      if (k.size() > lt.size() && engine::endsInstant(k) && k.starts_with(lt)) {
        found = true;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_InstantAheadWalk)->Arg(500)->Arg(5000)->Arg(20000);

}  // namespace

BENCHMARK_MAIN();
