// One key's whole road on the simulated desktop: the key event enters the
// event tap's callback, the watcher decides with the built-in English
// dictionary, the typist retypes any fix, and the front field applies what
// passes. The typist's pauses are recorded, not slept, so the figures are the
// program's own work. Each benchmark reports the median and the 99th
// percentile of single keys as counters (microseconds).
//
//   KeyRoad/plain: letters and the Space after correct words, nothing fixed.
//   KeyRoad/fix:   the Space after "teh", which retypes "the".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "bridge/bridge.h"
#include "desktop/sim/sim.h"
#include "engine/dict.h"
#include "engine/engine.h"
#include "watcher/watcher.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Road {
  Road() {
    auto d = engine::LoadBuiltinDict("en");
    if (!d.ok()) std::abort();
    eng = engine::New(engine::DefaultSettings(), {*d});
    w = watcher::New(*eng, b.platform(), nullptr, nullptr, nullptr);
    if (b.qmdStartTap() != 0) std::abort();
    b.setWatcher(w.get());
  }
  // The event a person's key makes: Space, or a letter.
  static desktop::Event Key(char c) {
    desktop::Event e;
    e.type = 10;
    e.keyDown = true;
    e.flags = 0x100;
    e.keyCode = c == ' ' ? 49 : 0;
    e.unicode = std::u16string(1, char16_t(c));
    return e;
  }
  void Reset() {
    sim.field().setText("");
    sim.field().clearApplied();
    sim.clearSteps();
  }

  desktop::sim::SimDesktop sim;
  bridge::Bridge b{sim};
  std::unique_ptr<engine::Engine> eng;
  std::unique_ptr<watcher::Watcher> w;
};

Road& TheRoad() {
  static Road r;
  return r;
}

// Sends one key down its whole road; its time is the iteration's and is kept.
void TimeKey(benchmark::State& state, Road& r, const desktop::Event& key, std::vector<double>& us) {
  auto t0 = Clock::now();
  r.sim.sendEvent(key);
  double d = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  state.SetIterationTime(d / 1e6);
  us.push_back(d);
}

void Report(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  if (us.empty()) return;
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void KeyRoadPlain(benchmark::State& state) {
  Road& r = TheRoad();
  const std::string text =
      "the people of this world would like to know where they are going and what they will "
      "find there when the time comes ";
  std::vector<desktop::Event> keys;
  for (char c : text) keys.push_back(Road::Key(c));
  std::vector<double> us;
  size_t i = 0;
  r.Reset();
  for (auto _ : state) {
    TimeKey(state, r, keys[i], us);
    if (++i == keys.size()) {
      i = 0;
      r.Reset();
    }
  }
  Report(state, us);
}
BENCHMARK(KeyRoadPlain)->Name("KeyRoad/plain")->UseManualTime();

void KeyRoadFix(benchmark::State& state) {
  Road& r = TheRoad();
  desktop::Event space = Road::Key(' ');
  std::vector<desktop::Event> word = {Road::Key('t'), Road::Key('e'), Road::Key('h')};
  std::vector<double> us;
  r.sim.sendEvent(Road::Key('.'));  // ends whatever word came before
  r.sim.sendEvent(space);
  r.Reset();
  for (auto _ : state) {
    for (const auto& k : word) r.sim.sendEvent(k);
    TimeKey(state, r, space, us);
    if (r.sim.field().text().size() > 4000) r.Reset();
  }
  if (r.sim.field().text().rfind("the ", 0) != 0 && !r.sim.field().text().empty()) {
    state.SkipWithError(
        ("the fix did not reach the field: " + r.sim.field().text().substr(0, 40)).c_str());
  }
  Report(state, us);
}
BENCHMARK(KeyRoadFix)->Name("KeyRoad/fix")->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
