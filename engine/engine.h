// The correction engine: decides for each finished word whether and how to
// fix it, and answers the typing watcher's replacement lookups.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "engine/dict.h"
#include "engine/lists.h"

namespace engine {

struct Settings {
  int MinLength = 5;
  int AcronymGuard = 4;
  std::string EnglishVariant = "en-GB";
  bool ConvertSpelling = true;
  bool ProtectNames = true;
};

Settings DefaultSettings();

// The answer of Correct: the replacement text and whether it changes the word.
struct Correction {
  std::string text;
  bool changed = false;
};

// The answer of a replacement lookup.
struct Lookup {
  std::string result;
  bool found = false;
};

// The largest whitelist file that is read, saved or imported, each CR LF of a
// file read counted as one byte. A whitelist is never let grow past what its
// saved file (LF line ends) can hold, so every file written of it, saved or
// exported, can be read back.
inline constexpr size_t kMaxWhitelistBytes = 8 << 20;

struct WhitelistImport {
  int added = 0;
  int present = 0;
  int skipped = 0;
  // The words it added, so that they can be taken off again.
  std::vector<std::string> words;
};

// The whitelist file's phrases.
inline constexpr std::string_view kWhitelistFolder = "that is a folder, not a whitelist file";
inline constexpr std::string_view kWhitelistTooLarge =
    "that file is too large to be a whitelist (over 8 MB)";
inline constexpr std::string_view kNotText = "that is not a text file";

// The whitelist file as saved: the words trimmed, lower-cased, without
// repeats, sorted by bytes, each line ended by LF; or why it cannot be
// written (it would be too large to read back).
base::Result<std::string> WhitelistFile(std::vector<std::string> words);

// Lets the hot lookups take a string_view without building a string.
struct WordHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class Engine;
std::unique_ptr<Engine> New(const Settings& set, const std::vector<DictRef>& dicts);

// Thread safety: every method takes mu itself, shared for corrections and
// lookups, exclusive for configuring and changing the lists. Dicts are
// immutable and read without locking.
class Engine {
  // Only New makes engines; the key keeps the constructor out of reach.
  struct Key {
    explicit Key() = default;
  };

 public:
  explicit Engine(Key) {}
  void Configure(Settings set, const std::vector<DictRef>& dicts);
  Correction Correct(std::string_view word, bool sentenceStart) const;

  // Whitelist.
  void SetWhitelist(const std::vector<std::string>& words);
  std::vector<std::string> Whitelist() const;
  bool AddWhitelist(std::string_view word);
  bool RemoveWhitelist(std::string_view word);
  // The size of the whitelist's saved file: every word and LF.
  size_t WhitelistBytes() const;
  // The whitelist's saved file (LF line ends), or why it cannot be written.
  base::Result<std::string> WhitelistText() const;
  base::Result<WhitelistImport> ImportWhitelist(const std::string& path);
  base::Result<int> ExportWhitelist(const std::string& path) const;

  // User replacements.
  void SetReplacements(const std::vector<engine::Replacement>& list);
  Lookup Replacement(std::string_view word) const;
  Lookup Phrase(std::string_view text) const;
  Lookup Ready(std::string_view text) const;
  bool HasReady() const;
  bool HasPhrases() const;
  bool HasInstant() const;
  bool InstantAhead(std::string_view text) const;

  // Read-only views for tests and benchmarks.
  Settings settings() const;

 private:
  friend std::unique_ptr<Engine> New(const Settings&, const std::vector<DictRef>&);
  friend struct EngineTestAccess;

  // All of these run under mu, held by the caller.
  double score(std::string_view w) const { return scoreIn(w, false); }
  template <class Test>
  bool has(Test test) const {
    for (const auto& d : dicts)
      if (test(*d)) return true;
    return false;
  }
  double scoreIn(std::string_view w, bool capsOnly) const;
  struct Found {
    std::string fix;
    bool ok = false;
  };
  Found best(std::string_view w, bool capsOnly) const;
  struct AccentFound {
    std::string fix;
    bool tried = false;
    bool ok = false;
  };
  AccentFound restoreAccents(std::string_view w, bool capsOnly) const;
  bool isCompound(std::string_view w) const;
  void buildEnglishOverlay();
  void addSpellingPairs(std::string_view text, const Dict& en);
  void deriveOverlayAids();  // extraByFirst, longest and overlay from extra and dropped
  Correction correctApostrophes(std::string_view word, std::string_view lw, bool sentenceStart,
                                bool allCaps) const;

  mutable std::shared_mutex mu;
  Settings set;
  std::vector<DictRef> dicts;
  // The letters of the active dicts, ascending, each with its UTF-8 length
  // and the hash of its bytes, so a search need not encode them again.
  struct Letter {
    char32_t c;
    uint64_t poly;
    size_t len;
  };
  std::vector<Letter> alphabet;
  std::unordered_set<std::string> whitelist;
  size_t whitelistBytes = 0;  // WhitelistBytes, kept with every change
  std::unordered_map<std::string, std::string> repl;
  std::unordered_map<std::string, std::string> phrases;
  bool instant = false;
  // The ready triggers, as views of keys of `repl` or `phrases` with their
  // results there: a list's results are held once.
  std::unordered_map<std::string_view, const std::string*> ready;
  // The instant triggers in byte order, as views of the keys of `phrases`
  // (whose nodes never move): the ones that begin with a text follow it.
  std::vector<std::string_view> instantKeys;
  std::unordered_map<std::string, std::string> builtin;
  std::unordered_map<std::string, std::string> convert;
  std::unordered_map<std::string, double, WordHash, std::equal_to<>> extra;
  std::unordered_set<std::string, WordHash, std::equal_to<>> dropped;

  // Derived by Configure to speed up the searches without changing answers.
  struct ExtraWord {
    char32_t first;
    unsigned chars;
    uint32_t mask;  // the letters it holds, as the dicts' masks
    std::string word;
  };
  std::vector<ExtraWord> extraByFirst;  // extra's words sorted by first character
  unsigned longest = 0;                 // characters of the longest known word
  // Per active dict, derived once and kept while the dict stays active.
  struct DictAids {
    bool descending = true;       // counts never rise along the list
    unsigned longest = 0;         // characters of its longest word
    size_t longestBytes = 0;      // bytes of its longest word
    std::vector<uint32_t> masks;  // per entry: the letters it holds, folded to 32 bits
    std::vector<uint64_t> words;  // a filter of its words: a clear bit means absent
  };
  std::vector<std::shared_ptr<const DictAids>> aids;
  // extra and dropped in one open-addressing table, so a candidate costs one
  // hash: the word (pointing into extra or dropped), its extra frequency and
  // whether it is dropped.
  struct OverlayEntry {
    uint64_t hash = 0;
    const std::string* word = nullptr;
    double extra = 0;
    bool dropped = false;
  };
  std::vector<OverlayEntry> overlay;
  // The words of every active dict and of extra in one filter, so most
  // candidates are turned away by a single hash.
  std::vector<uint64_t> known;
};

// Case and character helpers of the correction rules.
std::string matchCase(std::string_view word, std::string_view fix);
bool shortCaps(std::string_view word, int max);
inline bool isApostrophe(char32_t c) {
  return c == U'\'' || c == U'\u2019';
}
// Optimal-string-alignment distance of at most 2; candidates of 40 or more
// characters are never within.
bool within2(std::u32string_view a, std::u32string_view b);
bool splits(const Dict& d, std::u32string_view w, int depth);

// The fixes file reader: lower-cased trigger to result, later entries win.
std::unordered_map<std::string, std::string> ParseReplacements(std::string_view text);

// Whitelist file helpers.
struct ParsedWords {
  std::vector<std::string> words;
  int skipped = 0;
};
ParsedWords parseWords(std::string_view text);
bool validListWord(std::string_view word);
base::Status writeFileAtomic(const std::string& path, std::string_view bytes);

// Trigger classes.
bool wordRune(char32_t c);
bool plainWord(std::string_view trigger);
bool endsInstant(std::string_view trigger);

}  // namespace engine
