// One language's word-frequency dictionary and the engine's fixed tables.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.h"

namespace engine {

// Built once by LoadDict, never changed afterwards; read by any number of
// threads without locking. Every word is stored once, in one arena; the
// lookup table and the by-first-letter lists hold entry numbers.
class Dict {
 public:
  std::string Lang;
  bool capNouns = false;
  bool compounds = false;
  bool elision = false;

  // Count of a word exactly as listed (lower case); 0 when absent.
  uint32_t count(std::string_view word) const;
  bool contains(std::string_view word) const { return find(word) != kNone; }
  double perMillion(uint32_t count) const {
    return static_cast<double>(count) * 1000000.0 / static_cast<double>(total);
  }
  double perMillionOf(std::string_view word) const { return perMillion(count(word)); }

  uint64_t total = 0;
  // The language's common letters, ascending by code point.
  std::vector<char32_t> alphabet;
  // Base letter to its accented letters of this language, each ascending.
  std::unordered_map<char32_t, std::vector<char32_t>> accents;

  // Entries are numbered in list order (most frequent first).
  size_t size() const { return entries_.size(); }
  std::string_view word(uint32_t id) const {
    const Entry& e = entries_[id];
    return {arena_.data() + e.off, e.len};
  }
  uint32_t countAt(uint32_t id) const { return entries_[id].count; }
  // Length in characters, saturated at 255.
  unsigned charsAt(uint32_t id) const { return entries_[id].chars; }

  // Words whose first character is c, in list order.
  std::span<const uint32_t> byFirst(char32_t c) const;
  // The same words grouped by length in characters (lengths of 255 and more
  // share the last group); list order within each group.
  std::span<const uint32_t> byFirstLen(char32_t c, unsigned chars) const;

  // Bytes held by this dictionary's tables, words included.
  size_t memoryBytes() const;

 private:
  friend class DictBuilder;
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Entry {
    uint32_t off;
    uint32_t count;
    uint32_t len : 24;
    uint32_t chars : 8;
  };
  struct First {
    uint32_t begin = 0;  // into byFirst_
    uint32_t end = 0;
    std::vector<uint32_t> lenStart;  // lenStart[k]: start of words of k chars, relative
  };
  uint32_t find(std::string_view word) const;
  static uint64_t hashOf(std::string_view word);

  std::string arena_;
  std::vector<Entry> entries_;
  // Open addressing: high half a hash tag, low half the entry number + 1 (0 empty).
  std::vector<uint64_t> slots_;
  std::vector<uint32_t> byFirst_;
  std::vector<uint32_t> byFirstLen_;
  std::unordered_map<char32_t, First> first_;
};

using DictRef = std::shared_ptr<const Dict>;

// Reads a gzip-compressed list ("word\tcount" lines) from a stream.
base::Result<DictRef> LoadDict(std::string_view lang, std::istream& in);
// The same over bytes already in memory.
base::Result<DictRef> LoadDict(std::string_view lang, std::string_view gz);
// The language's list from the built-in data, with its flags set.
base::Result<DictRef> LoadBuiltinDict(std::string_view lang);

// Process-wide keep lists, filled once by loadKeepLists through keepOnce.
const std::unordered_set<std::string>& keepExtra();
const std::unordered_set<std::string>& nameList();
void ensureKeepLists();

// Component tables.
// The QWERTY neighbours of a letter "a" to "z"; empty for any other character.
std::string_view keyNeighbours(char32_t c);
// Accented lower-case letter to its base letter; 0 when c is not in the table.
char32_t foldTable(char32_t c);
size_t foldTableSize();

}  // namespace engine
