// What happens after each word character and at each word end.
#include <algorithm>
#include <utility>

#include "base/unicode.h"
#include "watcher/watcher.h"

namespace watcher {

namespace {

constexpr size_t kMaxPieces = 48;
constexpr size_t kKeptPieces = 32;

bool isSentenceEnd(char32_t c) {
  return c == U'.' || c == U'?' || c == U'!';
}
bool hasMark(std::string_view s) {
  return s.find(base::cursorMarkUtf8) != std::string_view::npos;
}
std::string withoutMark(std::string_view s) {
  return base::ReplaceAll(s, base::cursorMarkUtf8, "");
}

// Word runes and empty text never count. Example: result "e.g." with separator "." gives true, so
// the typed "." is swallowed rather than doubled.
bool endsWith(std::string_view text, char32_t c) {
  if (isWordRune(c) || text.empty()) return false;
  return base::DecodeLast(text).cp == c;
}

// Backspace presses that remove text exactly: one per user-perceived character.
int presses(std::string_view onScreen) {
  return static_cast<int>(base::CountGraphemes(onScreen));
}

std::string utf8(char32_t c) {
  return base::ToUtf8(c);
}

}  // namespace

// Walks back over the remembered pieces, newest first, growing the typed and
// shown texts, and offers them to look wherever a trigger may begin; look
// answers true to stop.
template <class F>
void Watcher::walk(std::string_view typed, std::string_view shown, F&& look) {
  // The texts grow at the front: fill the scratch from its end so that no
  // step moves what is already there.
  const size_t stop = recent.size() > size_t(maxLookBack) ? recent.size() - maxLookBack : 0;
  // t and s become the total length of the current text plus the newest maxLookBack pieces. The
  // scratch only ever grows, so a short walk reuses the space of a longer one.
  size_t t = typed.size(), s = shown.size();
  for (size_t i = stop; i < recent.size(); ++i) {
    t += recent[i].typed.size();
    s += recent[i].shown.size();
  }
  if (walkTyped.size() < t) walkTyped.resize(t);
  if (walkShown.size() < s) walkShown.resize(s);
  char* const tEnd = walkTyped.data() + t;
  char* const sEnd = walkShown.data() + s;
  // The current text lands at the very end of the scratch, and each loop step prepends one older
  // piece. The views handed to look always run from piece i through the current text. They point
  // into the scratch, so callers copy whatever they keep.
  char* tp = std::copy_backward(typed.begin(), typed.end(), tEnd);
  char* sp = std::copy_backward(shown.begin(), shown.end(), sEnd);
  for (size_t i = recent.size(); i-- > stop;) {
    tp = std::copy_backward(recent[i].typed.begin(), recent[i].typed.end(), tp);
    sp = std::copy_backward(recent[i].shown.begin(), recent[i].shown.end(), sp);
    // look is offered a candidate only where startsHere allows a trigger to begin.
    if (startsHere(i) &&
        look(std::string_view(tp, size_t(tEnd - tp)), std::string_view(sp, size_t(sEnd - sp))))
      return;
  }
}

bool Watcher::startsHere(size_t i) const {
  // A piece starting with a word rune may begin a trigger, and one starting with whitespace never
  // does. Any other separator may begin one only as the oldest piece or after a piece ending in
  // whitespace. Example: the "/" in "x/thx" follows "x", so "/thx" is not offered.
  const std::string& t = recent[i].typed;
  char32_t c = t.empty() ? base::kReplacementChar : base::DecodeAt(t, 0).cp;
  if (isWordRune(c)) return true;
  if (base::IsSpace(c)) return false;
  if (i == 0) return true;
  const std::string& before = recent[i - 1].typed;
  return !before.empty() && base::IsSpace(base::DecodeLast(before).cp);
}

void Watcher::remember(piece p) {
  // Past 48 pieces the list is cut to the newest 32 in one erase, so trimming runs once per 17
  // pushes. Those 32 still exceed maxLookBack.
  recent.push_back(std::move(p));
  if (recent.size() > kMaxPieces)
    recent.erase(recent.begin(), recent.end() - static_cast<std::ptrdiff_t>(kKeptPieces));
}

// Expands the live parts of a result and carries a capital over from the key.
std::string Watcher::finish(std::string_view key, std::string result) const {
  // Expand runs first, so the capital check sees the expanded text. Only the key's first code
  // point and the result's first lowercase letter matter. Example: "OMW" gives "On my way", while
  // "nasa" leaves "NASA" as it is.
  if (Expand) result = Expand(result);
  if (key.empty() || result.empty()) return result;
  if (!base::IsUpper(base::DecodeAt(key, 0).cp)) return result;
  base::Decoded first = base::DecodeAt(result, 0);
  if (!base::IsLower(first.cp)) return result;
  return base::ToUtf8(base::ToUpper(first.cp)) + result.substr(first.len);
}

bool Watcher::fireReady() {
  // No ready trigger fires inside a word whose start is unknown, or right after a joiner, "." or
  // ":".
  if (partial || !eng.HasReady()) return false;
  if (isJoiner(prevBoundary) || prevBoundary == U'.' || prevBoundary == U':') return false;

  std::string word = base::ToUtf8(buf);
  hit h;
  // The word alone is tried first; each later match from the walk spans older pieces and
  // overwrites h, so the longest match is kept.
  if (engine::Lookup r = eng.Ready(word); r.found) h = {0, word, word, std::move(r.result), true};
  walk(word, word, [&](std::string_view t, std::string_view s) {
    if (engine::Lookup r = eng.Ready(t); r.found)
      h = {0, std::string(t), std::string(s), std::move(r.result), true};
    return false;  // the longest match wins
  });
  if (!h.found) return false;

  std::string result = finish(h.key, std::move(h.result));
  if (result.empty()) return false;
  // The trigger's last character never reached the screen.
  std::string_view onScreen(h.old);
  // The key just handled is swallowed, so only the earlier characters are on screen. Example:
  // "brb" leaves "br", which is 2 presses.
  onScreen.remove_suffix(base::DecodeLast(onScreen).len);
  os.Replace(presses(onScreen), result);
  if (OnFix) OnFix({h.old, withoutMark(result)});

  reset();
  // Stand as if after a space, so the next trigger can fire at once.
  prevBoundary = U' ';
  // A fix with the cursor mark leaves no undoable fix and arms the swallow of the next Space.
  if (hasMark(result)) {
    cursorSpace = true;
    return true;
  }
  last = lastFix{.orig = std::move(h.old),
                 .corr = std::move(result),
                 .boundary = 0,
                 .tail = {},
                 .at = now(),
                 .app = os.FrontApp(),
                 .swallowed = true,
                 .instant = true,
                 .ready = true};
  return true;
}

// The word plus suffix is tried on its own only when both are non-empty; the walk then pairs typed
// text (with suffix) and shown text (without). Example: "2", " ", " " yields key "2  " and shown
// "2 ", giving 2 presses.
Watcher::hit Watcher::phraseWith(std::string_view word, std::string_view suffix) {
  hit h;
  std::string key;
  if (!word.empty() && !suffix.empty()) {
    key.append(word).append(suffix);
    if (engine::Lookup r = eng.Phrase(key); r.found)
      h = {presses(word), key, std::string(word), std::move(r.result), true};
  }
  key.assign(word).append(suffix);
  walk(key, word, [&](std::string_view t, std::string_view s) {
    if (engine::Lookup r = eng.Phrase(t); r.found)
      h = {presses(s), std::string(t), std::string(s), std::move(r.result), true};
    return false;  // the longest match wins
  });
  return h;
}

Watcher::hit Watcher::phrase(std::string_view word) {
  // Without any phrases the lookup is skipped and an empty hit returned.
  if (!eng.HasPhrases()) return {};
  return phraseWith(word, {});
}

bool Watcher::instantAhead(std::string_view word, char32_t c) {
  std::string text(word);
  base::AppendUtf8(text, c);
  if (eng.InstantAhead(text)) return true;
  bool ahead = false;
  // The lambda's true stops the walk at the first span that may still grow.
  walk(text, text,
       [&](std::string_view t, std::string_view) { return ahead = eng.InstantAhead(t); });
  return ahead;
}

// True means the separator key is swallowed.
bool Watcher::boundary(char32_t c) {
  // A separator typed right after a ready fix whose result already ends with
  // it: swallow it, and let undo type it back. Only once: the same key typed
  // again is the user's own.
  if (last && last->ready && !last->sepTaken && buf.empty() && last->tail.size() == 1 &&
      last->tail[0] == c && endsWith(last->corr, c)) {
    // sepTaken makes this a one-time merge. orig gains the separator so that undo types it back.
    last->tail.clear();
    last->sepTaken = true;
    base::AppendUtf8(last->orig, c);
    prevBoundary = c;
    sentenceStart = isSentenceEnd(c);
    return true;
  }

  std::string typed = base::ToUtf8(buf);
  buf.clear();
  const bool end = isSentenceEnd(c);
  // prev is the separator before this word; it drives the joiner, "." and ":" checks on the word's
  // left side.
  const char32_t prev = std::exchange(prevBoundary, c);
  const bool p = std::exchange(partial, false);
  const std::string sepText = utf8(c);

  // Instant triggers are tried before anything else and regardless of joiners. An empty result
  // falls through as if nothing had matched. instant is set only when the ending key was a Space.
  if (!p && eng.HasInstant()) {
    hit h = phraseWith(typed, sepText);
    if (h.found) {
      std::string result = finish(h.key, std::move(h.result));
      if (!result.empty()) {
        os.Replace(h.count, result);
        if (OnFix) OnFix({base::ReplaceAll(h.key, " ", "˽"), withoutMark(result)});
        reset();
        prevBoundary = U' ';
        if (hasMark(result)) return true;
        last = lastFix{.orig = std::move(h.old),
                       .corr = std::move(result),
                       .boundary = c,
                       .tail = {},
                       .at = now(),
                       .app = os.FrontApp(),
                       .swallowed = true,
                       .instant = c == U' ',
                       .ready = false};
        return true;
      }
    }
  }

  // With no word, a sentence end opens a sentence. Space, quotes and "(" keep the state, and any
  // other separator (e.g. "-" or Tab) ends it.
  if (typed.empty()) {
    if (end) {
      sentenceStart = true;
    } else if (c != U' ' && c != U'"' && c != U'(' && c != U'\u201C') {
      sentenceStart = false;
    }
    remember({sepText, sepText});
    return false;
  }

  // wasStart, the state before this word, goes to the engine; the next word sees whether this
  // separator ended a sentence.
  const bool wasStart = std::exchange(sentenceStart, end);
  auto keepWord = [&] {
    remember({typed, typed});
    remember({sepText, sepText});
    return false;
  };
  if (p) return keepWord();
  // The word may yet grow into a longer instant trigger: leave it alone.
  if (eng.HasInstant() && instantAhead(typed, c)) return keepWord();

  hit h = phrase(typed);
  // A single-word replacement is skipped next to a joiner or after ".", but allowed after ":"
  // (e.g. "x:omw " is replaced). Corrections at 632 skip ":" as well.
  if (!h.found && !isJoiner(c) && !isJoiner(prev) && prev != U'.') {
    if (engine::Lookup r = eng.Replacement(typed); r.found)
      h = {presses(typed), typed, typed, std::move(r.result), true};
  }
  if (h.found) {
    std::string result = finish(h.key, std::move(h.result));
    bool swallow = false;
    // A result equal to the old text changes nothing on screen and keeps the previous fix
    // undoable. recent is still cleared.
    if (!result.empty() && result != h.old) {
      const bool mark = hasMark(result);
      swallow = !mark && endsWith(result, c);
      os.Replace(h.count, result);
      if (OnFix) OnFix({h.old, withoutMark(result)});
      if (mark) {
        reset();
        return true;
      }
      last = lastFix{.orig = std::move(h.old),
                     .corr = std::move(result),
                     .boundary = c,
                     .tail = {},
                     .at = now(),
                     .app = os.FrontApp(),
                     .swallowed = swallow,
                     .instant = false,
                     .ready = false};
    }
    // Neither the word nor the pieces a phrase spanned stay remembered.
    recent.clear();
    if (swallow) return true;
    remember({sepText, sepText});
    return false;
  }

  if (isJoiner(c) || isJoiner(prev) || prev == U'.' || prev == U':') return keepWord();

  engine::Correction corr = eng.Correct(typed, wasStart);
  std::string fix;
  bool fromEngine = false;
  if (corr.changed) {
    fix = std::move(corr.text);
    fromEngine = true;
  } else if (typed == "i" && english()) {
    fix = "I";
  }
  if (fix.empty()) return keepWord();

  const bool swallow = endsWith(fix, c);
  os.Replace(presses(typed), fix);
  last = lastFix{.orig = typed,
                 .corr = fix,
                 .boundary = c,
                 .tail = {},
                 .at = now(),
                 .app = os.FrontApp(),
                 .swallowed = swallow,
                 .instant = false,
                 .ready = false,
                 .correction = fromEngine};
  // The typed word is remembered with its shown fix, so later phrases look up typed text but
  // delete what is on screen (e.g. "teh end" deletes 7).
  remember({typed, fix});
  if (!swallow) remember({sepText, sepText});
  if (OnFix) OnFix({typed, fix});
  return swallow;
}

}  // namespace watcher
