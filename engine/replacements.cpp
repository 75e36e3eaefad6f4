// The user's text replacements as the engine holds them: word and phrase
// tables, and the ready and instant triggers worked out once per list so that
// the checks made on every key press are single lookups.
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/unicode.h"
#include "engine/engine.h"

namespace engine {
namespace {

using Table = std::unordered_map<std::string, std::string>;

std::string_view trimResult(std::string_view s) {
  auto cut = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && cut(s.front())) s.remove_prefix(1);
  while (!s.empty() && cut(s.back())) s.remove_suffix(1);
  return s;
}

bool endsInWordRune(std::string_view s) {
  return !s.empty() && wordRune(base::DecodeLast(s).cp);
}

Lookup find(const Table& table, const std::string& key) {
  auto it = table.find(key);
  if (it == table.end()) return {};
  return {it->second, true};
}

}  // namespace

bool wordRune(char32_t c) {
  return base::IsLetter(c) || base::IsDigit(c) || base::IsMark(c) || c == U'\'' || c == U'\u2019';
}

bool plainWord(std::string_view trigger) {
  for (size_t i = 0; i < trigger.size();) {
    auto [c, len] = base::DecodeAt(trigger, i);
    if (!wordRune(c)) return false;
    i += len;
  }
  return true;
}

bool endsInstant(std::string_view trigger) {
  return !trigger.empty() && !endsInWordRune(trigger);
}

void Engine::SetReplacements(const std::vector<engine::Replacement>& list) {
  Table words, phrs, rdy;
  bool inst = false;
  std::unordered_set<std::string, WordHash, std::equal_to<>> ahead;
  for (const auto& r : list) {
    std::string_view t = r.Trigger;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    std::string trigger = base::ToLower(t);
    std::string_view result = trimResult(r.Result);
    if (base::IsBlank(trigger) || base::IsBlank(result)) continue;
    if (plainWord(trigger)) {
      words.insert_or_assign(std::move(trigger), std::string(result));
    } else {
      inst = inst || endsInstant(trigger);
      phrs.insert_or_assign(std::move(trigger), std::string(result));
    }
  }

  // A trigger that a longer one begins with must wait for the word end, so
  // only the others are ready. Beginnings end on character boundaries.
  std::unordered_set<std::string_view> beginnings;
  beginnings.reserve(words.size() * 8 + phrs.size() * 16);
  for (const Table* table : {&words, &phrs}) {
    for (const auto& [key, _] : *table) {
      std::string_view k = key;
      for (size_t i = base::DecodeAt(k, 0).len; i < k.size(); i += base::DecodeAt(k, i).len) {
        beginnings.insert(k.substr(0, i));
      }
    }
  }
  for (const Table* table : {&words, &phrs}) {
    for (const auto& [key, result] : *table) {
      if (endsInWordRune(key) && !beginnings.contains(key)) rdy.emplace(key, result);
    }
  }
  if (inst) {
    for (const auto& [key, _] : phrs) {
      if (!endsInstant(key)) continue;
      for (size_t n = 0; n < key.size(); ++n) ahead.emplace(key.substr(0, n));
    }
  }

  {
    std::unique_lock lock(mu);
    repl.swap(words);
    phrases.swap(phrs);
    instant = inst;
    ready.swap(rdy);
    instantBeginnings.swap(ahead);
  }
  // The old tables are freed here, after the lock is released.
}

Lookup Engine::Replacement(std::string_view word) const {
  std::string lw = base::ToLower(word);
  std::shared_lock lock(mu);
  return find(repl, lw);
}

Lookup Engine::Phrase(std::string_view text) const {
  std::shared_lock lock(mu);
  if (phrases.empty()) return {};
  return find(phrases, base::ToLower(text));
}

Lookup Engine::Ready(std::string_view text) const {
  std::shared_lock lock(mu);
  if (ready.empty()) return {};
  return find(ready, base::ToLower(text));
}

bool Engine::HasReady() const {
  std::shared_lock lock(mu);
  return !ready.empty();
}

bool Engine::HasPhrases() const {
  std::shared_lock lock(mu);
  return !phrases.empty();
}

bool Engine::HasInstant() const {
  std::shared_lock lock(mu);
  return instant;
}

bool Engine::InstantAhead(std::string_view text) const {
  std::string lt = base::ToLower(text);
  std::shared_lock lock(mu);
  // Holds every proper beginning of an instant trigger: the same answer as
  // walking the phrase table for a longer instant trigger that begins with lt.
  return instant && instantBeginnings.contains(std::string_view(lt));
}

}  // namespace engine
