/*
 * Loads a gzip-compressed list of word and count lines into a Dict, answers lookups from it, and
 * holds the process-wide keep lists. Load passes each line to DictBuilder::Line, which appends the
 * word to one arena and records its first character, hash and letter tallies. Finish then builds
 * the open-addressing table, the alphabet and accent lists, and the by-first-character and
 * by-length arrays, and hands the Dict over as a shared const reference. Lookups go through find,
 * which probes slots_ and compares the stored bytes. The keep lists are read once, on the first
 * call that needs them.
 */
#include "engine/dict.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

#include "base/unicode.h"
#include "engine/builtin.h"
#include "engine/gzlines.h"

namespace engine {

namespace {

constexpr size_t kMaxDictLine = 1 << 20;  // a line of 1 MiB or more fails the load
// Line limit for the names list, whose read errors are ignored.
constexpr size_t kMaxNameLine = 1 << 16;
// Entry reservation used when no size hint is given; the arena then reserves ten bytes per entry.
constexpr size_t kInitialWords = 131072;

// An unsigned decimal of at most 32 bits: digits only, leading zeros allowed.
bool ParseCount(std::string_view s, uint32_t& out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    // Signs, spaces and a carriage return all fail here, so "-3", " 4" and "+4" are rejected.
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so v is at most 4294967295 before the next multiply and cannot
    // overflow 64 bits; "4294967296" fails on its last digit.
    if (v > UINT32_MAX) return false;
  }
  out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

uint64_t Dict::hashOf(std::string_view w) {
  return std::hash<std::string_view>{}(w);
}

uint32_t Dict::find(std::string_view word) const {
  // Without this, mask would wrap to SIZE_MAX on an empty table.
  if (slots_.empty()) return kNone;
  uint64_t h = hashOf(word);
  // The top 32 bits are a tag stored beside the entry number, so most mismatches are rejected
  // without reading the arena; the low bits pick the home slot.
  uint64_t tag = h >> 32;
  size_t mask = slots_.size() - 1;
  // Linear probing; the loop ends because BuildIndex keeps the table below 70% full, so an empty
  // slot is always reached.
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    uint64_t s = slots_[i];
    // Slots hold entry number + 1, so 0 only marks an empty slot and entry 0 is still found.
    if (s == 0) return kNone;
    if ((s >> 32) != tag) continue;
    uint32_t id = static_cast<uint32_t>(s) - 1;
    const Entry& e = entries_[id];
    // Lengths are compared first, so memcmp never reads past either word.
    if (e.len == word.size() && std::memcmp(arena_.data() + e.off, word.data(), word.size()) == 0)
      return id;
  }
}

uint32_t Dict::count(std::string_view word) const {
  uint32_t id = find(word);
  return id == kNone ? 0 : entries_[id].count;
}

std::span<const uint32_t> Dict::byFirst(char32_t c) const {
  auto it = first_.find(c);
  if (it == first_.end()) return {};
  return {byFirst_.data() + it->second.begin, it->second.end - it->second.begin};
}

std::span<const uint32_t> Dict::byFirstLen(char32_t c, unsigned chars) const {
  auto it = first_.find(c);
  if (it == first_.end()) return {};
  const First& f = it->second;
  // lenStart has maxLen + 2 cells, so valid lengths run from 0 to maxLen: for "a" words of 2 to 4
  // characters lenStart is [0,0,0,1,2,4], and chars 9 gives an empty span.
  if (chars >= f.lenStart.size() - 1) return {};
  // lenStart is relative to the character's begin, which byFirstLen_ shares with byFirst_; with
  // the table above, chars 4 gives b = 2 and e = 4, the two 4-character words.
  uint32_t b = f.lenStart[chars], e = f.lenStart[chars + 1];
  return {byFirstLen_.data() + f.begin + b, e - b};
}

size_t Dict::memoryBytes() const {
  // Sums capacities rather than sizes, so reserved but unused space counts; the map terms add
  // fixed per-node amounts, which makes the total an estimate.
  size_t n = sizeof(Dict) + arena_.capacity() + entries_.capacity() * sizeof(Entry) +
             slots_.capacity() * sizeof(uint64_t) + byFirst_.capacity() * sizeof(uint32_t) +
             byFirstLen_.capacity() * sizeof(uint32_t) + alphabet.capacity() * sizeof(char32_t);
  for (const auto& [c, f] : first_) n += sizeof(c) + sizeof(f) + 16 + f.lenStart.capacity() * 4;
  for (const auto& [c, v] : accents) n += sizeof(c) + 40 + v.capacity() * sizeof(char32_t);
  return n;
}

// Builds a Dict in one streaming pass over the list.
class DictBuilder {
 public:
  // d_ is created here and filled in place; Finish returns the same pointer.
  DictBuilder(std::string_view lang, size_t sizeHint) : d_(std::make_shared<Dict>()) {
    d_->Lang = std::string(lang);
    // A list holds about one entry per four compressed bytes, and its words
    // take about three times the compressed size.
    size_t words = sizeHint ? sizeHint / 4 + 1024 : kInitialWords;
    // A hint of 4,000,000 bytes gives 1,001,024 entries and a 12,000,000-byte arena; the arena
    // reservation stops at 256 MiB.
    d_->arena_.reserve(sizeHint ? std::min<size_t>(sizeHint * 3, 1 << 28) : words * 10);
    d_->entries_.reserve(words);
    firsts_.reserve(words);
    hashes_.reserve(words);
    // Tallies for code points below 0x3000 go into a flat array; higher ones go to highCounts_.
    lowCounts_.assign(0x3000, 0);
  }

  void Line(std::string_view line) {
    // After one line is too large, later lines are ignored and Load reports the failure.
    if (failed_) return;
    size_t tab = line.find('\t');
    // A line with no tab or an empty word is skipped, as is any count ParseCount rejects or a
    // count of 0; a second tab lands in the count text and fails it.
    if (tab == std::string_view::npos || tab == 0) return;
    uint32_t count;
    if (!ParseCount(line.substr(tab + 1), count) || count == 0) return;
    std::string_view word = line.substr(0, tab);
    // Offsets are 32-bit and len has 24 bits in Entry, and entry numbers must leave room for id +
    // 1 in slots_ and for kNone.
    if (d_->arena_.size() + word.size() > UINT32_MAX || word.size() >= (1u << 24) ||
        d_->entries_.size() >= UINT32_MAX - 1) {
      failed_ = true;  // beyond what the tables can address
      return;
    }

    // One pass over the characters: first character, length, letters.
    char32_t first = 0;
    unsigned chars = 0;
    for (size_t i = 0; i < word.size(); ++chars) {
      char32_t cp;
      unsigned char b = static_cast<unsigned char>(word[i]);
      if (b < 0x80) {
        cp = b;
        ++i;
      } else {
        base::Decoded d = base::DecodeAt(word, i);
        cp = d.cp;
        i += d.len;
      }
      if (chars == 0) first = cp;
      // Each occurrence in the word counts once, whatever the line's count, so a frequent word
      // weighs no more than a rare one.
      if (cp < lowCounts_.size()) {
        ++lowCounts_[cp];
      } else {
        ++highCounts_[cp];
      }
    }

    // total sums every line's count, repeats included.
    d_->total += count;
    d_->entries_.push_back({static_cast<uint32_t>(d_->arena_.size()), count,
                            static_cast<uint32_t>(word.size()), std::min(chars, 255u)});
    d_->arena_.append(word);
    // firsts_ and hashes_ run parallel to entries_, indexed by entry number, until Finish frees
    // them.
    firsts_.push_back(first);
    hashes_.push_back(Dict::hashOf(word));
  }

  bool failed() const { return failed_; }
  bool empty() const { return d_->entries_.empty(); }

  DictRef Finish() {
    Dict& d = *d_;
    // Give back what the size estimate reserved too much.
    if (d.entries_.capacity() > d.entries_.size() + d.entries_.size() / 8)
      d.entries_.shrink_to_fit();
    if (d.arena_.capacity() > d.arena_.size() + d.arena_.size() / 8) d.arena_.shrink_to_fit();
    BuildIndex();

    // Letters: every character counted once per line; keep the letters.
    std::vector<std::pair<char32_t, uint64_t>> letters;
    uint64_t n = 0;
    for (char32_t c = 0; c < lowCounts_.size(); ++c) {
      if (lowCounts_[c] && base::IsLetter(c)) letters.emplace_back(c, lowCounts_[c]);
    }
    for (auto [c, k] : highCounts_) {
      if (base::IsLetter(c)) letters.emplace_back(c, k);
    }
    std::sort(letters.begin(), letters.end());
    for (auto& [c, k] : letters) n += k;
    for (auto& [c, k] : letters) {
      // A letter joins the alphabet at one occurrence in 5,000 letters or more: with n = 5000 a
      // letter seen once passes, since 5000 >= 5000; with n = 5001 it fails.
      if (k * 5000 >= n) d.alphabet.push_back(c);
      // An accented letter needs 40 occurrences and a base in foldTable to be listed under that
      // base.
      if (k >= 40) {
        if (char32_t base = foldTable(c)) d.accents[base].push_back(c);
      }
    }
    // letters is ascending, so each accent list is too.

    // Words by first character, in list order: number the distinct first
    // characters densely, then place the entries with a counting sort.
    std::vector<uint32_t> dense(lowCounts_.size(), UINT32_MAX);
    std::unordered_map<char32_t, uint32_t> denseHigh;
    std::vector<char32_t> keys;
    std::vector<uint32_t> slot(firsts_.size());
    for (size_t id = 0; id < firsts_.size(); ++id) {
      char32_t c = firsts_[id];
      // Low code points are numbered through a flat array and the others through a map; UINT32_MAX
      // means not yet numbered, and numbers follow first appearance in the list.
      uint32_t* k =
          c < dense.size() ? &dense[c] : &denseHigh.try_emplace(c, UINT32_MAX).first->second;
      if (*k == UINT32_MAX) {
        *k = static_cast<uint32_t>(keys.size());
        keys.push_back(c);
      }
      slot[id] = *k;
    }
    // begin[k + 1] counts the words of key k; after the prefix sum, begin[k] is where key k's
    // words start.
    std::vector<uint32_t> begin(keys.size() + 1, 0);
    for (uint32_t k : slot) ++begin[k + 1];
    for (size_t k = 1; k < begin.size(); ++k) begin[k] += begin[k - 1];
    for (size_t k = 0; k < keys.size(); ++k) {
      // Each range is recorded before the placement loop below uses begin as a write cursor and
      // advances it.
      Dict::First& f = d.first_[keys[k]];
      f.begin = begin[k];
      f.end = begin[k + 1];
    }
    d.byFirst_.resize(firsts_.size());
    // Ids are placed in ascending order, so each character's range keeps list order.
    for (uint32_t id = 0; id < firsts_.size(); ++id) d.byFirst_[begin[slot[id]]++] = id;
    firsts_ = {};
    // Group each first letter's words by length with a counting sort, which
    // keeps list order within a length.
    d.byFirstLen_.resize(d.byFirst_.size());
    std::vector<uint32_t> counts;
    for (auto& [c, f] : d.first_) {
      unsigned maxLen = 0;
      for (uint32_t k = f.begin; k < f.end; ++k)
        maxLen = std::max<unsigned>(maxLen, d.entries_[d.byFirst_[k]].chars);
      // Lengths are counted at index length + 1, so after the prefix sum lenStart[k] is the start
      // of length k relative to f.begin and the last cell holds the total.
      f.lenStart.assign(maxLen + 2, 0);
      for (uint32_t k = f.begin; k < f.end; ++k) ++f.lenStart[d.entries_[d.byFirst_[k]].chars + 1];
      for (size_t k = 1; k < f.lenStart.size(); ++k) f.lenStart[k] += f.lenStart[k - 1];
      // counts is a copy of lenStart used as the write cursor for each length, which leaves
      // lenStart intact for byFirstLen.
      counts.assign(f.lenStart.begin(), f.lenStart.end());
      for (uint32_t k = f.begin; k < f.end; ++k) {
        uint32_t id = d.byFirst_[k];
        d.byFirstLen_[f.begin + counts[d.entries_[id].chars]++] = id;
      }
    }
    return d_;
  }

 private:
  // Fills the lookup table in the order of the entries' home slots, so that
  // the writes sweep the table once instead of jumping around it.
  void BuildIndex() {
    Dict& d = *d_;
    uint32_t n = static_cast<uint32_t>(d.entries_.size());
    // Smallest power of two, from 16 up, that keeps n below 70% of the slots: n = 100 needs cap *
    // 7 >= 1007, so cap is 256.
    size_t cap = 16;
    while (cap * 7 < static_cast<size_t>(n) * 10 + 7) cap *= 2;
    d.slots_.assign(cap, 0);
    size_t mask = cap - 1;
    int bits = 0;
    while ((size_t{1} << bits) < cap) ++bits;
    // Home slots are bucketed by at most their top 16 bits, so start has 65,537 cells or fewer.
    int shift = bits > 16 ? bits - 16 : 0;
    std::vector<uint32_t> start((cap >> shift) + 1, 0);
    for (uint32_t id = 0; id < n; ++id) ++start[((hashes_[id] & mask) >> shift) + 1];
    for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    std::vector<uint32_t> order(n);
    // The sort is stable and equal words share a bucket, so a word's first listing is always
    // inserted before its repeats.
    for (uint32_t id = 0; id < n; ++id) order[start[(hashes_[id] & mask) >> shift]++] = id;

    for (uint32_t id : order) {
      uint64_t h = hashes_[id];
      uint64_t tag = h >> 32;
      size_t i = h & mask;
      bool dup = false;
      for (;; i = (i + 1) & mask) {
        uint64_t s = d.slots_[i];
        if (s == 0) break;
        uint32_t other = static_cast<uint32_t>(s) - 1;
        if ((s >> 32) == tag && d.word(other) == d.word(id)) {
          dupes_.emplace_back(other, id);  // the slot keeps the first listing
          dup = true;
          break;
        }
      }
      // A repeat is not inserted; only its count changes below.
      if (!dup) d.slots_[i] = (tag << 32) | (id + 1);
    }
    // A repeated word: the last line's count holds for every listing of it.
    std::sort(dupes_.begin(), dupes_.end());
    // After sorting, one word's pairs sit together with the first listing in front, and the
    // highest later id is its last line: for w at entries 0, 2 and 3 with counts 5, 2 and 9, all
    // three get 9.
    for (size_t k = 0; k < dupes_.size();) {
      size_t end = k;
      while (end < dupes_.size() && dupes_[end].first == dupes_[k].first) ++end;
      uint32_t last = std::max(dupes_[k].first, dupes_[end - 1].second);
      uint32_t c = d.entries_[last].count;
      d.entries_[dupes_[k].first].count = c;
      for (size_t j = k; j < end; ++j) d.entries_[dupes_[j].second].count = c;
      k = end;
    }
    hashes_ = {};
  }

  std::shared_ptr<Dict> d_;
  std::vector<char32_t> firsts_;
  std::vector<uint64_t> lowCounts_;
  std::unordered_map<char32_t, uint64_t> highCounts_;
  std::vector<uint64_t> hashes_;
  std::vector<std::pair<uint32_t, uint32_t>> dupes_;
  bool failed_ = false;
};

namespace {

base::Result<DictRef> Load(std::string_view lang, const ByteSource& src, size_t sizeHint) {
  DictBuilder b(lang, sizeHint);
  // A read error is returned before the builder's own too-large or empty state is checked.
  auto err = ReadGzipLines(src, kMaxDictLine, [&](std::string_view line) { b.Line(line); });
  if (err) return *err;
  if (b.failed()) return base::Error{"dictionary " + std::string(lang) + " is too large"};
  if (b.empty()) return base::Error{"dictionary " + std::string(lang) + " is empty"};
  return b.Finish();
}

}  // namespace

base::Result<DictRef> LoadDict(std::string_view lang, std::string_view gz) {
  bool given = false;
  return Load(
      lang,
      [&](const char*& data) -> size_t {
        if (given) return 0;
        given = true;
        data = gz.data();
        return gz.size();
      },
      gz.size());
}

base::Result<DictRef> LoadDict(std::string_view lang, std::istream& in) {
  std::string buf(1 << 16, '\0');
  return Load(
      lang,
      [&](const char*& data) -> size_t {
        // Reads in 64 KiB chunks into buf, which each returned pointer aliases. The read that
        // reaches the end returns its partial count and the next call returns 0; with no size
        // hint, the default reservation is used.
        if (!in) return 0;
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        data = buf.data();
        return static_cast<size_t>(in.gcount());
      },
      0);
}

base::Result<DictRef> LoadBuiltinDict(std::string_view lang) {
  // Any code with no matching file gives the "no built-in dictionary" error.
  auto file = OpenBuiltin("dicts/" + std::string(lang) + ".tsv.gz");
  if (!file) {
    return base::Error{"no built-in dictionary for " + base::Quote(lang)};
  }
  auto d = LoadDict(lang, *file);
  if (!d.ok()) return d.error();
  // The flags are set on the newly loaded Dict before it is returned as a const reference.
  auto dict = std::const_pointer_cast<Dict>(std::move(d).value());
  if (lang == "de") {
    dict->capNouns = dict->compounds = true;
  } else if (lang == "da" || lang == "nl" || lang == "no" || lang == "sv") {
    dict->compounds = true;
  } else if (lang == "fr" || lang == "it") {
    dict->elision = true;
  }
  return DictRef(std::move(dict));
}

// ---- Keep lists ----

namespace {

std::once_flag keepOnce;
std::unordered_set<std::string> keepExtraSet;
std::unordered_set<std::string> nameSet;

// Both sets are cleared and then filled from the built-in files; a missing file leaves its set
// empty without an error.
void loadKeepLists() {
  keepExtraSet.clear();
  nameSet.clear();
  if (auto text = OpenBuiltin("dicts/keep_extra.txt")) {
    for (std::string_view line : base::Split(*text, "\n")) {
      // A line may hold several words, and each is kept.
      if (!line.empty() && line[0] == '#') continue;
      for (std::string_view w : base::SplitFields(line)) keepExtraSet.emplace(w);
    }
  }
  auto names = OpenBuiltin("dicts/names.txt.gz");
  if (!names) return;
  bool given = false;
  // A read error ends the reading silently; what was read stays.
  (void)ReadGzipLines(
      [&](const char*& data) -> size_t {
        if (given) return 0;
        given = true;
        data = names->data();
        return names->size();
      },
      kMaxNameLine,
      [&](std::string_view line) {
        if (!line.empty()) nameSet.emplace(line);
      });
}

}  // namespace

void ensureKeepLists() {
  // Concurrent callers wait until the first load finishes.
  std::call_once(keepOnce, loadKeepLists);
}

const std::unordered_set<std::string>& keepExtra() {
  ensureKeepLists();
  return keepExtraSet;
}

const std::unordered_set<std::string>& nameList() {
  ensureKeepLists();
  return nameSet;
}

}  // namespace engine
