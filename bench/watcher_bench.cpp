// Time per key event in the typing watcher, with the built-in English
// dictionary and a 5,000-entry replacement list, over a long stream of
// ordinary typing: common words, typos, punctuation, sentence starts, Shift
// taps, Backspace, Return, clicks and the user's own triggers. Prints the
// median, 90th and 99th percentiles and the maximum by kind of event; the
// aim for events that fix nothing is a median under 2 µs and a 99th
// percentile under 100 µs.
//
// Run: qmd-watcher-bench [events]   (default 400000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "engine/dict.h"
#include "engine/engine.h"
#include "watcher/watcher.h"

namespace {

using Clock = std::chrono::steady_clock;

class CountingPlatform : public watcher::Platform {
 public:
  std::string FrontApp() override { return "TextEdit\ncom.apple.TextEdit"; }
  void Replace(int, std::string_view) override { ++replaces; }
  bool SecureInput() override { return false; }
  long replaces = 0;
};

struct Event {
  watcher::EventKind kind;
  char32_t c;
};

// Triggers start with "q" and a consonant so they never collide with the
// words typed: a user's list is made so that ordinary words stay untouched.
std::vector<engine::Replacement> MakeList(std::mt19937& rng, const engine::Dict& en) {
  auto letters = [&](int lo, int hi) {
    static const char kCons[] = "bcdfghjklmnpqrstvwxz";
    std::string w = "q";
    w += kCons[rng() % 20];
    int len = lo + static_cast<int>(rng() % (hi - lo + 1));
    for (int i = 0; i < len; ++i) w += static_cast<char>('a' + rng() % 26);
    return w;
  };
  std::vector<engine::Replacement> list;
  while (list.size() < 5000) {
    size_t i = list.size();
    std::string t;
    if (i % 20 == 0) {
      t = letters(0, 2) + ";";  // instant
    } else if (i % 20 <= 4) {
      t = letters(1, 4) + " " + std::string(en.word(static_cast<uint32_t>(rng() % 500)));
    } else {
      t = letters(1, 5);
    }
    if (en.contains(t)) continue;
    list.push_back({t, "replacement text number " + std::to_string(i)});
  }
  return list;
}

std::vector<Event> MakeStream(std::mt19937& rng, const engine::Dict& en,
                              const std::vector<engine::Replacement>& list, size_t n) {
  std::vector<Event> out;
  out.reserve(n + 64);
  // Zipf-like choice among the 5,000 most common words.
  std::vector<double> weights;
  for (int i = 0; i < 5000; ++i) weights.push_back(1.0 / (i + 10));
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  std::uniform_real_distribution<double> chance(0, 1);
  auto chars = [&](std::string_view s) {
    for (char32_t c : base::ToU32(s))
      out.push_back({c == U' ' ? watcher::KindSpace : watcher::KindChar, c == U' ' ? 0 : c});
  };
  bool capital = true;
  while (out.size() < n) {
    std::string w;
    double r = chance(rng);
    if (r < 0.02) {
      w = list[rng() % list.size()].Trigger;
    } else {
      w = std::string(en.word(static_cast<uint32_t>(pick(rng))));
      if (w.size() >= 5 && chance(rng) < 0.05) std::swap(w[1], w[2]);  // a typo
    }
    if (capital && !w.empty() && w[0] >= 'a' && w[0] <= 'z') {
      out.push_back({watcher::KindModifier, watcher::ModShift});
      w[0] = static_cast<char>(w[0] - 'a' + 'A');
    }
    capital = false;
    if (chance(rng) < 0.03 && w.size() > 2) {  // a slip, taken back at once
      chars(w.substr(0, w.size() / 2));
      out.push_back({watcher::KindChar, U'x'});
      out.push_back({watcher::KindBackspace, 0});
      chars(w.substr(w.size() / 2));
    } else {
      chars(w);
    }
    double s = chance(rng);
    if (s < 0.06) {
      chars(". ");
      capital = true;
    } else if (s < 0.11) {
      chars(", ");
    } else if (s < 0.12) {
      out.push_back({watcher::KindReturn, 0});
      capital = true;
    } else if (s < 0.121) {
      out.push_back({watcher::KindClick, 0});
    } else if (w.back() != ';') {
      chars(" ");
    }
  }
  return out;
}

struct Stats {
  std::vector<double> ns;
  void Print(const char* name) {
    if (ns.empty()) return;
    std::sort(ns.begin(), ns.end());
    auto at = [&](double q) { return ns[static_cast<size_t>(q * (ns.size() - 1))] / 1000.0; };
    std::printf("%-26s %9zu  median %8.2f µs  p90 %8.2f µs  p99 %8.2f µs  max %9.2f µs\n", name,
                ns.size(), at(0.5), at(0.9), at(0.99), ns.back() / 1000.0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 400000;
  auto en = engine::LoadBuiltinDict("en");
  if (!en.ok()) {
    std::fprintf(stderr, "loading the English list: %s\n", en.error().message.c_str());
    return 1;
  }
  std::mt19937 rng(7);
  auto eng = engine::New(engine::DefaultSettings(), {en.value()});
  auto list = MakeList(rng, **en);
  eng->SetReplacements(list);
  std::vector<Event> stream = MakeStream(rng, **en, list, n);

  CountingPlatform os;
  auto w = watcher::New(*eng, os, nullptr, nullptr, nullptr);

  // Warm up: the keep lists load on the first correction, caches fill.
  for (size_t i = 0; i < std::min<size_t>(stream.size(), 20000); ++i)
    w->Handle(stream[i].kind, stream[i].c);

  Stats quietChar, quietEnd, quietOther, quiet, fixing;
  for (const Event& e : stream) {
    long before = os.replaces;
    auto t0 = Clock::now();
    w->Handle(e.kind, e.c);
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    if (os.replaces != before) {
      fixing.ns.push_back(ns);
      continue;
    }
    quiet.ns.push_back(ns);
    bool word = e.kind == watcher::KindChar && watcher::isWordRune(e.c);
    bool end = e.kind == watcher::KindSpace || (e.kind == watcher::KindChar && !word);
    (word ? quietChar : end ? quietEnd : quietOther).ns.push_back(ns);
  }
  std::printf("%zu events, %zu replacements, built-in English\n", stream.size(), list.size());
  quiet.Print("no fix, all events");
  quietChar.Print("no fix, word characters");
  quietEnd.Print("no fix, word ends");
  quietOther.Print("no fix, other events");
  fixing.Print("fixes");
  return 0;
}
