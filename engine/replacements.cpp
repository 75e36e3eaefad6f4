// The user's text replacements as the engine holds them: word and phrase
// tables, and the ready and instant triggers worked out once per list so that
// the checks made on every key press are single lookups.
#include <algorithm>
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
  Table words, phrs;
  std::unordered_map<std::string_view, const std::string*> rdy;
  bool inst = false;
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
  // only the others are ready. In byte order every trigger that begins with
  // another comes right after it, so one look at the next key answers; a
  // key that ends in a whole character ends on a character boundary of any
  // key that begins with it. Linear in the list's size, whatever its shape.
  std::vector<std::pair<std::string_view, const std::string*>> keys;
  keys.reserve(words.size() + phrs.size());
  for (const Table* table : {&words, &phrs}) {
    for (const auto& [key, result] : *table) keys.emplace_back(key, &result);
  }
  std::sort(keys.begin(), keys.end());
  for (size_t i = 0; i < keys.size(); ++i) {
    auto [key, result] = keys[i];
    bool begins = i + 1 < keys.size() && keys[i + 1].first.starts_with(key);
    if (!begins && endsInWordRune(key)) rdy.emplace(key, result);
  }
  // The instant triggers in the same order; only phrases end instant, since
  // a plain word ends in a word character.
  std::vector<std::string_view> ahead;
  if (inst) {
    for (const auto& [key, _] : keys) {
      if (endsInstant(key)) ahead.push_back(key);
    }
  }

  {
    std::unique_lock lock(mu);
    repl.swap(words);
    phrases.swap(phrs);
    instant = inst;
    ready.swap(rdy);
    instantKeys.swap(ahead);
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
  auto it = ready.find(base::ToLower(text));
  if (it == ready.end()) return {};
  return {*it->second, true};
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
  if (!instant) return false;
  // The keys that begin with lt start at its place in byte order; lt itself
  // may come first, and only a longer one counts.
  auto it = std::lower_bound(instantKeys.begin(), instantKeys.end(), std::string_view(lt));
  if (it != instantKeys.end() && *it == lt) ++it;
  return it != instantKeys.end() && it->starts_with(lt);
}

}  // namespace engine
