// Test double of the watcher's Platform that behaves like a text field: it
// applies Replace to a text with a caret and records every call, so a test
// can state what the user ends up reading. One Backspace removes one
// extended grapheme cluster, as in a real field.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "watcher/watcher.h"

namespace watcher::testing {

class FakeField : public Platform {
 public:
  struct Call {
    int count;
    std::string text;
    bool operator==(const Call&) const = default;
  };

  std::string FrontApp() override {
    std::lock_guard lock(mu_);
    return app_;
  }
  bool SecureInput() override {
    std::lock_guard lock(mu_);
    return secure_;
  }
  void Replace(int count, std::string_view text) override {
    std::lock_guard lock(mu_);
    calls_.push_back({count, std::string(text)});
    backspace(count);
    // Typed without the mark; the caret stays where the first mark stood.
    constexpr std::string_view mark = "\xEE\x80\x80";
    size_t at = text.find(mark);
    std::string plain = base::ReplaceAll(text, mark, "");
    insert(plain);
    if (at != std::string_view::npos) caret_ -= plain.size() - at;
  }

  // What the user does directly in the field.
  void Type(std::string_view s) {
    std::lock_guard lock(mu_);
    insert(s);
  }
  void Backspace(int n = 1) {
    std::lock_guard lock(mu_);
    backspace(n);
  }
  // Puts the caret at the end, as a click there would.
  void CaretToEnd() {
    std::lock_guard lock(mu_);
    caret_ = text_.size();
  }
  void SetApp(std::string app) {
    std::lock_guard lock(mu_);
    app_ = std::move(app);
  }
  void SetSecure(bool on) {
    std::lock_guard lock(mu_);
    secure_ = on;
  }

  std::string Text() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  // The text with "|" where the caret stands.
  std::string WithCaret() const {
    std::lock_guard lock(mu_);
    return text_.substr(0, caret_) + "|" + text_.substr(caret_);
  }
  std::vector<Call> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void insert(std::string_view s) {
    text_.insert(caret_, s);
    caret_ += s.size();
  }
  void backspace(int n) {
    for (; n > 0 && caret_ > 0; --n) {
      size_t start = base::LastGraphemeStart(std::string_view(text_).substr(0, caret_));
      text_.erase(start, caret_ - start);
      caret_ = start;
    }
  }

  mutable std::mutex mu_;
  std::string text_;
  size_t caret_ = 0;  // byte offset into text_
  std::string app_ = "TextEdit\ncom.apple.TextEdit";
  bool secure_ = false;
  std::vector<Call> calls_;
};

// Hands one event to the watcher and, unless it is swallowed, lets the key do
// what it does in the field. Answers whether it was swallowed.
inline bool Press(Watcher& w, FakeField& f, EventKind kind, char32_t c = 0) {
  bool swallowed = w.Handle(kind, c);
  if (swallowed) return true;
  switch (kind) {
    case KindChar:
      f.Type(base::ToUtf8(c));
      break;
    case KindSpace:
      f.Type(" ");
      break;
    case KindReturn:
      f.Type("\n");
      break;
    case KindTab:
      f.Type("\t");
      break;
    case KindBackspace:
      f.Backspace();
      break;
    default:
      break;  // shortcuts, clicks and modifiers type nothing
  }
  return false;
}

// Types keys one character at a time: a space is Space, "\n" Return, "\t" Tab
// and "\b" Backspace; every other character is a character key.
inline void Type(Watcher& w, FakeField& f, std::string_view keys) {
  for (char32_t c : base::ToU32(keys)) {
    switch (c) {
      case U' ':
        Press(w, f, KindSpace);
        break;
      case U'\n':
        Press(w, f, KindReturn);
        break;
      case U'\t':
        Press(w, f, KindTab);
        break;
      case U'\b':
        Press(w, f, KindBackspace);
        break;
      default:
        Press(w, f, KindChar, c);
    }
  }
}

// A clock the test moves by hand.
struct FakeClock {
  Clock::time_point t = Clock::time_point(std::chrono::hours(1));
  void Advance(Clock::duration d) { t += d; }
  void Attach(Watcher& w) {
    w.now = [this] { return t; };
  }
};

}  // namespace watcher::testing
