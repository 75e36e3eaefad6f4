// Shared set-up of the watcher's tests: an engine with no dictionaries (or a
// tiny English one), a text field, a hand-moved clock and recorders for the
// callbacks.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "engine/engine.h"
#include "engine/test_gzip.h"
#include "watcher/fake_field.h"
#include "watcher/watcher.h"

namespace watcher::testing {

// A few English words, enough for the built-in fixes and a search or two.
inline engine::DictRef TinyEnglish() {
  static const engine::DictRef dict = [] {
    auto d = engine::LoadDict("en", engine::testing::Gzip("the\t5000\nworld\t900\nhello\t800\n"
                                                          "friend\t700\nway\t600\nword\t500\n"));
    EXPECT_TRUE(d.ok());
    return d.ok() ? d.value() : nullptr;
  }();
  return dict;
}

// Live parts as the real expansion treats the two that matter here: the
// first "{cursor}" becomes the cursor mark, later ones vanish, and a result
// of "{nothing}" expands to nothing.
inline std::string FakeExpand(std::string_view s) {
  if (s == "{nothing}") return "";
  std::string out(s);
  size_t at = out.find("{cursor}");
  if (at == std::string::npos) return out;
  out.replace(at, 8, "\xEE\x80\x80");
  return base::ReplaceAll(out, "{cursor}", "");
}

// Keys typed into a new watcher and the text the field then holds.
struct KeysCase {
  const char* keys;
  const char* text;
  friend void PrintTo(const KeysCase& c, std::ostream* os) { *os << base::Quote(c.keys); }
};

class WatcherTest : public ::testing::Test {
 protected:
  WatcherTest() { Rebuild(); }

  // Makes a fresh watcher over the current engine and callbacks.
  void Rebuild() {
    w = New(
        *eng, field, [this] { return enabled; },
        [this](std::string_view app) { return app == excludedApp; }, [this] { return english; });
    clock.Attach(*w);
    w->Expand = FakeExpand;
    w->OnFix = [this](const Fix& f) { fixes.push_back(f); };
    w->OnTaught = [this](std::string_view word) { taught.emplace_back(word); };
  }

  void Replacements(std::vector<engine::Replacement> list) { eng->SetReplacements(list); }
  void UseEnglish() { eng->Configure(engine::DefaultSettings(), {TinyEnglish()}); }

  void Type(std::string_view keys) { testing::Type(*w, field, keys); }
  bool Press(EventKind kind, char32_t c = 0) { return testing::Press(*w, field, kind, c); }
  std::string Text() const { return field.Text(); }
  // The last call of Replace, as (count, text).
  FakeField::Call LastCall() const {
    auto calls = field.Calls();
    return calls.empty() ? FakeField::Call{-1, ""} : calls.back();
  }

  std::unique_ptr<engine::Engine> eng = engine::New(engine::DefaultSettings(), {});
  FakeField field;
  FakeClock clock;
  bool enabled = true;
  bool english = true;
  std::string excludedApp = "Terminal\ncom.apple.Terminal";
  std::unique_ptr<Watcher> w;
  std::vector<Fix> fixes;
  std::vector<std::string> taught;
};

}  // namespace watcher::testing
