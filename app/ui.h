// What the shell, and the settings window service above it, ask of the
// desktop: one small interface, so that the shell is tested without one.
// BridgeUi serves it from the native bridge; tests use app/test_ui.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/lists.h"
#include "watcher/watcher.h"

namespace bridge {
class Bridge;
}

namespace app {

class Ui {
 public:
  virtual ~Ui() = default;

  // Typing and the watcher.
  virtual watcher::Platform& platform() = 0;
  // Makes the watcher reachable from the event tap.
  virtual void setWatcher(watcher::Watcher* w) = 0;
  virtual void setShiftReturn(bool on) = 0;
  virtual bool hasPermission(bool prompt) = 0;
  // Starts the event tap; true once it runs.
  virtual bool startWatching() = 0;

  // Small services.
  virtual std::string frontAppName() = 0;  // empty for this program itself
  virtual std::string clipboardText() = 0;
  virtual bool systemSpellfixOn() = 0;
  virtual void playFixSound() = 0;
  virtual std::optional<std::string> homeFolder() = 0;
  virtual base::Result<std::string> executablePath() = 0;

  // Waits until the work queued for the main thread so far has run, the
  // events it posts included.
  virtual void waitMain() = 0;

  // Dialogs and windows. The panels answer nothing when cancelled; the save
  // panel adds ".txt" to a name without a dot and asks before it lets the
  // user pick an existing file.
  virtual std::optional<std::string> chooseFolder(std::string_view prompt) = 0;
  virtual std::optional<std::string> chooseOpenFile(std::string_view prompt) = 0;
  virtual std::optional<std::string> chooseSaveFile(std::string_view prompt,
                                                    std::string_view name) = 0;
  // Waits until the user dismisses it.
  virtual void showMessage(std::string_view text) = 0;
  virtual void openURL(std::string_view address) = 0;
  virtual void openPermissionSettings() = 0;
  virtual void openKeyboardTextSettings() = 0;
  virtual void showWindow(std::string_view address) = 0;
  virtual void installReopen(std::string_view address) = 0;
  // The system's own text replacements; nothing when none or unreadable.
  virtual std::optional<std::vector<engine::Replacement>> macReplacements() = 0;
};

// The interface served by the native bridge.
class BridgeUi : public Ui {
 public:
  explicit BridgeUi(bridge::Bridge& b) : b(b) {}
  watcher::Platform& platform() override;
  void setWatcher(watcher::Watcher* w) override;
  void setShiftReturn(bool on) override;
  bool hasPermission(bool prompt) override;
  bool startWatching() override;
  std::string frontAppName() override;
  std::string clipboardText() override;
  bool systemSpellfixOn() override;
  void playFixSound() override;
  std::optional<std::string> homeFolder() override;
  base::Result<std::string> executablePath() override;
  void waitMain() override;
  std::optional<std::string> chooseFolder(std::string_view prompt) override;
  std::optional<std::string> chooseOpenFile(std::string_view prompt) override;
  std::optional<std::string> chooseSaveFile(std::string_view prompt,
                                            std::string_view name) override;
  void showMessage(std::string_view text) override;
  void openURL(std::string_view address) override;
  void openPermissionSettings() override;
  void openKeyboardTextSettings() override;
  void showWindow(std::string_view address) override;
  void installReopen(std::string_view address) override;
  std::optional<std::vector<engine::Replacement>> macReplacements() override;

 private:
  bridge::Bridge& b;
};

}  // namespace app
