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

// Both the import and the load read a file of at most kMaxWhitelistBytes,
// each CR LF counted as one byte: the size of the same words saved with LF,
// so that the CR LF export of any whitelist that can be saved imports
// again. The load reads files that arrive through the sync folder from
// other computers, so it gets the same bound as a file the user picks.
const char kTooLarge[] = "that file is too large to be a whitelist (over 8 MB)";
const char kWouldOverflow[] = "that would make your whitelist larger than 8 MB";
const char kOverflowed[] =
    "the whitelist is larger than 8 MB, so it is not written: it could not be read back";

// What a word adds to the saved file.
size_t wordBytes(std::string_view w) {
  return w.size() + 1;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string normalWord(std::string_view word) {
  return base::ToLower(base::TrimSpace(word));
}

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

// Reads a whitelist file through one open descriptor: a folder, pipe or
// device is refused before any read, and a file that grows while it is read
// is cut off just past the bound.
base::Result<std::string> readWhitelistFile(const std::string& path) {
  // A file of nothing but CR LF counts half its size.
  constexpr size_t kMostRead = 2 * kMaxWhitelistBytes;
  auto bytes = base::ReadFileBounded(path, kMostRead);
  if (!bytes.ok()) return bytes;
  size_t crlf = 0;
  for (size_t at = 0; (at = bytes->find("\r\n", at)) != std::string::npos; at += 2) ++crlf;
  if (bytes->size() > kMostRead || bytes->size() - crlf > kMaxWhitelistBytes) {
    return base::Error{kTooLarge};
  }
  return bytes;
}

}  // namespace

bool isUtf16Bom(std::string_view b) {
  return startsWith(b, "\xFF\xFE") || startsWith(b, "\xFE\xFF");
}

std::string decodeText(std::string_view bytes) {
  if (startsWith(bytes, "\xEF\xBB\xBF")) return std::string(bytes.substr(3));
  if (isUtf16Bom(bytes)) return base::FromUtf16Bytes(bytes.substr(2), bytes[0] == '\xFE');
  if (base::ValidUtf8(bytes)) return std::string(bytes);
  return base::FromLatin1(bytes);
}

bool validListWord(std::string_view word) {
  size_t chars = 0;
  bool letterOrDigit = false;
  for (size_t i = 0; i < word.size();) {
    auto [c, len] = base::DecodeAt(word, i);
    i += len;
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
      std::string_view entry = trimQuotes(base::TrimSpace(line.substr(i, end - i)));
      if (!entry.empty()) {
        std::string word = base::ToLower(entry);
        if (validListWord(word)) {
          out.words.push_back(std::move(word));
        } else {
          ++out.skipped;
        }
      }
      i = end + 1;
    }
  });
  return out;
}

base::Status writeFileAtomic(const std::string& path, std::string_view bytes) {
  return base::WriteFileAtomic(path, bytes, 0600);
}

void Engine::SetWhitelist(const std::vector<std::string>& words) {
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
  std::sort(words.begin(), words.end());
  return words;
}

bool Engine::AddWhitelist(std::string_view word) {
  std::string lw = normalWord(word);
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
  whitelistBytes -= wordBytes(lw);
  return true;
}

size_t Engine::WhitelistBytes() const {
  std::shared_lock lock(mu);
  return whitelistBytes;
}

base::Status Engine::LoadWhitelistFile(const std::string& path) {
  auto bytes = readWhitelistFile(path);
  if (!bytes.ok()) {
    if (!bytes.error().NotExist()) return bytes.error();
    SetWhitelist({});
    return std::nullopt;
  }
  SetWhitelist(parseWords(decodeText(*bytes)).words);
  return std::nullopt;
}

base::Status Engine::SaveWhitelistFile(const std::string& path) const {
  std::string text = formatWords(Whitelist(), "\n");
  if (text.size() > kMaxWhitelistBytes) return base::Error{kOverflowed, EFBIG};
  return writeFileAtomic(path, text);
}

base::Result<int> Engine::ExportWhitelist(const std::string& path) const {
  std::vector<std::string> words = Whitelist();
  std::string text = formatWords(words, "\r\n");
  // Only a whitelist that can be saved exports a file that imports again.
  if (text.size() - words.size() > kMaxWhitelistBytes) return base::Error{kOverflowed, EFBIG};
  if (auto err = writeFileAtomic(path, text)) return *err;
  return static_cast<int>(words.size());
}

base::Result<WhitelistImport> Engine::ImportWhitelist(const std::string& path) {
  auto bytes = readWhitelistFile(path);
  if (!bytes.ok()) {
    if (bytes.error().code == EISDIR) return base::Error{"that is a folder, not a whitelist file"};
    return bytes.error();
  }
  if (bytes->find('\0') != std::string::npos && !isUtf16Bom(*bytes)) {
    return base::Error{"that is not a text file"};
  }
  ParsedWords parsed = parseWords(decodeText(*bytes));
  WhitelistImport counts;
  counts.skipped = parsed.skipped;
  {
    std::unique_lock lock(mu);
    // The size it would reach first: a file that would take the whitelist
    // past what can be read back changes nothing.
    std::unordered_set<std::string_view> fresh;
    size_t bytes = whitelistBytes;
    for (const auto& w : parsed.words) {
      if (!whitelist.contains(w) && fresh.insert(w).second) bytes += wordBytes(w);
    }
    if (bytes > kMaxWhitelistBytes) return base::Error{kWouldOverflow, EFBIG};
    whitelistBytes = bytes;
    counts.added = static_cast<int>(fresh.size());
    counts.present = static_cast<int>(parsed.words.size() - fresh.size());
    fresh.clear();  // its views point into the words moved below
    for (auto& w : parsed.words) whitelist.insert(std::move(w));
  }
  return counts;
}

}  // namespace engine
