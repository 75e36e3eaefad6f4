// The importer's inner steps, shared by its source files and its tests.
#pragma once

#include <re2/re2.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "imp/imp.h"

namespace imp {

inline constexpr size_t kMaxFileBytes = 33'554'432;
inline constexpr size_t kMaxTextBytes = 100'000;
inline constexpr size_t kMaxTriggerBytes = 200;
inline constexpr size_t kMaxEntryBytes = 4'194'304;
// All entries of one archive together never decompress to more than this.
inline constexpr size_t kMaxArchiveBytes = 128u << 20;
// Readers that repeat a text (one text for several triggers, a prefix on
// every keyword) could make gigabytes of a small file: past this many bytes
// of pairs the import ends as a damaged file.
inline constexpr size_t kMaxPairBytes = 128u << 20;

class PairBytes {
 public:
  // Counts one more pair of n bytes; past the limit, throws to the
  // importer's fault boundary.
  void add(size_t n) { more(n + sizeof(Pair)); }
  // Counts n more bytes of a pair already counted.
  void more(size_t n) {
    if (n > left_) throw std::length_error("too many bytes of pairs");
    left_ -= n;
  }
  // Gives back what add(n) counted for a pair that was never made.
  void giveBack(size_t n) { left_ += n + sizeof(Pair); }

 private:
  size_t left_ = kMaxPairBytes;
};

inline const base::Error errDamaged{"That file is damaged and could not be read."};
inline const base::Error errNotImportable{
    "That is not a kind of file that can be imported. Choose a CSV, text or JSON file, or a file "
    "exported by another text-replacement app."};

// The five patterns, compiled once when the program starts.
struct Patterns {
  RE2 foreignFillInPattern;
  RE2 textExpanderMacroPattern;
  RE2 hotstringPattern;
  RE2 triggerLinePattern;
  RE2 replaceLinePattern;
};
const Patterns& patterns();

// Result::clean without counting fill-ins: tidies each pair in place, drops
// the unusable and merges repeats (the first place, the last text).
void tidyPairs(Result& r);

// Where a reader puts its pairs: they are tidied each time they have
// doubled since the last tidying, so that a file of one short entry
// repeated a million times costs no more than a few entries.
class PairPile {
 public:
  void add(Result& r, Pair p) {
    r.Pairs.push_back(std::move(p));
    if (r.Pairs.size() >= at_) {
      tidyPairs(r);
      at_ = std::max(kFirst, 2 * r.Pairs.size());
    }
  }

 private:
  static constexpr size_t kFirst = size_t{1} << 16;
  size_t at_ = kFirst;
};

// Steps of Read after the file's bytes are in hand (ext is taken from
// path), inside the fault boundary.
base::Result<Result> readContent(std::string_view path, std::string_view bytes);

// The lines of a text split at line feeds, read front to back as views
// without being collected, so that a text of line feeds alone costs
// nothing more than itself. A text of n line feeds has n + 1 lines.
class Lines {
 public:
  explicit Lines(std::string_view text) : s_(text) {}
  // The next line, or none after the last.
  std::optional<std::string_view> peek() const {
    if (pos_ > s_.size()) return std::nullopt;
    size_t nl = s_.find('\n', pos_);
    return s_.substr(pos_, (nl == std::string_view::npos ? s_.size() : nl) - pos_);
  }
  bool next(std::string_view& line) {
    auto p = peek();
    if (!p) return false;
    line = *p;
    pos_ += line.size() + 1;
    return true;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

base::Result<Result> readText(std::string_view text, std::string_view ext);
// The lines that match; `mustHold` is text that every match holds, so that
// lines without it are passed over without running the pattern.
int countMatch(Lines lines, const RE2& pattern, std::string_view mustHold = {});

// Tables and record trees.
using Row = std::vector<std::string>;
// A CSV reader with a chosen one-character delimiter, any number of fields
// per record and lenient quotes.
std::vector<Row> readCSV(std::string_view text, char delim);
std::optional<char> sniffDelim(std::string_view text);
// As fromRows of readCSV, without holding the table: what a delimited text
// import costs stays near the size of the text.
// Column statistics are worked out `chunk` columns at a time.
inline constexpr size_t kColumnChunk = size_t{1} << 22;
base::Result<Result> readTable(std::string_view text, char delim, std::string_view format,
                               size_t chunk = kColumnChunk);
std::string norm(std::string_view name);
int find(const std::vector<std::string>& columns, const std::vector<std::string_view>& names,
         int skip);
base::Result<Result> fromRows(const std::optional<Row>& header, const std::vector<Row>& rows,
                              std::string_view format);
base::Result<Result> readTree(std::string_view data, bool plist);
std::string fromTextExpander(std::string_view text);

// Hotstring and match files.
Result readAHK(Lines lines);
Result readEspanso(Lines lines);
std::string yamlScalar(std::string_view text);

// Snippet archives, read from the archive's bytes.
base::Result<Result> readAlfred(std::string_view data);

}  // namespace imp
