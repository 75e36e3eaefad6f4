// The whitelist: words the user never wants fixed, and its file.
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/files.h"
#include "base/unicode.h"
#include "engine/engine.h"

namespace engine {
namespace {

// Two refusals share one bound: kWouldOverflow is returned only by ImportWhitelist, when the
// merged list would pass it, and kOverflowed by WhitelistFile, WhitelistText and ExportWhitelist,
// when the list is already past it.
const char kWouldOverflow[] = "that would make your whitelist larger than 8 MB";
const char kOverflowed[] =
    "the whitelist is larger than 8 MB, so it is not written: it could not be read back";

// What a word adds to the saved file.
size_t wordBytes(std::string_view w) {
  // Each word counts its own bytes plus one for the "\n" that ends its line in the saved file, so
  // "teh" adds 4. A list's count is then the size of its saved text, apart from the lone "\n" an
  // empty list saves.
  return w.size() + 1;
}

// Every operation that stores, looks up or saves a word passes it through here first, so " TEH "
// and "teh" name the same entry. It does not check whether the word is valid.
std::string normalWord(std::string_view word) {
  return base::ToLower(base::TrimSpace(word));
}

// A space is not a separator, so "two words" stays one entry and is then refused by validListWord.
bool isEntrySeparator(char c) {
  return c == ',' || c == ';' || c == '\t';
}

// Straight and curly double quotes, as many as stand at either end.
std::string_view trimQuotes(std::string_view s) {
  static constexpr std::string_view kQuotes[] = {"\"", "\u201C", "\u201D"};
  for (bool again = true; again && !s.empty();) {
    again = false;
    for (auto q : kQuotes) {
      if (s.size() >= q.size() && s.substr(0, q.size()) == q) {
        s.remove_prefix(q.size());
        again = true;
      }
      if (s.size() >= q.size() && s.substr(s.size() - q.size()) == q) {
        s.remove_suffix(q.size());
        again = true;
      }
    }
  }
  return s;
}

// The whitelist file: sorted words, each line ended by `eol`.
std::string formatWords(const std::vector<std::string>& words, std::string_view eol) {
  std::string out;
  // The reserve is the exact final size: one eol per word plus the trailing one. For {"a","b"}
  // with "\n" that is 4, giving "a\nb\n"; an empty list gives just eol.
  size_t n = eol.size();
  for (const auto& w : words) n += w.size() + eol.size();
  out.reserve(n);
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.append(eol);
    out.append(words[i]);
  }
  out.append(eol);
  return out;
}

}  // namespace

// Counts code points, not bytes, so 64 "é" (128 bytes) pass and 65 characters fail. The word needs
// at least one letter or digit, so "!!!" and the empty string are refused.
bool validListWord(std::string_view word) {
  size_t chars = 0;
  bool letterOrDigit = false;
  for (size_t i = 0; i < word.size();) {
    auto [c, len] = base::DecodeAt(word, i);
    i += len;
    // The count is checked first, so a long word returns as soon as its 65th character is decoded.
    if (++chars > 64) return false;
    if (base::IsSpace(c) || base::IsControl(c) || c == U'=') return false;
    if (base::IsLetter(c) || base::IsDigit(c)) letterOrDigit = true;
  }
  return letterOrDigit;
}

ParsedWords parseWords(std::string_view text) {
  ParsedWords out;
  ForEachListLine(text, [&](std::string_view line) {
    size_t i = 0;
    while (i < line.size()) {
      size_t end = i;
      while (end < line.size() && !isEntrySeparator(line[end])) ++end;
      // Quotes are trimmed after surrounding space but before lowercasing and validation; an entry
      // left empty is neither kept nor counted as skipped.
      std::string_view entry = trimQuotes(base::TrimSpace(line.substr(i, end - i)));
      if (!entry.empty()) {
        std::string word = base::ToLower(entry);
        if (validListWord(word)) {
          // Repeats are kept in order here; removing duplicates is left to the caller.
          out.words.push_back(std::move(word));
        } else {
          ++out.skipped;
        }
      }
      // Stepping past the separator lets runs of separators yield empty entries, which the check
      // above drops.
      i = end + 1;
    }
  });
  return out;
}

base::Status writeFileAtomic(const std::string& path, std::string_view bytes) {
  // Mode 0600 leaves the file readable and writable by its owner alone.
  return base::WriteFileAtomic(path, bytes, 0600);
}

void Engine::SetWhitelist(const std::vector<std::string>& words) {
  // The new set is built before the lock is taken, so writers hold it only for the swap. Only
  // empty words are dropped; bytes are counted only on a word's first insertion, so "apple" and
  // "APPLE" count once. The size is taken before the move empties lw.
  std::unordered_set<std::string> fresh;
  fresh.reserve(words.size());
  size_t bytes = 0;
  for (const auto& w : words) {
    std::string lw = normalWord(w);
    if (lw.empty()) continue;
    size_t n = wordBytes(lw);
    if (fresh.insert(std::move(lw)).second) bytes += n;
  }
  {
    std::unique_lock lock(mu);
    whitelist.swap(fresh);
    whitelistBytes = bytes;
  }
  // The old set is freed here, after the lock is released.
}

std::vector<std::string> Engine::Whitelist() const {
  std::vector<std::string> words;
  {
    std::shared_lock lock(mu);
    words.assign(whitelist.begin(), whitelist.end());
  }
  // Sorting happens after the lock is released and compares bytes, so "éclair" follows "zebra".
  std::sort(words.begin(), words.end());
  return words;
}

bool Engine::AddWhitelist(std::string_view word) {
  std::string lw = normalWord(word);
  // Returns false both for an invalid word and, below, for one already present; the list changes
  // only on true.
  if (!validListWord(lw)) return false;
  size_t n = wordBytes(lw);
  std::unique_lock lock(mu);
  if (!whitelist.insert(std::move(lw)).second) return false;
  whitelistBytes += n;
  return true;
}

bool Engine::RemoveWhitelist(std::string_view word) {
  std::string lw = normalWord(word);
  std::unique_lock lock(mu);
  if (whitelist.erase(lw) == 0) return false;
  // lw was not moved, so its size is still the one added when the word went in.
  whitelistBytes -= wordBytes(lw);
  return true;
}

size_t Engine::WhitelistBytes() const {
  std::shared_lock lock(mu);
  return whitelistBytes;
}

base::Result<std::string> WhitelistFile(std::vector<std::string> words) {
  // Words are normalised and emptied ones dropped before sorting, since std::unique removes only
  // adjacent repeats: " Zulu" and "ZULU" become one "zulu".
  for (auto& w : words) w = normalWord(w);
  std::erase_if(words, [](const std::string& w) { return w.empty(); });
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  std::string text = formatWords(words, "\n");
  if (text.size() > kMaxWhitelistBytes) return base::Error{kOverflowed, EFBIG};
  return text;
}

base::Result<std::string> Engine::WhitelistText() const {
  // An empty list yields "\n", one byte.
  std::string text = formatWords(Whitelist(), "\n");
  if (text.size() > kMaxWhitelistBytes) return base::Error{kOverflowed, EFBIG};
  return text;
}

base::Result<int> Engine::ExportWhitelist(const std::string& path) const {
  std::vector<std::string> words = Whitelist();
  std::string text = formatWords(words, "\r\n");
  // Only a whitelist that can be saved exports a file that imports again.
  if (text.size() - words.size() > kMaxWhitelistBytes) return base::Error{kOverflowed, EFBIG};
  // A status holding an error is returned as the export's error; no count is returned then.
  if (auto err = writeFileAtomic(path, text)) return *err;
  return static_cast<int>(words.size());
}

base::Result<WhitelistImport> Engine::ImportWhitelist(const std::string& path) {
  // Each CR LF counts as one byte against the bound, so an exported file within it reads back.
  auto file = base::ReadTextFile(path, kMaxWhitelistBytes, base::SizeMeasure::crlfAsOne);
  if (!file.ok()) {
    if (file.error().code == EISDIR) return base::Error{std::string(kWhitelistFolder)};
    if (file.error().code == EFBIG) return base::Error{std::string(kWhitelistTooLarge)};
    return file.error();
  }
  if (file->flaw == base::TextFlaw::nul) return base::Error{std::string(kNotText)};
  ParsedWords parsed = parseWords(file->text);
  // The file's text is released before the merge, so it is not held alongside the parsed words.
  file->text.clear();
  file->text.shrink_to_fit();
  WhitelistImport counts;
  counts.skipped = parsed.skipped;
  {
    std::unique_lock lock(mu);
    // The size it would reach first: a file that would take the whitelist
    // past what can be read back changes nothing.
    std::unordered_set<std::string_view> fresh;
    // The views point into parsed.words. Only distinct words not yet listed add bytes, so repeats
    // in the file never count twice.
    size_t bytes = whitelistBytes;
    for (const auto& w : parsed.words) {
      if (!whitelist.contains(w) && fresh.insert(w).second) bytes += wordBytes(w);
    }
    // Returning here, before whitelistBytes or the set is touched, leaves the list exactly as it
    // was.
    if (bytes > kMaxWhitelistBytes) return base::Error{kWouldOverflow, EFBIG};
    whitelistBytes = bytes;
    counts.added = static_cast<int>(fresh.size());
    // Present counts every entry that added nothing, repeats in the file included: "New, OLD\nnew"
    // with "old" listed gives added 1 and present 2.
    counts.present = static_cast<int>(parsed.words.size() - fresh.size());
    counts.words.reserve(fresh.size());
    // The new words come out in the hash set's order, not sorted.
    for (std::string_view w : fresh) counts.words.emplace_back(w);
    fresh.clear();  // its views point into the words moved below
    // Entries already in the set are not inserted again, so duplicates are harmless here.
    for (auto& w : parsed.words) whitelist.insert(std::move(w));
  }
  return counts;
}

}  // namespace engine
