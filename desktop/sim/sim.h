// The simulated desktop: a complete desktop that runs on Linux and in tests.
// A keyboard with US and German layouts, a user who types, clicks and
// presses chords, front applications with text fields that apply every key
// event that passes the event tap, a main thread with its queue, and every
// other service recorded so a test can assert on it and script its answers.
//
// Threads: the thread that makes the desktop is its main thread. The user's
// actions may be called from any thread; off the main thread they hop there
// and wait. Tests on the main thread drain the main queue with runUntilIdle
// or runUntil; the program hands the main thread to statusItem().run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/desktop.h"

namespace desktop::sim {

struct LayoutTable;
class ForwardingPage;

// Quartz values as the simulated system makes them.
namespace keys {
inline constexpr uint32_t leftMouseDown = 1, rightMouseDown = 3, keyDown = 10, keyUp = 11,
                          flagsChanged = 12, otherMouseDown = 25;
inline constexpr uint32_t tapDisabledByTimeout = 0xFFFFFFFE, tapDisabledByUserInput = 0xFFFFFFFF;
inline constexpr uint64_t capsLock = 0x10000, shift = 0x20000, control = 0x40000, option = 0x80000,
                          command = 0x100000, nonCoalesced = 0x100;
inline constexpr uint16_t a = 0, z = 6, w = 13, returnKey = 36, tab = 48, space = 49, del = 51,
                          escape = 53, rightCommand = 54, leftCommand = 55, leftShift = 56,
                          capsLockKey = 57, leftOption = 58, leftControl = 59, rightShift = 60,
                          rightOption = 61, rightControl = 62, fn = 63, keypadEnter = 76,
                          forwardDelete = 117, f1 = 122, leftArrow = 123, rightArrow = 124,
                          downArrow = 125, upArrow = 126;
}  // namespace keys

enum class Layout { US, German, WithoutKeyLayoutData, None };
enum class Modifier {
  LeftShift,
  RightShift,
  LeftOption,
  RightOption,
  LeftControl,
  RightControl,
  LeftCommand,
  RightCommand
};
enum class Mouse { Left, Right, Other };

// A text field that applies the key events that reach its application.
class Field {
 public:
  // One key-down event the field applied.
  struct Applied {
    uint16_t keyCode;
    uint64_t flags;
    std::u16string unicode;
    bool own;  // carried a source user-data value (a program's own event)
  };

  std::string text() const;
  size_t caret() const;  // byte offset
  // The text with "|" where the caret stands.
  std::string withCaret() const;
  void setText(std::string_view text);  // caret at the end
  std::vector<Applied> applied() const;
  void clearApplied();
  // With returnSends a bare Return sends the text (kept in sent) and empties
  // the field, as in a chat window; Shift+Return then makes a new line.
  void setReturnSends(bool on);
  std::vector<std::string> sent() const;

  void apply(const Event& e);  // called by the desktop on the main thread

 private:
  friend class SimDesktop;
  void insert(std::string_view s);
  mutable std::mutex mu;
  bool keepApplied_ = true;  // off in the program, which never reads them
  std::string text_;
  size_t caret_ = 0;
  bool returnSends_ = false;
  std::vector<std::string> sent_;
  std::vector<Applied> applied_;
};

struct App {
  std::optional<std::string> name;
  std::optional<std::string> bundleId;
  Field field;
};

// What the program posted and slept, in order.
struct Step {
  enum Kind { ThroughProxy, AtHID, Sleep };
  Kind kind;
  Event event;      // posts
  uint32_t us = 0;  // sleeps
};

// The menu-bar status item; the test (or the terminal) plays the user.
class SimStatusItem final : public StatusItem {
 public:
  struct Item {
    std::string title, tooltip;
    bool separator = false, enabled = true, hidden = false;
  };

  void setIcon(std::span<const uint8_t> png) override;
  void setTooltip(std::string_view text) override;
  StatusMenuItemId addItem(std::string_view title, std::string_view tooltip) override;
  void addSeparator() override;
  void disable(StatusMenuItemId item) override;
  void setTitle(StatusMenuItemId item, std::string_view title) override;
  void hide(StatusMenuItemId item) override;
  void show(StatusMenuItemId item) override;
  std::optional<StatusMenuItemId> waitClick(std::span<const StatusMenuItemId> items) override;
  void run(std::function<void()> onReady) override;
  void quit() override;

  // The user clicks an item: true when a task waiting for it took the
  // click; a click nobody waits for (or on a disabled or hidden item) is lost.
  bool click(StatusMenuItemId item);
  bool hasWaiter(StatusMenuItemId item);
  // Blocks until some task waits for the item.
  void awaitWaiter(StatusMenuItemId item);
  std::vector<Item> items();
  std::vector<uint8_t> icon();
  std::string tooltip();
  bool ready();  // onReady has been called
  bool ended();  // the event loop has ended

 private:
  friend class SimDesktop;
  struct Waiter {
    std::vector<StatusMenuItemId> items;
    std::optional<StatusMenuItemId> got;
  };
  explicit SimStatusItem(class SimDesktop& d) : d(d) {}
  // The item with this id, or null; mu held.
  Item* at(StatusMenuItemId item);
  // The first task still waiting for a click on the item; mu held.
  Waiter* waiterFor(StatusMenuItemId item);
  SimDesktop& d;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Item> items_;
  std::vector<uint8_t> icon_;
  std::string tooltip_;
  std::list<Waiter*> waiters;
  bool ready_ = false, ended_ = false;
  std::thread readyTask;
};

struct Options {
  // The program: sleeps are real, an opened address goes to xdg-open (its
  // line "Open: ADDR" to standard error when that cannot be started or
  // fails at once), and showing the settings window writes "Settings
  // window: ADDR" to standard error and hands xdg-open a page, readable by
  // this user alone, that leads there (opener.h), with a line saying to open
  // the address in a browser, and why when it can tell, when the page cannot
  // be written or the opener fails at once. The program keeps
  // no records (the key events a field applied, posts, sleeps, sounds,
  // alerts, panels, opened addresses, activation policies): they are for
  // tests, and a program typed into for hours would keep them all.
  // Otherwise sleeps are only recorded and nothing leaves the desktop.
  bool program = false;
  // Whether the process starts trusted for Accessibility.
  bool trusted = true;
  // The running program itself, which comes to the front when it activates
  // (for an alert, a panel or its window).
  std::string ownName = "Quillmend";
  std::string ownBundleId = "com.brindlewood.quillmend";
};

class SimDesktop final : public Desktop {
 public:
  explicit SimDesktop(Options options = {});
  ~SimDesktop() override;

  // --- The main thread --------------------------------------------------------
  // Runs queued main-thread work until none is left; main thread only.
  size_t runUntilIdle();
  // Runs main-thread work as it comes until done() holds; main thread only.
  void runUntil(const std::function<bool()>& done);

  // --- The user ---------------------------------------------------------------
  // Types text key by key on the current layout: modifiers pressed and
  // released around each key, "\n" Return, "\t" Tab, "\b" Backspace; a
  // character no key types arrives as one event carrying it, as from an
  // input method. Caps Lock is taken to be off.
  void type(std::string_view text);
  // Presses and releases one key with the modifiers now held.
  void pressKey(uint16_t keyCode);
  // Holds the modifiers, presses the key, releases them in reverse order.
  void chord(std::initializer_list<Modifier> mods, uint16_t keyCode);
  // Control+Option+Z, or Control+Option+W when teach.
  void undoChord(bool teach = false);
  void pressModifier(Modifier m);
  void releaseModifier(Modifier m);
  void tapModifier(Modifier m);
  void doubleTap(Modifier m);
  void setCapsLock(bool on);
  void click(Mouse button = Mouse::Left);
  void reopen();  // a click on the Dock icon of the running program
  // A raw event from the keyboard, through the tap to the front field.
  void sendEvent(Event e);
  // The system disables the tap (a callback too slow, or user input).
  void disableTap(bool byTimeout = true);
  uint64_t heldFlags();

  // --- Applications, layouts, secure input, trust -------------------------------
  // At the start one application is in front: "TextEdit", "com.apple.TextEdit".
  App& addApp(std::optional<std::string> name, std::optional<std::string> bundleId);
  void activate(App& app);
  void activateNone();
  App* front();
  App& own();      // the running program, in front after it activates
  Field& field();  // the front application's field (the first one's when none is in front)
  void setSecureInput(bool on);
  void setLayout(Layout layout);
  Layout layout();
  void setTrusted(bool on);
  int trustPrompts();  // checks made with the prompt
  bool tapRunning();

  // --- Recorded and scripted services -------------------------------------------
  std::vector<Step> steps();  // posts and sleeps, in order
  std::vector<uint32_t> sleeps();
  void clearSteps();
  void setPasteboard(std::optional<std::u16string> text);
  void setPasteboardText(std::string_view utf8);
  void setGlobalDefault(std::string key, std::optional<DefaultsValue> value);
  void setStandardDefaultsArray(std::string key, std::optional<std::vector<DefaultsValue>> value);
  void setHome(std::optional<std::string> home);
  std::vector<std::string> soundsPlayed();
  // Alerts: each answered by the next scripted button, else by button 0.
  void answerAlert(int button);
  std::vector<AlertOptions> alerts();
  // Panels: each answered by the next scripted answer (nothing is Cancel),
  // else by onOpenPanel/onSavePanel, else cancelled.
  void answerOpenPanel(std::optional<std::string> path);
  void answerSavePanel(std::optional<std::string> path);
  // The save panel's question whether to replace an existing file.
  void answerReplace(bool replace);
  std::function<std::optional<std::string>(const OpenPanelOptions&)> onOpenPanel;
  std::function<std::optional<std::string>(const SavePanelOptions&)> onSavePanel;
  std::function<bool(const std::string&)> onReplace;
  std::function<int(const AlertOptions&)> onAlert;
  std::vector<OpenPanelOptions> openPanels();
  std::vector<SavePanelOptions> savePanels();
  std::vector<std::string> replaceQuestions();
  std::vector<std::string> openedURLs();
  std::vector<std::string> openedFiles();
  // In the program an address the workspace opens goes here when set.
  std::function<void(std::string_view)> onOpen;
  // Window and menu.
  int windowsCreated();
  WindowOptions windowOptions();
  bool windowCentred();
  std::string windowAutosaveName();
  std::vector<std::string> loadedURLs();
  bool windowVisible();
  void closeWindow();  // the user closes the settings window
  int activations();
  std::vector<ActivationPolicy> policies();
  std::vector<MenuItem> mainMenu();
  void presetMainMenu(std::vector<MenuItem> menu);
  int menuInstalls();
  SimStatusItem& status() { return status_; }

  // --- The seam ------------------------------------------------------------------
  TapRef tapCreate(TapLocation location, TapPlacement placement, TapOptions options,
                   uint64_t eventsOfInterest, TapCallback callback, void* userInfo) override;
  RunLoopSourceRef machPortCreateRunLoopSource(TapRef tap) override;
  void runLoopAddSourceToMainCommonModes(RunLoopSourceRef source) override;
  void release(RunLoopSourceRef source) override;
  void tapEnable(TapRef tap, bool enable) override;
  std::optional<Event> createKeyboardEvent(uint16_t keyCode, bool keyDown) override;
  void tapPostEvent(TapProxy proxy, const Event& event) override;
  void postEvent(TapLocation location, const Event& event) override;
  InputSourceRef copyCurrentKeyboardLayoutInputSource() override;
  bool inputSourcesEqual(const InputSource& a, const InputSource& b) override;
  const KeyLayoutData* unicodeKeyLayoutData(const InputSource& source) override;
  uint32_t keyboardType() override;
  KeyTranslation keyTranslate(const KeyLayoutData& layout, uint16_t keyCode, uint16_t keyAction,
                              uint32_t modifierKeyState, uint32_t keyboardType,
                              uint32_t keyTranslateOptions, uint32_t& deadKeyState,
                              size_t maxLength) override;
  bool isMainThread() override;
  void dispatchSyncMain(std::function<void()> work) override;
  void dispatchAsyncMain(std::function<void()> work) override;
  void sleepMicroseconds(uint32_t us) override;
  std::optional<RunningApp> frontmostApplication() override;
  bool isSecureEventInputEnabled() override;
  std::optional<std::u16string> pasteboardString() override;
  std::optional<DefaultsValue> globalDomainValue(std::string_view key) override;
  std::optional<std::vector<DefaultsValue>> standardDefaultsArray(std::string_view key) override;
  bool isProcessTrustedWithOptions(bool prompt) override;
  bool playSystemSound(std::string_view name) override;
  void activateIgnoringOtherApps() override;
  void setActivationPolicy(ActivationPolicy policy) override;
  int runAlert(const AlertOptions& alert) override;
  std::optional<std::string> runOpenPanel(const OpenPanelOptions& panel) override;
  std::optional<std::string> runSavePanel(const SavePanelOptions& panel) override;
  bool workspaceOpenURL(std::string_view url) override;
  bool workspaceOpenFile(std::string_view path) override;
  void createWindow(const WindowOptions& options, std::function<void()> willClose) override;
  void windowCenter() override;
  void windowSetFrameAutosaveName(std::string_view name) override;
  void webViewLoadURL(std::string_view url) override;
  void windowMakeKeyAndOrderFront() override;
  int mainMenuItemCount() override;
  void setMainMenu(const std::vector<MenuItem>& menu) override;
  void setAppleEventHandler(std::string_view eventClass, std::string_view eventID,
                            std::function<void()> handler) override;
  StatusItem& statusItem() override { return status_; }
  std::optional<std::string> homeFolder() override;
  base::Result<std::string> executablePath() override;

 private:
  friend class SimStatusItem;
  class Source;
  void onMain(const std::function<void()>& work);
  bool popWork(std::function<void()>& work);
  void deliver(Event e);  // through the tap, then to the front field
  void toField(const Event& e);
  void modifierEvent(Modifier m, bool down);
  void keyPair(uint16_t code, std::u16string unicode);
  const LayoutTable* currentTable();  // null: the layout has none
  // A copy of one member, taken under mu.
  template <class T>
  T locked(const T& member) {
    std::lock_guard lock(mu);
    return member;
  }
  void openExternally(std::string_view addr);
  // Removes the settings window's page, at the program's end.
  void removePage();
  // Adds an application at the end of the list; mu held (or no other task yet).
  App& newApp(std::optional<std::string> name, std::optional<std::string> bundleId);
  // Adds to one of the records tests read; mu held. The program keeps none.
  template <class T, class V>
  void keep(std::vector<T>& record, V&& value) {
    if (!options.program) record.emplace_back(std::forward<V>(value));
  }

  const Options options;
  const std::thread::id mainThread;
  const std::chrono::milliseconds openerVerdict;
  SimStatusItem status_{*this};

  // The main queue.
  std::mutex qmu;
  std::condition_variable qcv;
  std::deque<std::function<void()>> queue;
  bool quitting = false;

  // Everything else the desktop holds, under mu.
  std::mutex mu;
  std::list<App> apps;
  App* front_ = nullptr;
  bool secure = false;
  Layout layout_ = Layout::US;
  std::map<Layout, std::shared_ptr<Source>> sources;
  bool trusted = true;
  int prompts = 0;
  struct Tap {
    TapCallback callback = nullptr;
    void* userInfo = nullptr;
    uint64_t mask = 0;
    bool enabled = true, sourceMade = false, onMainLoop = false;
  };
  std::optional<Tap> tap;
  uint64_t held = 0;  // modifier and device flags the user holds
  bool caps = false;
  std::vector<Step> steps_;
  std::optional<std::u16string> pasteboard;
  std::map<std::string, DefaultsValue, std::less<>> globalDefaults;
  std::map<std::string, std::vector<DefaultsValue>, std::less<>> standardArrays;
  std::optional<std::string> home;
  std::vector<std::string> sounds;
  std::deque<int> alertAnswers;
  std::vector<AlertOptions> alerts_;
  std::deque<std::optional<std::string>> openAnswers, saveAnswers;
  std::deque<bool> replaceAnswers;
  std::vector<OpenPanelOptions> openPanels_;
  std::vector<SavePanelOptions> savePanels_;
  std::vector<std::string> replaceQuestions_;
  std::vector<std::string> urls, files;
  int windows = 0;
  WindowOptions windowOptions_;
  std::function<void()> willClose;
  bool centred = false, visible = false;
  std::string autosaveName;
  std::vector<std::string> loads;
  int activations_ = 0;
  std::vector<ActivationPolicy> policies_;
  std::vector<MenuItem> menu;
  int menuInstalls_ = 0;
  std::map<std::string, std::function<void()>> appleEvents;
  // The program's page that leads the browser to the settings window.
  std::unique_ptr<ForwardingPage> page_;
};

}  // namespace desktop::sim
