/*
 * Serves the Ui interface from the native bridge by forwarding each call to b, with home folder,
 * executable path and main-thread waits going through b.desk(). The three file panels return a
 * path paired with a flag, and chosen turns that pair into an optional path, so a cancelled panel
 * gives nothing.
 */
#include "app/ui.h"

#include "bridge/bridge.h"

namespace app {

namespace {

// Keeps the path only when the flag is true: {"/tmp/a.txt", true} gives "/tmp/a.txt", and {"",
// false} gives nothing.
std::optional<std::string> chosen(std::pair<std::string, bool> answer) {
  if (!answer.second) return std::nullopt;
  return std::move(answer.first);
}

}  // namespace

watcher::Platform& BridgeUi::platform() {
  return b.platform();
}
void BridgeUi::setWatcher(watcher::Watcher* w) {
  b.setWatcher(w);
}
void BridgeUi::setShiftReturn(bool on) {
  b.setShiftReturn(on);
}
bool BridgeUi::hasPermission(bool prompt) {
  return b.hasPermission(prompt);
}
bool BridgeUi::startWatching() {
  return b.startWatching();
}
std::string BridgeUi::frontAppName() {
  return b.frontAppName();
}
std::string BridgeUi::clipboardText() {
  return b.clipboardText();
}
bool BridgeUi::systemSpellfixOn() {
  return b.systemSpellfixOn();
}
void BridgeUi::playFixSound() {
  b.playFixSound();
}
// Home folder and executable path come from b.desk(), not from b directly.
std::optional<std::string> BridgeUi::homeFolder() {
  return b.desk().homeFolder();
}
base::Result<std::string> BridgeUi::executablePath() {
  return b.desk().executablePath();
}
void BridgeUi::waitMain() {
  // Twice: the first pass runs what was queued, the second what that queued.
  b.desk().dispatchSyncMain([] {});
  b.desk().dispatchSyncMain([] {});
}
std::optional<std::string> BridgeUi::chooseFolder(std::string_view prompt) {
  return chosen(b.chooseFolder(prompt));
}
std::optional<std::string> BridgeUi::chooseOpenFile(std::string_view prompt) {
  return chosen(b.chooseOpenFile(prompt));
}
std::optional<std::string> BridgeUi::chooseSaveFile(std::string_view prompt,
                                                    std::string_view name) {
  return chosen(b.chooseSaveFile(prompt, name));
}
void BridgeUi::showMessage(std::string_view text) {
  b.showMessage(text);
}
void BridgeUi::openURL(std::string_view address) {
  b.openURL(address);
}
void BridgeUi::openPermissionSettings() {
  b.openPermissionSettings();
}
void BridgeUi::openKeyboardTextSettings() {
  b.openKeyboardTextSettings();
}
void BridgeUi::showWindow(std::string_view address) {
  b.showWindow(address);
}
void BridgeUi::installReopen(std::string_view address) {
  b.installReopen(address);
}
// Passes the bridge's answer through unchanged, so "nothing" from the bridge reaches callers as
// nothing.
std::optional<std::vector<engine::Replacement>> BridgeUi::macReplacements() {
  return b.macReplacements();
}

}  // namespace app
