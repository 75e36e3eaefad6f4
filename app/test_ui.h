// A scripted Ui for tests of the shell and the services above it: panels
// answer from queues, messages and opened addresses are recorded.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ui.h"

namespace app::testing {

// Records what the watcher retypes and answers a fixed front application.
class FakePlatform : public watcher::Platform {
 public:
  // Reads and writes of front and replaced go through mu, since the watcher may call these from
  // another thread.
  std::string FrontApp() override {
    std::lock_guard lock(mu);
    return front;
  }
  void Replace(int count, std::string_view text) override {
    std::lock_guard lock(mu);
    // Each retype is recorded as the count passed with it and the text, in call order; tests read
    // the text from second.
    replaced.push_back({count, std::string(text)});
  }
  // Always reports no secure input.
  bool SecureInput() override { return false; }

  std::mutex mu;
  std::string front = "TextEdit\ncom.apple.TextEdit";
  std::vector<std::pair<int, std::string>> replaced;
};

class FakeUi : public Ui {
 public:
  watcher::Platform& platform() override { return os; }
  void setWatcher(watcher::Watcher* w) override { watcher = w; }
  void setShiftReturn(bool on) override { shiftReturn = on; }
  // Records every prompt flag in order and answers with trusted.
  bool hasPermission(bool prompt) override {
    std::lock_guard lock(mu);
    prompts.push_back(prompt);
    return trusted;
  }
  bool startWatching() override { return tapStarts; }
  std::string frontAppName() override {
    std::lock_guard lock(mu);
    return front;
  }
  // Each call counts a read, so tests can prove the clipboard was or was not touched.
  std::string clipboardText() override {
    ++clipboardReads;
    return clipboard;
  }
  bool systemSpellfixOn() override { return spellfix; }
  void playFixSound() override { ++sounds; }
  std::optional<std::string> homeFolder() override { return home; }
  // An empty exe makes this fail, which is how the login-item test forces an error.
  base::Result<std::string> executablePath() override {
    if (exe.empty()) return base::Error{"no executable path"};
    return exe;
  }
  // Returns at once, since this fake queues no work for a main thread.
  void waitMain() override {}
  std::optional<std::string> chooseFolder(std::string_view prompt) override {
    return answer(prompt);
  }
  std::optional<std::string> chooseOpenFile(std::string_view prompt) override {
    return answer(prompt);
  }
  std::optional<std::string> chooseSaveFile(std::string_view prompt,
                                            std::string_view name) override {
    // Records the suggested name and takes the next answer under one lock, because answerLocked
    // expects mu to be held.
    std::lock_guard lock(mu);
    suggested.emplace_back(name);
    return answerLocked(prompt);
  }
  void showMessage(std::string_view text) override {
    std::lock_guard lock(mu);
    messages.emplace_back(text);
  }
  void openURL(std::string_view address) override {
    std::lock_guard lock(mu);
    opened.emplace_back(address);
  }
  void openPermissionSettings() override {
    // Goes through openURL so the settings address is recorded in opened like any other address.
    openURL("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
  }
  void openKeyboardTextSettings() override {
    openURL("x-apple.systempreferences:com.apple.Keyboard-Settings.extension");
  }
  void showWindow(std::string_view address) override {
    std::lock_guard lock(mu);
    windows.emplace_back(address);
  }
  void installReopen(std::string_view address) override {
    std::lock_guard lock(mu);
    reopen = address;
  }
  std::optional<std::vector<engine::Replacement>> macReplacements() override { return mac; }

  // The next panel's answer: a path, or nothing for a cancel.
  void willChoose(std::optional<std::string> path) {
    std::lock_guard lock(mu);
    answers.push_back(std::move(path));
  }

  std::mutex mu;
  FakePlatform os;
  watcher::Watcher* watcher = nullptr;
  bool shiftReturn = false;
  bool trusted = true;
  bool tapStarts = true;
  std::vector<bool> prompts;
  // Returned by frontAppName; it starts empty.
  std::string front;
  std::string clipboard;
  int clipboardReads = 0;
  bool spellfix = true;
  int sounds = 0;
  std::optional<std::string> home;
  std::string exe = "/Applications/Quillmend.app/Contents/MacOS/quillmend";
  // Filled by willChoose and emptied one at a time by the panel methods.
  std::deque<std::optional<std::string>> answers;
  std::vector<std::string> prompted, suggested, messages, opened, windows;
  std::string reopen;
  std::optional<std::vector<engine::Replacement>> mac;

 private:
  // Takes mu, then delegates; answerLocked is also used by chooseSaveFile, which already holds mu.
  std::optional<std::string> answer(std::string_view prompt) {
    std::lock_guard lock(mu);
    return answerLocked(prompt);
  }
  std::optional<std::string> answerLocked(std::string_view prompt) {
    prompted.emplace_back(prompt);
    // An empty queue answers nothing, the same as a cancel, but the prompt is still recorded.
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

}  // namespace app::testing
