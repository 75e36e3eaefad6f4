// Mutated fixtures through the whole importer: no crash, no hang, no
// sanitizer report, and every outcome well-formed. The libFuzzer target in
// fuzz_read.cpp explores further.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/unicode.h"
#include "imp/internal.h"

namespace imp {
namespace {

// A fixture: its base file name, which picks a reader by extension, and its bytes.
struct Seed {
  std::string name, bytes;
};

std::vector<Seed> fixtures() {
  std::vector<Seed> seeds;
  // Takes every regular file below QMD_IMP_TESTDATA, recursively. Directory order is unspecified,
  // so which random numbers reach which seed can differ between systems.
  for (const auto& e : std::filesystem::recursive_directory_iterator(QMD_IMP_TESTDATA)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    seeds.push_back(
        {e.path().filename().string(), std::string(std::istreambuf_iterator<char>(in), {})});
  }
  return seeds;
}

std::string mutate(std::string s, std::mt19937& rng, const std::vector<Seed>& seeds) {
  // Makes one to eight edits, each at a random place. An edit flips a bit, replaces a byte,
  // inserts a syntax character, erases up to 16 bytes, truncates, repeats a chunk, or splices in
  // up to 64 bytes of another fixture.
  int edits = 1 + static_cast<int>(rng() % 8);
  for (int e = 0; e < edits; ++e) {
    size_t at = s.empty() ? 0 : rng() % s.size();
    switch (rng() % 7) {
      case 0:
        if (!s.empty()) s[at] = static_cast<char>(s[at] ^ (1 << (rng() % 8)));
        break;
      case 1:
        if (!s.empty()) s[at] = static_cast<char>(rng());
        break;
      case 2:
        // The literal holds 22 characters, so index 22 is its terminating NUL and a NUL byte can
        // be inserted too.
        s.insert(at, 1, "<>&\"',;\t\n\r:[]{}%\\$|0\xFF\x80"[rng() % 23]);
        break;
      case 3:
        if (!s.empty()) s.erase(at, 1 + rng() % 16);
        break;
      case 4:
        s.resize(at);
        break;  // truncate
      case 5: {
        if (s.empty()) break;
        // at is below s.size() here, so the chunk is 1 to min(64, bytes left) long and is repeated
        // up to three times.
        size_t len = 1 + rng() % std::min<size_t>(64, s.size() - at);
        std::string chunk = s.substr(at, len);
        for (unsigned k = rng() % 4; k > 0; --k) s.insert(at, chunk);
        break;
      }
      default: {
        const std::string& other = seeds[rng() % seeds.size()].bytes;
        if (other.empty()) break;
        size_t from = rng() % other.size();
        s.insert(at, other.substr(from, 1 + rng() % 64));
      }
    }
  }
  return s;
}

TEST(Fuzz, MutatedFixtures) {
  const std::vector<Seed> seeds = fixtures();
  ASSERT_GE(seeds.size(), 12u);
  const char* names[] = {"x.csv", "x.tsv", "x.txt", "x.json", "x.ahk", "x.yml", "x.plist", "x"};
  std::mt19937 rng(20240506);
  int ok = 0;
  for (int round = 0; round < 1500; ++round) {
    for (const Seed& seed : seeds) {
      std::string bytes = mutate(seed.bytes, rng, seeds);
      // Half the time the fixture keeps its own name; otherwise one of eight names sends the bytes
      // to another reader.
      std::string name = rng() % 2 ? seed.name : names[rng() % std::size(names)];
      auto r = readContent(name, bytes);
      if (!r.ok()) {
        EXPECT_FALSE(r.error().message.empty());
        continue;
      }
      ++ok;
      // A success must hold pairs, each with a non-empty trigger, both sides within their limits,
      // and text that is valid UTF-8.
      ASSERT_FALSE(r->Pairs.empty());
      for (const Pair& p : r->Pairs) {
        EXPECT_FALSE(p.Trigger.empty());
        EXPECT_LE(p.Trigger.size(), kMaxTriggerBytes);
        EXPECT_LE(p.Result.size(), kMaxTextBytes);
        EXPECT_TRUE(base::ValidUtf8(p.Result));
      }
    }
  }
  EXPECT_GT(ok, 4000);  // the mutations leave many files readable
}

}  // namespace
}  // namespace imp
