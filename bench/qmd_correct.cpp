// qmd-correct: loads built-in dictionaries and corrects the words read from
// standard input, one a line ("word" or "word\t1" at a sentence start).
// Prints "word\tresult\tchanged" per line, then load times and the latency
// of Correct on standard error.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "engine/dict.h"
#include "engine/engine.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every bad or missing argument ends here, so the run exits with status 2 before any dictionary is
// loaded.
int Usage() {
  std::fprintf(stderr,
               "usage: qmd-correct [--lang en,de,...] [--variant en-GB] [--min-length 5] "
               "[--no-convert]\n");
  return 2;
}

// Gives microseconds as a double; load times divide the result by 1000 to report milliseconds.
double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Nearest-rank percentile of sorted values.
double Percentile(const std::vector<double>& sorted, double p) {
  // With no input words, every percentile reads as 0 instead of indexing an empty vector.
  if (sorted.empty()) return 0;
  // The rank is ceil(p × n): with 10 values, p = 0.99 gives rank 10 and p = 0.5 gives rank 5. The
  // small epsilon keeps a product that lands a hair above a whole number through rounding from
  // going up one rank.
  size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size()) - 1e-9));
  // The clamp maps p = 0 to rank 1, the smallest value, and never lets the rank pass n; the rank
  // is 1-based, hence the minus one.
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

int main(int argc, char** argv) {
  std::string langs = "en";
  engine::Settings set = engine::DefaultSettings();
  set.AcronymGuard = 4;
  set.ProtectNames = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the flag's value by advancing i past it, so the loop does not read the value as a
    // flag; a flag given last yields nullptr.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--lang") {
      const char* v = value();
      if (!v) return Usage();
      langs = v;
    } else if (a == "--variant") {
      const char* v = value();
      if (!v) return Usage();
      set.EnglishVariant = v;
    } else if (a == "--min-length") {
      const char* v = value();
      if (!v) return Usage();
      try {
        size_t used = 0;
        // The value must be a whole integer: stoi throws on "abc" or on overflow, and "5x" parses
        // only one of two characters, so both lead to Usage.
        set.MinLength = std::stoi(v, &used);
        if (used != std::string(v).size()) return Usage();
      } catch (...) {
        return Usage();
      }
    } else if (a == "--no-convert") {
      set.ConvertSpelling = false;
    } else {
      return Usage();
    }
  }

  std::vector<engine::DictRef> dicts;
  std::vector<std::string> loaded;
  std::string report;
  for (std::string_view code : base::Split(langs, ",")) {
    // Skips empty codes and repeats, so "en,,en" loads English once.
    if (code.empty() || std::find(loaded.begin(), loaded.end(), code) != loaded.end()) continue;
    auto start = Clock::now();
    auto d = engine::LoadBuiltinDict(code);
    double ms = Micros(Clock::now() - start) / 1000;
    if (!d.ok()) {
      std::fprintf(stderr, "qmd-correct: %s\n", d.error().message.c_str());
      return 1;
    }
    char line[160];
    std::snprintf(line, sizeof line, "load %.*s %.1f ms %zu entries\n",
                  static_cast<int>(code.size()), code.data(), ms, (*d)->size());
    report += line;
    loaded.emplace_back(code);
    dicts.push_back(*d);
  }

  auto eng = engine::New(set, dicts);
  // The process-wide keep lists load once, on the first correction; load them
  // here so the figures are those of Correct itself.
  engine::ensureKeepLists();

  std::vector<double> times;
  size_t changed = 0;
  std::string line, out;
  while (std::getline(std::cin, line)) {
    // Drops a trailing carriage return so that input with CRLF line ends gives clean words.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string_view word = line;
    bool start = false;
    if (size_t tab = word.find('\t'); tab != std::string_view::npos) {
      // Only the exact text "1" after the tab marks a sentence start; "0" or anything else does
      // not.
      start = word.substr(tab + 1) == "1";
      word = word.substr(0, tab);
    }
    auto t0 = Clock::now();
    engine::Correction c = eng->Correct(word, start);
    // Only the Correct call is timed; reading input and writing output stay outside the figures.
    times.push_back(Micros(Clock::now() - t0));
    changed += c.changed;
    out.assign(word);
    out += '\t';
    // An unchanged word prints an empty result column followed by 0.
    if (c.changed) out += c.text;
    out += c.changed ? "\t1\n" : "\t0\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  std::fflush(stdout);

  double sum = 0;
  for (double t : times) sum += t;
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  // The mean is 0 on empty input, which avoids dividing by zero.
  double mean = times.empty() ? 0 : sum / static_cast<double>(times.size());
  std::fputs(report.c_str(), stderr);
  std::fprintf(stderr,
               "correct words=%zu changed=%zu mean_us=%.2f p50_us=%.2f p99_us=%.2f max_us=%.2f\n",
               times.size(), changed, mean, Percentile(sorted, 0.50), Percentile(sorted, 0.99),
               sorted.empty() ? 0.0 : sorted.back());
  return 0;
}
