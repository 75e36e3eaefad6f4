// Test helper: reaches into an Engine's fields and private searches. Shared
// by every engine test file so the friend is defined once.
#pragma once

#include "engine/engine.h"

namespace engine {

struct EngineTestAccess {
  explicit EngineTestAccess(Engine& e) : e(e) {}
  Engine& e;

  std::shared_mutex& mu() { return e.mu; }
  auto& whitelist() { return e.whitelist; }
  auto& repl() { return e.repl; }
  auto& builtin() { return e.builtin; }
  auto& convert() { return e.convert; }
  auto& extra() { return e.extra; }
  auto& dropped() { return e.dropped; }
  const std::vector<char32_t>& alphabet() { return e.alphabet; }

  // The searches, run under the shared lock as Correct runs them.
  double scoreIn(std::string_view w, bool capsOnly) {
    std::shared_lock l(e.mu);
    return e.scoreIn(w, capsOnly);
  }
  Engine::Found best(std::string_view w, bool capsOnly) {
    std::shared_lock l(e.mu);
    return e.best(w, capsOnly);
  }
  Engine::AccentFound restoreAccents(std::string_view w, bool capsOnly) {
    std::shared_lock l(e.mu);
    return e.restoreAccents(w, capsOnly);
  }
  bool isCompound(std::string_view w) {
    std::shared_lock l(e.mu);
    return e.isCompound(w);
  }
};

}  // namespace engine
