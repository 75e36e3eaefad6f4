#include "watcher/watcher.h"

#include <utility>

#include "base/unicode.h"

namespace watcher {

namespace {

constexpr std::string_view kJoiners = "@/\\_#$%^&*+=<>|~`{}[]";

// Backspace presses that remove text exactly: one per user-perceived character.
int presses(std::string_view onScreen) {
  return static_cast<int>(base::CountGraphemes(onScreen));
}

// Takes back what one Backspace removes from the end of s.
void dropLastCluster(std::u32string& s) {
  if (s.empty()) return;
  char32_t c = s.back();
  if (c < 0x300 && c != U'\n' && (s.size() == 1 || s[s.size() - 2] < 0x300)) {
    s.pop_back();
    return;
  }
  std::string u = base::ToUtf8(s);
  s.resize(base::CountChars(std::string_view(u).substr(0, base::LastGraphemeStart(u))));
}

}  // namespace

bool isWordRune(char32_t c) {
  return engine::wordRune(c);
}

bool isJoiner(char32_t c) {
  return c < 0x80 && c != 0 && kJoiners.find(char(c)) != kJoiners.npos;
}

std::unique_ptr<Watcher> New(engine::Engine& eng, Platform& os, std::function<bool()> enabled,
                             std::function<bool(std::string_view)> excluded,
                             std::function<bool()> english) {
  auto w = std::make_unique<Watcher>(eng, os, Watcher::token{});
  w->enabled = enabled ? std::move(enabled) : [] { return true; };
  w->excluded = excluded ? std::move(excluded) : [](std::string_view) { return false; };
  w->english = english ? std::move(english) : [] { return true; };
  return w;
}

void Watcher::reset() {
  recent.clear();
  buf.clear();
  last.reset();
  prevBoundary = 0;
  sentenceStart = false;
  partial = false;
}

void Watcher::tailAdd(char32_t c) {
  if (last) last->tail.push_back(c);
}

bool Watcher::Handle(EventKind kind, char32_t c) {
  std::lock_guard lock(mu);
  // Only the Space that comes straight after a cursor-mark fix is owed; any
  // other event in between, wherever it ends, cancels the debt.
  const bool spaceOwed = std::exchange(cursorSpace, false);

  if (kind == KindModifier) {
    int m = UndoMod ? UndoMod() : ModShift;
    if (m == 0 || static_cast<char32_t>(m) != c) {
      shiftAt.reset();
      return false;
    }
    Clock::time_point t = now();
    if (shiftAt && t - *shiftAt <= doubleTapWindow) {
      shiftAt.reset();
      undo(false);
      return false;
    }
    shiftAt = t;
    return false;
  }
  shiftAt.reset();

  if (kind == KindClick) {
    std::optional<lastFix> kept = std::move(last);
    reset();
    if (kept) {
      ++kept->clicks;
      last = std::move(kept);
    }
    return false;
  }
  if (last && last->clicks > 0 && kind != KindUndo && kind != KindUndoAndTeach) last.reset();

  if (os.SecureInput() || excluded(os.FrontApp())) {
    reset();
    return false;
  }
  if (kind == KindUndo) return undo(false).undone;
  if (kind == KindUndoAndTeach) return undo(true).undone;
  if (!enabled()) {
    reset();
    return false;
  }

  switch (kind) {
    case KindChar:
      if (isWordRune(c)) {
        buf.push_back(c);
        if (fireReady()) return true;
        tailAdd(c);
        return false;
      }
      tailAdd(c);
      return boundary(c);
    case KindSpace:
      if (spaceOwed) return true;
      tailAdd(U' ');
      return boundary(U' ');
    case KindReturn:
    case KindTab:
      reset();
      prevBoundary = U' ';
      sentenceStart = kind == KindReturn;
      return false;
    case KindBackspace:
      if (last && !last->tail.empty()) {
        dropLastCluster(last->tail);
      } else {
        last.reset();
      }
      if (!buf.empty()) {
        dropLastCluster(buf);
      } else {
        prevBoundary = 0;
        partial = true;
        sentenceStart = false;
        recent.clear();
      }
      return false;
    default:
      reset();
      return false;
  }
}

Undone Watcher::UndoLast(bool teach) {
  std::lock_guard lock(mu);
  // Reaching the menu item takes two clicks; a third means the user moved on.
  if (last && last->clicks <= 2) last->clicks = 0;
  return undo(teach);
}

Undone Watcher::undo(bool teach) {
  bool fresh = last && last->clicks == 0 && now() - last->at <= undoWindow &&
               os.FrontApp() == last->app && !os.SecureInput();
  if (!fresh) {
    last.reset();
    return {};
  }
  lastFix f = std::move(*last);
  last.reset();
  recent.clear();

  std::string tail = base::ToUtf8(f.tail);
  std::string onScreen = f.corr;
  if (!f.swallowed && f.boundary != 0) base::AppendUtf8(onScreen, f.boundary);
  onScreen += tail;
  std::string text = f.orig;
  if (!f.instant && f.boundary != 0) base::AppendUtf8(text, f.boundary);
  text += tail;
  os.Replace(presses(onScreen), text);

  // Typing goes on with the word as it now stands on the screen.
  size_t start = f.tail.size();
  while (start > 0 && isWordRune(f.tail[start - 1])) --start;
  buf.assign(f.tail, start);

  Undone out{f.orig, true, false};
  // Only the engine's own corrections consult the whitelist; teaching any
  // other fix would promise what it cannot keep.
  if (teach && f.correction) {
    out.taught = eng.AddWhitelist(f.orig);
    if (out.taught && OnTaught) OnTaught(base::ToLower(f.orig));
  }
  return out;
}

}  // namespace watcher
