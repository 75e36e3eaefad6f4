// The desktop seam: the operating-system services the bridge and the shell
// use, one operation for each service they name (Quartz events, keyboard
// layouts, the main queue, AppKit, user defaults, Accessibility, the
// menu-bar status item). The bridge holds the program's own logic above it;
// desktop/sim/ is the simulated desktop that serves it on Linux and in tests.
//
// Thread safety: every operation may be called from any thread unless its
// comment says otherwise; the implementation hops to its main thread where
// the service needs it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace desktop {

// --- Quartz events ----------------------------------------------------------

// A Quartz event as the tap sees it and the typist makes it (a CGEventRef).
struct Event {
  uint32_t type = 0;           // CGEventType
  uint64_t flags = 0;          // CGEventFlags
  int64_t keyCode = 0;         // integer field 9 (keyboard event keycode)
  int64_t sourceUserData = 0;  // integer field 42 (event source user data)
  std::u16string unicode;      // the keyboard event's Unicode string
  bool keyDown = false;        // for key events made by createKeyboardEvent

  // CGEventGetIntegerValueField / CGEventSetIntegerValueField for the two
  // fields the program reads and writes; any other field reads as 0.
  static constexpr int fieldKeycode = 9;
  static constexpr int fieldSourceUserData = 42;
  int64_t integerValueField(int field) const {
    if (field == fieldKeycode) return keyCode;
    if (field == fieldSourceUserData) return sourceUserData;
    return 0;
  }
  void setIntegerValueField(int field, int64_t v) {
    if (field == fieldKeycode) keyCode = v;
    if (field == fieldSourceUserData) sourceUserData = v;
  }
  // CGEventKeyboardGetUnicodeString with room for at most `max` units.
  std::u16string unicodeString(size_t max) const { return unicode.substr(0, max); }
};

// The proxy the system hands to a running tap callback (CGEventTapProxy).
using TapProxy = const void*;

// CGEventTapCallBack: answers the event to pass on, or null to swallow it.
using TapCallback = Event* (*)(TapProxy proxy, uint32_t type, Event* event, void* userInfo);

// Handles of the tap (a CFMachPortRef) and of its run-loop source; 0 is null.
using TapRef = uint64_t;
using RunLoopSourceRef = uint64_t;

enum class TapLocation { HIDEventTap, SessionEventTap };
enum class TapPlacement { HeadInsert, TailAppend };
enum class TapOptions { Default, ListenOnly };

// --- Keyboard layouts ----------------------------------------------------------

// A keyboard-layout input source (TISInputSourceRef): kept by reference and
// compared with inputSourcesEqual.
class InputSource {
 public:
  virtual ~InputSource() = default;
};
using InputSourceRef = std::shared_ptr<const InputSource>;

// A layout's Unicode key-layout data (kTISPropertyUnicodeKeyLayoutData, read
// as a UCKeyboardLayout); valid while its input source is held.
class KeyLayoutData {
 public:
  virtual ~KeyLayoutData() = default;
};

// UCKeyTranslate's answer: status 0 (noErr) on success, and the units.
struct KeyTranslation {
  int32_t status = 0;
  std::u16string units;
};

inline constexpr uint16_t kUCKeyActionDown = 0;
inline constexpr uint32_t kUCKeyTranslateNoDeadKeysMask = 1;

// --- AppKit and friends --------------------------------------------------------

// NSRunningApplication of the front application; either part may be absent.
struct RunningApp {
  std::optional<std::string> localizedName;
  std::optional<std::string> bundleIdentifier;
};

// A property-list value of the user defaults, as far as the program reads them.
struct DefaultsValue {
  enum class Kind { String, Boolean, Number, Data, Date, Array, Dictionary };
  Kind kind = Kind::String;
  std::string string;                                             // String
  bool boolean = false;                                           // Boolean
  double number = 0;                                              // Number
  std::vector<DefaultsValue> array;                               // Array
  std::vector<std::pair<std::string, DefaultsValue>> dictionary;  // Dictionary, in order
};

enum class ActivationPolicy { Regular, Accessory, Prohibited };

// NSOpenPanel, run modally.
struct OpenPanelOptions {
  std::string message;
  bool canChooseFiles = true;
  bool canChooseDirectories = false;
  bool canCreateDirectories = false;
  bool allowsMultipleSelection = false;
};

// NSSavePanel, run modally. Like a real save panel it asks before it lets the
// user pick an existing file; with `extension` set, a name typed without a dot
// gets "." + extension before that question.
struct SavePanelOptions {
  std::string message;
  std::string nameFieldStringValue;
  bool canCreateDirectories = true;
  std::string extension;
};

// NSAlert, run modally.
struct AlertOptions {
  std::string messageText;      // the bold first line
  std::string informativeText;  // the text under it
  std::vector<std::string> buttons;
};

// The settings window (an NSWindow holding a WKWebView).
struct WindowOptions {
  int width = 0, height = 0;  // content rectangle at the origin, in points
  bool titled = false, closable = false, miniaturizable = false, resizable = false;
  std::string title;
  bool releasedWhenClosed = true;
  int minWidth = 0, minHeight = 0;
};

// One item of the main menu (NSMenu/NSMenuItem); an empty title with no
// action is a separator.
struct MenuItem {
  std::string title;
  std::string action;         // the selector sent to the first responder
  std::string keyEquivalent;  // with Command
  std::vector<MenuItem> submenu;
  bool separator = false;
};

// --- The menu-bar status item -------------------------------------------------

using StatusMenuItemId = int;

// The menu-bar status item: an icon and tooltip on the menu bar and one flat
// menu. Its operations may be called from any task.
class StatusItem {
 public:
  virtual ~StatusItem() = default;
  // Image bytes (a PNG) drawn as they are, not as a template image.
  virtual void setIcon(std::span<const uint8_t> png) = 0;
  virtual void setTooltip(std::string_view text) = 0;
  // Adds an item at the end of the menu.
  virtual StatusMenuItemId addItem(std::string_view title, std::string_view tooltip) = 0;
  virtual void addSeparator() = 0;
  virtual void disable(StatusMenuItemId item) = 0;
  virtual void setTitle(StatusMenuItemId item, std::string_view title) = 0;
  virtual void hide(StatusMenuItemId item) = 0;
  virtual void show(StatusMenuItemId item) = 0;
  // Waits for a click on any of `items`: a click is handed to a task waiting
  // for that item at that moment and is otherwise lost. Answers the item
  // clicked, or nothing once the event loop has ended.
  virtual std::optional<StatusMenuItemId> waitClick(std::span<const StatusMenuItemId> items) = 0;
  // Runs the event loop on the calling (main) thread until quit; `onReady` is
  // called once, on a background task, when the item is on the menu bar.
  virtual void run(std::function<void()> onReady) = 0;
  // Ends the event loop.
  virtual void quit() = 0;
};

// --- The desktop ------------------------------------------------------------------

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Event tap (CGEventTapCreate and friends). Creating fails (answers 0)
  // while the process is not trusted for Accessibility.
  virtual TapRef tapCreate(TapLocation location, TapPlacement placement, TapOptions options,
                           uint64_t eventsOfInterest, TapCallback callback, void* userInfo) = 0;
  // CFMachPortCreateRunLoopSource, then CFRunLoopAddSource on CFRunLoopGetMain
  // in kCFRunLoopCommonModes; CFRelease of the program's reference.
  virtual RunLoopSourceRef machPortCreateRunLoopSource(TapRef tap) = 0;
  virtual void runLoopAddSourceToMainCommonModes(RunLoopSourceRef source) = 0;
  virtual void release(RunLoopSourceRef source) = 0;
  virtual void tapEnable(TapRef tap, bool enable) = 0;
  // CGEventCreateKeyboardEvent with no event source; nothing when it cannot
  // be made.
  virtual std::optional<Event> createKeyboardEvent(uint16_t keyCode, bool keyDown) = 0;
  // CGEventTapPostEvent through a running callback's proxy.
  virtual void tapPostEvent(TapProxy proxy, const Event& event) = 0;
  // CGEventPost at a tap location (the program uses the HID level).
  virtual void postEvent(TapLocation location, const Event& event) = 0;

  // Keyboard layouts (Text Input Sources, UCKeyTranslate, LMGetKbdType).
  virtual InputSourceRef copyCurrentKeyboardLayoutInputSource() = 0;  // null: none
  virtual bool inputSourcesEqual(const InputSource& a, const InputSource& b) = 0;
  virtual const KeyLayoutData* unicodeKeyLayoutData(const InputSource& source) = 0;  // null: none
  virtual uint32_t keyboardType() = 0;
  virtual KeyTranslation keyTranslate(const KeyLayoutData& layout, uint16_t keyCode,
                                      uint16_t keyAction, uint32_t modifierKeyState,
                                      uint32_t keyboardType, uint32_t keyTranslateOptions,
                                      uint32_t& deadKeyState, size_t maxLength) = 0;

  // The main thread and its queue (dispatch_get_main_queue and friends).
  virtual bool isMainThread() = 0;
  // Runs `work` on the main thread and waits for it; at once when already there.
  virtual void dispatchSyncMain(std::function<void()> work) = 0;
  // Queues `work` on the main thread and returns at once; queued work runs in order.
  virtual void dispatchAsyncMain(std::function<void()> work) = 0;
  virtual void sleepMicroseconds(uint32_t us) = 0;

  // Small services.
  virtual std::optional<RunningApp> frontmostApplication() = 0;  // nothing: none in front
  virtual bool isSecureEventInputEnabled() = 0;
  // The general pasteboard's string of the plain-text type.
  virtual std::optional<std::u16string> pasteboardString() = 0;
  // A key of the persistent domain NSGlobalDomain; nothing when it or the
  // domain is missing.
  virtual std::optional<DefaultsValue> globalDomainValue(std::string_view key) = 0;
  // NSUserDefaults standardUserDefaults arrayForKey:; nothing when missing or
  // not an array.
  virtual std::optional<std::vector<DefaultsValue>> standardDefaultsArray(std::string_view key) = 0;
  // AXIsProcessTrustedWithOptions with kAXTrustedCheckOptionPrompt.
  virtual bool isProcessTrustedWithOptions(bool prompt) = 0;
  // NSSound soundNamed: then play; false when there is no such sound.
  virtual bool playSystemSound(std::string_view name) = 0;

  // Windows (AppKit, WebKit). Main thread only.
  virtual void activateIgnoringOtherApps() = 0;
  virtual void setActivationPolicy(ActivationPolicy policy) = 0;
  // Answers the index of the button pressed.
  virtual int runAlert(const AlertOptions& alert) = 0;
  // Answers the chosen item's POSIX path, or nothing when cancelled.
  virtual std::optional<std::string> runOpenPanel(const OpenPanelOptions& panel) = 0;
  virtual std::optional<std::string> runSavePanel(const SavePanelOptions& panel) = 0;
  // NSWorkspace openURL: for an address that parses as a URL; false when it
  // does not parse.
  virtual bool workspaceOpenURL(std::string_view url) = 0;
  // NSWorkspace openURL: with NSURL fileURLWithPath:.
  virtual bool workspaceOpenFile(std::string_view path) = 0;
  // The settings window: made once with a web view filling its content view
  // that follows its size; `willClose` is its delegate's windowWillClose:.
  virtual void createWindow(const WindowOptions& options, std::function<void()> willClose) = 0;
  virtual void windowCenter() = 0;
  virtual void windowSetFrameAutosaveName(std::string_view name) = 0;
  virtual void webViewLoadURL(std::string_view url) = 0;
  virtual void windowMakeKeyAndOrderFront() = 0;
  // The application's main menu: its number of items (0 when there is none)
  // and installing a new one.
  virtual int mainMenuItemCount() = 0;
  virtual void setMainMenu(const std::vector<MenuItem>& menu) = 0;
  // Registers the handler of the Apple event class/ID given as four-character
  // codes ("aevt"/"rapp": the user reopened the running application).
  virtual void setAppleEventHandler(std::string_view eventClass, std::string_view eventID,
                                    std::function<void()> handler) = 0;

  // The menu-bar status item (one per process).
  virtual StatusItem& statusItem() = 0;

  // Folders.
  // HOME; nothing when unset.
  virtual std::optional<std::string> homeFolder() = 0;
  // The running executable's full path.
  virtual base::Result<std::string> executablePath() = 0;
};

}  // namespace desktop
