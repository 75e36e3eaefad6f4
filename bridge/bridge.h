// The native bridge: the event tap that hands every key to the watcher, the
// typist that deletes and retypes text with synthetic key events on the
// current keyboard layout, the platform object the watcher talks to, and the
// small services, dialogs and settings window the rest of the program uses.
// Everything here runs against the desktop seam; nothing knows whether the
// desktop is real or simulated.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/desktop.h"
#include "engine/lists.h"
#include "watcher/watcher.h"

namespace bridge {

// Written into the source user-data field of every event the typist posts,
// so the tap lets its own events pass.
inline constexpr uint32_t ownEventMarker = 0x514D4431;  // "QMD1"

// The program's own bundle identifier, compared in lower case.
inline constexpr std::string_view ownBundleId = "com.brindlewood.quillmend";

inline constexpr std::string_view permissionSettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
inline constexpr std::string_view keyboardTextSettingsURL =
    "x-apple.systempreferences:com.apple.Keyboard-Settings.extension";

// Quartz event values the tap reads and the typist writes.
namespace quartz {
inline constexpr uint32_t eventLeftMouseDown = 1;
inline constexpr uint32_t eventRightMouseDown = 3;
inline constexpr uint32_t eventKeyDown = 10;
inline constexpr uint32_t eventKeyUp = 11;
inline constexpr uint32_t eventFlagsChanged = 12;
inline constexpr uint32_t eventOtherMouseDown = 25;
inline constexpr uint32_t eventTapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr uint32_t eventTapDisabledByUserInput = 0xFFFFFFFF;
// Left, right and other mouse down, key down and flags changed.
inline constexpr uint64_t tapEventMask = 0x200140A;

inline constexpr uint64_t flagCapsLock = 0x10000;
inline constexpr uint64_t flagShift = 0x20000;
inline constexpr uint64_t flagControl = 0x40000;
inline constexpr uint64_t flagOption = 0x80000;
inline constexpr uint64_t flagCommand = 0x100000;

// Device-dependent bits: which of the two keys of a pair is down.
inline constexpr uint64_t deviceLeftControl = 0x1;
inline constexpr uint64_t deviceLeftShift = 0x2;
inline constexpr uint64_t deviceRightShift = 0x4;
inline constexpr uint64_t deviceLeftCommand = 0x8;
inline constexpr uint64_t deviceRightCommand = 0x10;
inline constexpr uint64_t deviceLeftOption = 0x20;
inline constexpr uint64_t deviceRightOption = 0x40;
inline constexpr uint64_t deviceRightControl = 0x2000;

inline constexpr uint16_t keyZ = 6;
inline constexpr uint16_t keyW = 13;
inline constexpr uint16_t keyReturn = 36;
inline constexpr uint16_t keyTab = 48;
inline constexpr uint16_t keySpace = 49;
inline constexpr uint16_t keyDelete = 51;
inline constexpr uint16_t keyRightCommand = 54;
inline constexpr uint16_t keyLeftCommand = 55;
inline constexpr uint16_t keyLeftShift = 56;
inline constexpr uint16_t keyLeftOption = 58;
inline constexpr uint16_t keyLeftControl = 59;
inline constexpr uint16_t keyRightShift = 60;
inline constexpr uint16_t keyRightOption = 61;
inline constexpr uint16_t keyRightControl = 62;
inline constexpr uint16_t keyKeypadEnter = 76;
inline constexpr uint16_t keyLeftArrow = 123;

// UCKeyTranslate modifier states (the classic modifier bits shifted right by 8).
inline constexpr uint32_t stateShift = 2;
inline constexpr uint32_t stateCapsLock = 4;
inline constexpr uint32_t stateOption = 8;
}  // namespace quartz

class Bridge;

// The one platform object the watcher is made with.
class macOS : public watcher::Platform {
 public:
  using Clock = std::chrono::steady_clock;

  explicit macOS(Bridge& b) : b(b) {}

  // The front application's name and bundle identifier joined by a line
  // feed, read at most once per 400 ms.
  std::string FrontApp() override;
  // Deletes count characters, types text and leaves the caret at its first
  // cursor mark.
  void Replace(int count, std::string_view text) override;
  bool SecureInput() override;

  // The clock of the front-application cache; tests move it by hand.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

 private:
  Bridge& b;
  std::mutex mu;
  std::string app;
  std::optional<Clock::time_point> appAt;  // none until the first read
};

// The native side: holds the tap, the layout table and the window state of
// one desktop. Lives as long as the process uses the desktop.
class Bridge {
 public:
  explicit Bridge(desktop::Desktop& d);
  virtual ~Bridge() = default;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  desktop::Desktop& desk() { return d; }

  // --- Event tap -----------------------------------------------------------
  // 0 when the tap runs (made now or before), 1 while it cannot be made.
  int32_t qmdStartTap();
  bool startWatching() { return qmdStartTap() == 0; }
  // The tap's callback; `userInfo` is the Bridge that made the tap.
  static desktop::Event* tapCallback(desktop::TapProxy proxy, uint32_t type, desktop::Event* event,
                                     void* userInfo);
  // Hands one event to the watcher: 1 means swallow. Answers 0 while no
  // watcher is set and when the watcher fails.
  virtual int32_t goKey(int32_t kind, int32_t c);
  // Makes the watcher reachable from the tap (null: not yet).
  void setWatcher(watcher::Watcher* w) { appWatcher.store(w); }
  bool tapRunning() const { return eventTap != 0; }

  // --- Typist --------------------------------------------------------------
  // bs Backspaces, the n units, then left Left Arrows. On the main thread it
  // types at once; elsewhere it queues the work on the main thread.
  void qmdReplace(int32_t bs, const char16_t* units, int32_t n, int32_t left);
  void replaceNow(int32_t bs, const char16_t* units, int32_t n, int32_t left);
  void qmdSetShiftReturn(int32_t on) { shiftReturn.store(on); }
  void setShiftReturn(bool on) { qmdSetShiftReturn(on ? 1 : 0); }
  bool shiftReturnOn() const { return shiftReturn.load() != 0; }
  void refreshLayoutTable();
  uint16_t translateKey(uint16_t keyCode, uint32_t state);
  void postKey(uint16_t k, bool down, uint64_t flags, const char16_t* units, size_t count);
  void postModifier(uint16_t k, bool down, uint64_t flags);
  // The entry of the layout table for one unit (0: no key types it).
  uint16_t keyFor(char16_t unit) const { return charKeyTable[unit]; }
  uint32_t lastTypingStep() const { return typingStep; }

  // --- Platform object and small services ----------------------------------
  macOS& platform() { return os; }
  // The front application's text, cut to 511 bytes at a character boundary.
  const char* qmdFrontApp();
  // The front application's display name; empty when it is this program.
  std::string frontAppName();
  // The plain-text clipboard, at most 5000 UTF-16 units cut at a character
  // boundary; empty when there is none.
  std::string clipboardText();
  bool hasPermission(bool prompt);
  bool systemSpellfixOn();
  void playFixSound();

  // --- Dialogs, settings window and reopen event ---------------------------
  // Modes: 0 a folder, 1 a file to open, 2 a file to save (the panel adds
  // ".txt" to a bare name and asks itself before replacing a file). Answers
  // the path and true, or empty and false when cancelled.
  std::pair<std::string, bool> choose(int mode, std::string_view prompt, std::string_view name);
  std::pair<std::string, bool> chooseFolder(std::string_view prompt) {
    return choose(0, prompt, "");
  }
  std::pair<std::string, bool> chooseOpenFile(std::string_view prompt) {
    return choose(1, prompt, "");
  }
  std::pair<std::string, bool> chooseSaveFile(std::string_view prompt, std::string_view name) {
    return choose(2, prompt, name);
  }
  // A modal message window titled "Quillmend"; waits until it is closed.
  void showMessage(std::string_view text);
  // Opens an address with the system (a path when it begins with "/");
  // returns at once.
  void openURL(std::string_view addr);
  void openPath(std::string_view addr) { openURL(addr); }
  void openPermissionSettings() { openPath(permissionSettingsURL); }
  void openKeyboardTextSettings() { openPath(keyboardTextSettingsURL); }
  // Shows the settings window on the page (made and loaded once); returns at once.
  void showWindow(std::string_view addr);
  // Keeps the page address for the Dock's reopen event and installs its
  // handler once; returns at once.
  void installReopen(std::string_view addr);
  void goReopen();
  // The system's own text replacements; nothing when there are none or they
  // cannot be read.
  std::optional<std::vector<engine::Replacement>> macReplacements();

 private:
  friend class macOS;
  void typeUnits(const char16_t* units, int32_t n);
  // One key pressed with Shift and Option held around it as asked, then a pause.
  void typeKey(uint16_t k, bool shift, bool option, const char16_t* units = nullptr,
               size_t count = 0);
  // A key down and up, alike but for the direction.
  void postKeyPair(uint16_t k, uint64_t flags = 0, const char16_t* units = nullptr,
                   size_t count = 0);
  void pause() { d.sleepMicroseconds(typingStep); }
  desktop::Event* tapEvent(desktop::TapProxy proxy, uint32_t type, desktop::Event* event);
  void postEvent(desktop::Event& e);
  int32_t qmdSecure();
  std::optional<std::string> qmdChoose(int32_t mode, const std::string& prompt,
                                       const std::string& name);
  void qmdAlert(const std::string& text, const std::string& title);
  std::optional<std::string> qmdMacReplacements();

  desktop::Desktop& d;
  macOS os{*this};
  std::atomic<watcher::Watcher*> appWatcher{nullptr};

  // Tap state: made by qmdStartTap, else touched only on the main thread.
  std::mutex tapMu;  // serialises tap creation between pollers
  std::atomic<desktop::TapRef> eventTap{0};
  desktop::TapProxy tapProxy = nullptr;

  // Layout state, main thread only.
  std::array<uint16_t, 65536> charKeyTable{};
  desktop::InputSourceRef keptLayout;
  const desktop::KeyLayoutData* layoutData = nullptr;
  uint32_t typingStep = 0;
  std::atomic<int32_t> shiftReturn{1};

  char frontAppBuffer[512] = {};

  // Window state, main thread only; reopenURL is written from a task.
  bool windowMade = false;
  bool reopenMade = false;
  std::mutex reopenMu;
  std::string reopenURL;
};

}  // namespace bridge
