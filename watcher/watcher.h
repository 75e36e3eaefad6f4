// The typing watcher: follows what the user types, decides when a word is
// finished, has it replaced or corrected, and keeps the one fix that can
// still be undone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "engine/engine.h"

namespace watcher {

// The kind of an event handed from the event tap, with one character.
enum EventKind : int {
  KindChar = 0,
  KindSpace = 1,
  KindReturn = 2,
  KindTab = 3,
  KindBackspace = 4,
  KindOther = 5,
  KindClick = 6,
  KindModifier = 7,
  KindUndo = 8,
  KindUndoAndTeach = 9,
};

// Modifier codes carried by KindModifier and answered by UndoMod.
inline constexpr int ModShift = 1;
inline constexpr int ModOption = 2;
inline constexpr int ModControl = 3;
inline constexpr int ModCommand = 4;

using base::cursorMark;

using Clock = std::chrono::steady_clock;
inline constexpr auto doubleTapWindow = std::chrono::milliseconds(400);
inline constexpr auto undoWindow = std::chrono::seconds(60);
inline constexpr int maxLookBack = 24;

// The watcher's one view of the operating system.
class Platform {
 public:
  virtual ~Platform() = default;
  // The front application's name and bundle identifier joined by a line feed.
  virtual std::string FrontApp() = 0;
  // Press Backspace count times (each removes one user-perceived character),
  // then type text, leaving the caret where its first cursorMark stood. On the
  // main thread all events are posted before it returns; from another thread
  // the work is queued for the main thread.
  virtual void Replace(int count, std::string_view text) = 0;
  // Whether secure keyboard entry is on (a password field has the focus).
  virtual bool SecureInput() = 0;
};

// One fix as reported to the shell.
struct Fix {
  std::string Original;
  std::string Corrected;  // without cursorMark
  bool operator==(const Fix&) const = default;
};

// The answer of an undo.
struct Undone {
  std::string orig;     // what was typed back in place of the fix
  bool undone = false;  // a fresh fix was undone
  bool taught = false;  // the word was newly put on the whitelist
};

// Thread safety: Handle and UndoLast take mu for their whole run, so events
// and undo never interleave; the engine, the platform and the callbacks are
// called under it and must not call back into the watcher. The callback
// fields and now are set once, before the first event.
class Watcher {
  struct token {};

 public:
  // Handles one event; true means the key must be swallowed.
  bool Handle(EventKind kind, char32_t c);
  // Undo from the menu, which forgives the two clicks it takes to reach it.
  Undone UndoLast(bool teach);

  std::function<int()> UndoMod;  // unset counts as ModShift; 0 = none
  std::function<std::string(std::string_view)> Expand;
  std::function<void(const Fix&)> OnFix;
  std::function<void(std::string_view)> OnTaught;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

  // Made only by New.
  Watcher(engine::Engine& eng, Platform& os, token) : eng(eng), os(os) {}

 private:
  friend std::unique_ptr<Watcher> New(engine::Engine& eng, Platform& os,
                                      std::function<bool()> enabled,
                                      std::function<bool(std::string_view)> excluded,
                                      std::function<bool()> english);

  // One remembered stretch of typing: a whole word or a single separator.
  struct piece {
    std::string typed;
    std::string shown;
  };
  struct lastFix {
    std::string orig;
    std::string corr;
    char32_t boundary = 0;
    std::u32string tail;
    Clock::time_point at;
    std::string app;
    bool swallowed = false;
    bool instant = false;
    bool ready = false;
    int clicks = 0;
    bool correction = false;  // made by the engine, so the whitelist can stop it
    bool sepTaken = false;    // a ready fix already took the separator after it
  };
  // What a lookup found: Backspace presses, key, old text on screen, result.
  struct hit {
    int count = 0;
    std::string key;
    std::string old;
    std::string result;
    bool found = false;
  };

  void reset();
  void tailAdd(char32_t c);
  bool fireReady();
  bool boundary(char32_t c);
  hit phrase(std::string_view word);
  hit phraseWith(std::string_view word, std::string_view suffix);
  bool startsHere(size_t i) const;
  bool instantAhead(std::string_view word, char32_t c);
  void remember(piece p);
  std::string finish(std::string_view key, std::string result) const;
  template <class F>
  void walk(std::string_view typed, std::string_view shown, F&& look);
  Undone undo(bool teach);

  std::mutex mu;
  engine::Engine& eng;
  Platform& os;
  std::function<bool()> enabled;
  std::function<bool(std::string_view)> excluded;
  std::function<bool()> english;

  std::u32string buf;
  std::vector<piece> recent;
  char32_t prevBoundary = U' ';
  bool partial = false;
  bool sentenceStart = true;
  std::optional<lastFix> last;
  std::optional<Clock::time_point> shiftAt;
  bool cursorSpace = false;

  // Scratch for the look-back walks, kept to spare allocations per key.
  std::string walkTyped, walkShown;
};

// A callback given empty counts as always enabled, never excluded and
// English ticked.
std::unique_ptr<Watcher> New(engine::Engine& eng, Platform& os, std::function<bool()> enabled,
                             std::function<bool(std::string_view)> excluded,
                             std::function<bool()> english);

// Whether c belongs to a word: a letter, a decimal digit, a mark or an apostrophe.
bool isWordRune(char32_t c);
// The characters that glue a word to its neighbours ("@", "/", "_" and the like).
bool isJoiner(char32_t c);

}  // namespace watcher
