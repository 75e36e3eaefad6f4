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
constexpr size_t kMaxNameLine = 1 << 16;
constexpr size_t kInitialWords = 131072;

size_t HashWord(std::string_view w) { return std::hash<std::string_view>{}(w); }

// An unsigned decimal of at most 32 bits: digits only, leading zeros allowed.
bool ParseCount(std::string_view s, uint32_t& out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return false;
  }
  out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

uint32_t Dict::find(std::string_view word) const {
  if (slots_.empty()) return kNone;
  size_t mask = slots_.size() - 1;
  for (size_t i = HashWord(word) & mask;; i = (i + 1) & mask) {
    uint32_t s = slots_[i];
    if (s == 0) return kNone;
    const Entry& e = entries_[s - 1];
    if (e.len == word.size() && std::memcmp(arena_.data() + e.off, word.data(), word.size()) == 0)
      return s - 1;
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
  if (chars >= f.lenStart.size() - 1) return {};
  uint32_t b = f.lenStart[chars], e = f.lenStart[chars + 1];
  return {byFirstLen_.data() + f.begin + b, e - b};
}

size_t Dict::memoryBytes() const {
  size_t n = sizeof(Dict) + arena_.capacity() + entries_.capacity() * sizeof(Entry) +
             slots_.capacity() * sizeof(uint32_t) + byFirst_.capacity() * sizeof(uint32_t) +
             byFirstLen_.capacity() * sizeof(uint32_t) + alphabet.capacity() * sizeof(char32_t);
  for (const auto& [c, f] : first_) n += sizeof(c) + sizeof(f) + 16 + f.lenStart.capacity() * 4;
  for (const auto& [c, v] : accents) n += sizeof(c) + 40 + v.capacity() * sizeof(char32_t);
  return n;
}

// Builds a Dict in one streaming pass over the list.
class DictBuilder {
 public:
  explicit DictBuilder(std::string_view lang) : d_(std::make_shared<Dict>()) {
    d_->Lang = std::string(lang);
    d_->arena_.reserve(1 << 20);
    d_->entries_.reserve(kInitialWords);
    d_->slots_.assign(kInitialWords * 2, 0);
    lowCounts_.assign(0x3000, 0);
  }

  void Line(std::string_view line) {
    if (failed_) return;
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab == 0) return;
    uint32_t count;
    if (!ParseCount(line.substr(tab + 1), count) || count == 0) return;
    std::string_view word = line.substr(0, tab);
    if (d_->arena_.size() + word.size() > UINT32_MAX || word.size() >= (1u << 24)) {
      failed_ = true;  // beyond what the tables can address
      return;
    }

    // One pass over the characters: first character, length, letters.
    char32_t first = 0;
    unsigned chars = 0;
    for (size_t i = 0; i < word.size();) {
      base::Decoded d = base::DecodeAt(word, i);
      if (i == 0) first = d.cp;
      if (d.cp < lowCounts_.size()) {
        ++lowCounts_[d.cp];
      } else {
        ++highCounts_[d.cp];
      }
      i += d.len;
      ++chars;
    }

    d_->total += count;
    uint32_t id = static_cast<uint32_t>(d_->entries_.size());
    Dict::Entry e{static_cast<uint32_t>(d_->arena_.size()), count,
                  static_cast<uint32_t>(word.size()), std::min(chars, 255u)};
    uint32_t prev = d_->find(word);
    d_->arena_.append(word);
    d_->entries_.push_back(e);
    firsts_.push_back(first);
    if (prev != Dict::kNone) {
      // A repeated word: the later count holds for every listing of it.
      d_->entries_[prev].count = count;
      dupes_.emplace_back(prev, id);
    } else {
      Insert(id);
    }
  }

  bool failed() const { return failed_; }
  bool empty() const { return d_->entries_.empty(); }

  DictRef Finish() {
    Dict& d = *d_;
    for (auto [prev, id] : dupes_) d.entries_[id].count = d.entries_[prev].count;
    d.arena_.shrink_to_fit();
    d.entries_.shrink_to_fit();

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
      if (k * 5000 >= n) d.alphabet.push_back(c);
      if (k >= 40) {
        if (char32_t base = foldTable(c)) d.accents[base].push_back(c);
      }
    }
    // letters is ascending, so each accent list is too.

    // Words by first character: list order, and grouped by length.
    std::unordered_map<char32_t, uint32_t> sizes;
    for (char32_t f : firsts_) ++sizes[f];
    std::vector<char32_t> keys;
    for (auto& [c, k] : sizes) keys.push_back(c);
    std::sort(keys.begin(), keys.end());
    uint32_t pos = 0;
    for (char32_t c : keys) {
      Dict::First& f = d.first_[c];
      f.begin = f.end = pos;
      pos += sizes[c];
    }
    d.byFirst_.resize(firsts_.size());
    for (uint32_t id = 0; id < firsts_.size(); ++id) d.byFirst_[d.first_[firsts_[id]].end++] = id;
    d.byFirstLen_ = d.byFirst_;
    for (auto& [c, f] : d.first_) {
      auto b = d.byFirstLen_.begin() + f.begin, e = d.byFirstLen_.begin() + f.end;
      std::stable_sort(b, e, [&](uint32_t x, uint32_t y) {
        return d.entries_[x].chars < d.entries_[y].chars;
      });
      unsigned maxLen = 0;
      for (auto it = b; it != e; ++it) maxLen = std::max<unsigned>(maxLen, d.entries_[*it].chars);
      f.lenStart.assign(maxLen + 2, 0);
      for (auto it = b; it != e; ++it) ++f.lenStart[d.entries_[*it].chars + 1];
      for (size_t k = 1; k < f.lenStart.size(); ++k) f.lenStart[k] += f.lenStart[k - 1];
    }
    return d_;
  }

 private:
  void Insert(uint32_t id) {
    Dict& d = *d_;
    if ((d.entries_.size() + 1) * 10 > d.slots_.size() * 7) Grow();
    size_t mask = d.slots_.size() - 1;
    size_t i = HashWord(d.word(id)) & mask;
    while (d.slots_[i] != 0) i = (i + 1) & mask;
    d.slots_[i] = id + 1;
  }

  void Grow() {
    Dict& d = *d_;
    std::vector<uint32_t> old;
    old.swap(d.slots_);
    d.slots_.assign(old.size() * 2, 0);
    size_t mask = d.slots_.size() - 1;
    for (uint32_t s : old) {
      if (!s) continue;
      size_t i = HashWord(d.word(s - 1)) & mask;
      while (d.slots_[i] != 0) i = (i + 1) & mask;
      d.slots_[i] = s;
    }
  }

  std::shared_ptr<Dict> d_;
  std::vector<char32_t> firsts_;
  std::vector<uint64_t> lowCounts_;
  std::unordered_map<char32_t, uint64_t> highCounts_;
  std::vector<std::pair<uint32_t, uint32_t>> dupes_;
  bool failed_ = false;
};

namespace {

base::Result<DictRef> Load(std::string_view lang, const ByteSource& src) {
  DictBuilder b(lang);
  auto err = ReadGzipLines(src, kMaxDictLine, [&](std::string_view line) { b.Line(line); });
  if (err) return *err;
  if (b.failed()) return base::Error{"dictionary " + std::string(lang) + " is too large"};
  if (b.empty()) return base::Error{"dictionary " + std::string(lang) + " is empty"};
  return b.Finish();
}

}  // namespace

base::Result<DictRef> LoadDict(std::string_view lang, std::string_view gz) {
  bool given = false;
  return Load(lang, [&](const char*& data) -> size_t {
    if (given) return 0;
    given = true;
    data = gz.data();
    return gz.size();
  });
}

base::Result<DictRef> LoadDict(std::string_view lang, std::istream& in) {
  std::string buf(1 << 16, '\0');
  return Load(lang, [&](const char*& data) -> size_t {
    if (!in) return 0;
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    data = buf.data();
    return static_cast<size_t>(in.gcount());
  });
}

base::Result<DictRef> LoadBuiltinDict(std::string_view lang) {
  auto file = OpenBuiltin("dicts/" + std::string(lang) + ".tsv.gz");
  // Only plain codes name a list; anything else would reach other files.
  if (!file || lang.find('/') != std::string_view::npos) {
    return base::Error{"no built-in dictionary for " + base::Quote(lang)};
  }
  auto d = LoadDict(lang, *file);
  if (!d.ok()) return d.error();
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

void loadKeepLists() {
  keepExtraSet.clear();
  nameSet.clear();
  if (auto text = OpenBuiltin("dicts/keep_extra.txt")) {
    for (std::string_view line : base::Split(*text, "\n")) {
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
      kMaxNameLine, [&](std::string_view line) {
        if (!line.empty()) nameSet.emplace(line);
      });
}

}  // namespace

void ensureKeepLists() { std::call_once(keepOnce, loadKeepLists); }

const std::unordered_set<std::string>& keepExtra() {
  ensureKeepLists();
  return keepExtraSet;
}

const std::unordered_set<std::string>& nameList() {
  ensureKeepLists();
  return nameSet;
}

}  // namespace engine
