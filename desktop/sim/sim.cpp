/*
 * Simulates the desktop platform for tests and for running the program without the real system.
 * SimDesktop implements the seam the program calls (event taps, input sources, key translation,
 * pasteboard, defaults, panels, windows, opening addresses) and records what it was asked;
 * test-facing methods press keys, type text and queue answers. Synthetic input reaches the main
 * thread through a work queue: onMain runs work inline on the constructing thread, or queues it
 * and waits until runUntilIdle, runUntil or SimStatusItem::run drains it. deliver hands each event
 * to the installed tap callback, when the tap qualifies, and then to the front app's Field, which
 * edits its text and caret. Shared state sits under mu and the queue under qmu; handlers are
 * copied out under the lock and called after it is released.
 */
#include "desktop/sim/sim.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "base/files.h"
#include "base/unicode.h"
#include "desktop/sim/layouts.h"
#include "desktop/sim/opener.h"

namespace desktop::sim {

// A keyboard-layout input source with its key-layout data (or none).
class SimDesktop::Source final : public InputSource, public KeyLayoutData {
 public:
  // table may be null, as for WithoutKeyLayoutData; unicodeKeyLayoutData and keyTranslate then
  // treat the source as having no key-layout data.
  explicit Source(const LayoutTable* table) : table(table) {}
  const LayoutTable* table;
};

namespace {

// The proxy handed to the running tap callback.
const int kProxyToken = 0;

// A modifier's virtual key code, the flag its left and right keys share, and the bit that tells
// which of the two is down.
struct ModKey {
  uint16_t code;
  uint64_t family;  // the device-independent flag
  uint64_t device;  // this key's device-dependent bit
};

// The final empty return is reached only for a value outside the listed enumerators, and gives a
// zero code and zero flags.
ModKey modKey(Modifier m) {
  switch (m) {
    case Modifier::LeftShift:
      return {keys::leftShift, keys::shift, 0x2};
    case Modifier::RightShift:
      return {keys::rightShift, keys::shift, 0x4};
    case Modifier::LeftControl:
      return {keys::leftControl, keys::control, 0x1};
    case Modifier::RightControl:
      return {keys::rightControl, keys::control, 0x2000};
    case Modifier::LeftOption:
      return {keys::leftOption, keys::option, 0x20};
    case Modifier::RightOption:
      return {keys::rightOption, keys::option, 0x40};
    case Modifier::LeftCommand:
      return {keys::leftCommand, keys::command, 0x8};
    case Modifier::RightCommand:
      return {keys::rightCommand, keys::command, 0x10};
  }
  return {};
}

// Each family flag with the device bits of both its keys. modifierEvent clears a family flag only
// when neither bit is left in held, so releasing Left Shift while Right Shift is down keeps shift
// set.
constexpr uint64_t kDeviceBits[][2] = {
    {keys::shift, 0x2 | 0x4},
    {keys::control, 0x1 | 0x2000},
    {keys::option, 0x20 | 0x40},
    {keys::command, 0x8 | 0x10},
};

// Whether a URL string would parse: a scheme, a colon, no white space.
bool parsesAsURL(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  if (!std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = s[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  // Every byte of the whole string, scheme included, is then checked: control bytes, space, DEL
  // and the listed punctuation reject it, so "a:b c" fails. Bytes above 0x7F pass.
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
        c == '`' || c == '{' || c == '|' || c == '}') {
      return false;
    }
  }
  return true;
}

// Where the extended grapheme cluster that starts at byte `from` of s ends:
// where taking one more character would make two clusters after `from`.
size_t clusterEnd(std::string_view s, size_t from) {
  // Counts the clusters before from, then grows end one code point at a time until the prefix
  // would hold more than n+1 clusters. Example: "e", a combining acute accent, then "x", from 0: n
  // is 0, the accent keeps the count at 1 and is taken, "x" would make 2, so end stops before "x".
  // Callers must pass from below s.size().
  size_t n = base::CountGraphemes(s.substr(0, from));
  size_t end = from + base::DecodeAt(s, from).len;
  while (end < s.size()) {
    size_t next = end + base::DecodeAt(s, end).len;
    if (base::CountGraphemes(s.substr(0, next)) > n + 1) break;
    end = next;
  }
  return end;
}

// How long the opener has to fail for its status to count; tests shorten
// it through QMD_OPENER_VERDICT_MS.
std::chrono::milliseconds openerVerdictFromEnvironment() {
  // Only a whole, non-negative decimal number is accepted. Text with anything after the digits,
  // such as "12ms", a negative value or no digits at all fall back to kOpenerVerdict.
  if (const char* ms = std::getenv("QMD_OPENER_VERDICT_MS")) {
    char* end = nullptr;
    long n = std::strtol(ms, &end, 10);
    if (end != ms && *end == '\0' && n >= 0) return std::chrono::milliseconds(n);
  }
  return kOpenerVerdict;
}

// Takes the first of the scripted answers, if any.
template <class T>
std::optional<T> takeFirst(std::deque<T>& answers) {
  // The answer is removed as it is returned, so each scripted answer serves exactly one call, in
  // the order queued. When T is itself optional, as for panel answers, a queued nullopt still
  // counts as an answer (a Cancel) and is told apart from an empty queue.
  if (answers.empty()) return std::nullopt;
  std::optional<T> first = std::move(answers.front());
  answers.pop_front();
  return first;
}

}  // namespace

// --- Field -----------------------------------------------------------------------

std::string Field::text() const {
  // Each Field accessor takes mu and returns a copy, so a thread reading the field never sees
  // text_ while apply is changing it.
  std::lock_guard lock(mu);
  return text_;
}

size_t Field::caret() const {
  std::lock_guard lock(mu);
  return caret_;
}

std::string Field::withCaret() const {
  std::lock_guard lock(mu);
  // caret_ is a byte offset. Example: text "ab" with caret 1 gives "a|b".
  return text_.substr(0, caret_) + "|" + text_.substr(caret_);
}

void Field::setText(std::string_view text) {
  std::lock_guard lock(mu);
  text_ = text;
  // Puts the caret at the end of the new text, where it would be after typing it.
  caret_ = text_.size();
}

std::vector<Field::Applied> Field::applied() const {
  std::lock_guard lock(mu);
  return applied_;
}

void Field::clearApplied() {
  std::lock_guard lock(mu);
  applied_.clear();
}

void Field::setReturnSends(bool on) {
  std::lock_guard lock(mu);
  returnSends_ = on;
}

std::vector<std::string> Field::sent() const {
  std::lock_guard lock(mu);
  return sent_;
}

// The caller must hold mu. apply is the only caller, and it calls this after locking.
void Field::insert(std::string_view s) {
  text_.insert(caret_, s);
  caret_ += s.size();
}

void Field::apply(const Event& e) {
  // Only key-down events are recorded or edit the text. Key-up and flags-changed events are
  // ignored here, before the lock is taken.
  if (e.type != keys::keyDown) return;
  std::lock_guard lock(mu);
  // keepApplied_ is set by newApp when the desktop is not running as a program. Each record keeps
  // the key code, the flags, the characters and whether sourceUserData was nonzero, before the
  // shortcut check, so shortcuts are recorded too.
  if (keepApplied_) {
    applied_.push_back(
        {static_cast<uint16_t>(e.keyCode), e.flags, e.unicode, e.sourceUserData != 0});
  }
  if (e.flags & (keys::control | keys::command)) return;  // a shortcut types nothing
  // before ends at the caret, so deletion and left motion look only at the text to the caret's
  // left.
  std::string_view before = std::string_view(text_).substr(0, caret_);
  switch (e.keyCode) {
    case keys::del:
      if (caret_ > 0) {
        // Removes the whole last cluster before the caret, not a single byte, so a letter built
        // from two code points goes with one press.
        size_t start = base::LastGraphemeStart(before);
        text_.erase(start, caret_ - start);
        caret_ = start;
      }
      return;
    case keys::returnKey:
    case keys::keypadEnter:
      // With returnSends_ on, Return or Enter without Shift moves the text into sent_ and empties
      // the field. Shift+Return, or either key with the option off, inserts a newline.
      if (returnSends_ && !(e.flags & keys::shift)) {
        sent_.push_back(text_);
        text_.clear();
        caret_ = 0;
      } else {
        insert("\n");
      }
      return;
    case keys::tab:
      insert("\t");
      return;
    case keys::leftArrow:
      if (caret_ > 0) caret_ = base::LastGraphemeStart(before);
      return;
    case keys::rightArrow:
      // clusterEnd needs the caret inside the text, and the guard ensures that. The caret moves
      // past one whole cluster.
      if (caret_ < text_.size()) caret_ = clusterEnd(text_, caret_);
      return;
    default:
      break;
  }
  // Any other key types its characters. Units below 0x20, DEL and units from 0xF700 to 0xF8FF are
  // dropped, so a key whose characters are all dropped changes nothing.
  std::u16string keep;
  for (char16_t u : e.unicode) {
    if (u < 0x20 || u == 0x7F || (u >= 0xF700 && u <= 0xF8FF)) continue;
    keep += u;
  }
  if (!keep.empty()) insert(base::FromUtf16(keep));
}

// --- Status item -------------------------------------------------------------------

void SimStatusItem::setIcon(std::span<const uint8_t> png) {
  std::lock_guard lock(mu);
  icon_.assign(png.begin(), png.end());
}

void SimStatusItem::setTooltip(std::string_view text) {
  std::lock_guard lock(mu);
  tooltip_ = text;
}

StatusMenuItemId SimStatusItem::addItem(std::string_view title, std::string_view tooltip) {
  std::lock_guard lock(mu);
  items_.push_back({std::string(title), std::string(tooltip)});
  // An item's id is its index in items_, so ids start at 0 and separators take up an index as
  // well.
  return static_cast<StatusMenuItemId>(items_.size() - 1);
}

void SimStatusItem::addSeparator() {
  std::lock_guard lock(mu);
  Item it;
  it.separator = true;
  items_.push_back(it);
}

void SimStatusItem::disable(StatusMenuItemId item) {
  std::lock_guard lock(mu);
  // at returns null for an id outside items_, so disable, setTitle, hide and show ignore unknown
  // ids.
  if (Item* it = at(item)) it->enabled = false;
}

void SimStatusItem::setTitle(StatusMenuItemId item, std::string_view title) {
  std::lock_guard lock(mu);
  if (Item* it = at(item)) it->title = title;
}

void SimStatusItem::hide(StatusMenuItemId item) {
  std::lock_guard lock(mu);
  if (Item* it = at(item)) it->hidden = true;
}

void SimStatusItem::show(StatusMenuItemId item) {
  std::lock_guard lock(mu);
  if (Item* it = at(item)) it->hidden = false;
}

std::optional<StatusMenuItemId> SimStatusItem::waitClick(std::span<const StatusMenuItemId> items) {
  // The Waiter lives on this thread's stack. It is registered, any awaitWaiter caller is woken,
  // and the thread sleeps until click fills got or the loop ends. It then unregisters itself
  // before going out of scope. The result is nullopt when run has already ended, or when ending
  // wakes it without a click.
  std::unique_lock lock(mu);
  if (ended_) return std::nullopt;
  Waiter w{{items.begin(), items.end()}, std::nullopt};
  waiters.push_back(&w);
  cv.notify_all();
  cv.wait(lock, [&] { return w.got.has_value() || ended_; });
  waiters.remove(&w);
  return w.got;
}

SimStatusItem::Item* SimStatusItem::at(StatusMenuItemId item) {
  // A negative id, or one at or past the end of items_, gives null instead of indexing out of
  // range.
  return item >= 0 && size_t(item) < items_.size() ? &items_[item] : nullptr;
}

SimStatusItem::Waiter* SimStatusItem::waiterFor(StatusMenuItemId item) {
  // Picks the first waiter, in registration order, that listens for item and has no answer yet.
  // Waiters that already have an answer are skipped, so a second click cannot overwrite a result.
  for (Waiter* w : waiters) {
    if (!w->got && std::find(w->items.begin(), w->items.end(), item) != w->items.end()) return w;
  }
  return nullptr;
}

bool SimStatusItem::click(StatusMenuItemId item) {
  std::lock_guard lock(mu);
  const Item* it = at(item);
  // A click counts only on an existing item that is not a separator, is enabled and visible, and
  // that some thread waits for. Otherwise it returns false and nothing is recorded.
  if (!it || it->separator || !it->enabled || it->hidden) return false;
  Waiter* w = waiterFor(item);
  if (!w) return false;
  w->got = item;
  cv.notify_all();
  return true;
}

bool SimStatusItem::hasWaiter(StatusMenuItemId item) {
  std::lock_guard lock(mu);
  return waiterFor(item) != nullptr;
}

// A test can block here until some thread waits for item and then click it, because a click on an
// item nobody awaits is dropped. The wait also ends when the loop ends.
void SimStatusItem::awaitWaiter(StatusMenuItemId item) {
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return waiterFor(item) != nullptr || ended_; });
}

std::vector<SimStatusItem::Item> SimStatusItem::items() {
  std::lock_guard lock(mu);
  return items_;
}

std::vector<uint8_t> SimStatusItem::icon() {
  std::lock_guard lock(mu);
  return icon_;
}

std::string SimStatusItem::tooltip() {
  std::lock_guard lock(mu);
  return tooltip_;
}

bool SimStatusItem::ready() {
  std::lock_guard lock(mu);
  return ready_;
}

bool SimStatusItem::ended() {
  std::lock_guard lock(mu);
  return ended_;
}

// Marks the item ready and starts onReady on readyTask, so onReady can block in waitClick while
// this thread runs work from d's queue. The loop ends when d.quitting is set. readyTask is joined
// by the SimDesktop destructor, not here.
void SimStatusItem::run(std::function<void()> onReady) {
  {
    std::lock_guard lock(mu);
    ready_ = true;
  }
  readyTask = std::thread([f = std::move(onReady)] {
    if (f) f();
  });
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(d.qmu);
      d.qcv.wait(lock, [&] { return d.quitting || !d.queue.empty(); });
      // Quitting takes precedence over queued work: any task still queued when quitting is seen
      // never runs.
      if (d.quitting) break;
      work = std::move(d.queue.front());
      d.queue.pop_front();
    }
    work();
  }
  // The program ends right after its event loop: what it keeps in shared
  // folders goes now.
  d.removePage();
  // ended_ is set last and broadcast, so waitClick and awaitWaiter callers return instead of
  // waiting forever.
  std::lock_guard lock(mu);
  ended_ = true;
  cv.notify_all();
}

void SimStatusItem::quit() {
  // Takes d.qmu, the lock run's wait uses, so setting the flag cannot slip between run's check and
  // its sleep.
  std::lock_guard lock(d.qmu);
  d.quitting = true;
  d.qcv.notify_all();
}

// --- The desktop -------------------------------------------------------------------

SimDesktop::SimDesktop(Options options)
    : options(options),
      mainThread(std::this_thread::get_id()),
      openerVerdict(openerVerdictFromEnvironment()) {
  // One Source is made per layout for the object's whole life. WithoutKeyLayoutData gets a Source
  // with no table.
  sources[Layout::US] = std::make_shared<Source>(&usLayout());
  sources[Layout::German] = std::make_shared<Source>(&germanLayout());
  sources[Layout::WithoutKeyLayoutData] = std::make_shared<Source>(nullptr);
  // home starts from the HOME environment variable and stays unset when that variable is missing.
  if (const char* h = std::getenv("HOME")) home = h;
  trusted = options.trusted;
  // The first app starts in front. The second is this program's own app, which own() and
  // activateIgnoringOtherApps find by position, so the order of these two calls matters.
  front_ = &newApp("TextEdit", "com.apple.TextEdit");
  newApp(options.ownName, options.ownBundleId);
}

SimDesktop::~SimDesktop() {
  {
    // Marks the status item ended and wakes its waiters. If onReady is blocked in waitClick it
    // then returns, and readyTask can be joined.
    std::lock_guard lock(status_.mu);
    status_.ended_ = true;
    status_.cv.notify_all();
  }
  if (status_.readyTask.joinable()) status_.readyTask.join();
}

bool SimDesktop::popWork(std::function<void()>& work) {
  std::lock_guard lock(qmu);
  if (queue.empty()) return false;
  work = std::move(queue.front());
  queue.pop_front();
  return true;
}

// Runs tasks until the queue is empty, including tasks queued by the ones it runs, and returns how
// many ran. popWork releases qmu before each task runs, so a task may queue more.
size_t SimDesktop::runUntilIdle() {
  size_t n = 0;
  std::function<void()> work;
  while (popWork(work)) {
    work();
    ++n;
  }
  return n;
}

// done is checked only after the queue has drained. A test can therefore wait for a condition that
// other threads bring about while their queued work runs here.
void SimDesktop::runUntil(const std::function<bool()>& done) {
  for (;;) {
    runUntilIdle();
    if (done()) return;
    std::unique_lock lock(qmu);
    // Woken by new work; the short wait also notices state other tasks change.
    qcv.wait_for(lock, std::chrono::milliseconds(2), [&] { return !queue.empty(); });
  }
}

bool SimDesktop::isMainThread() {
  return std::this_thread::get_id() == mainThread;
}

// On the main thread the work runs inline, so nested calls such as chord's pressKey do not
// deadlock. From any other thread the work is queued, and the caller blocks until whoever drains
// the queue has run it.
void SimDesktop::dispatchSyncMain(std::function<void()> work) {
  if (isMainThread()) {
    work();
    return;
  }
  std::promise<void> done;
  auto f = done.get_future();
  // The task captures work and done by reference. f.wait() keeps this frame alive until the task
  // has set the value.
  dispatchAsyncMain([&] {
    work();
    done.set_value();
  });
  f.wait();
}

void SimDesktop::dispatchAsyncMain(std::function<void()> work) {
  std::lock_guard lock(qmu);
  queue.push_back(std::move(work));
  qcv.notify_all();
}

void SimDesktop::onMain(const std::function<void()>& work) {
  dispatchSyncMain(work);
}

// Each sleep is recorded as a step, but only a running program actually sleeps. Tests finish at
// once and still see the requested durations through sleeps().
void SimDesktop::sleepMicroseconds(uint32_t us) {
  {
    std::lock_guard lock(mu);
    keep(steps_, Step{Step::Sleep, {}, us});
  }
  if (options.program) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// --- Events ---------------------------------------------------------------------------

void SimDesktop::toField(const Event& e) {
  // front_ is read under mu, but the event is applied outside it, because Field has its own lock.
  // With no app in front the event is dropped.
  App* app;
  {
    std::lock_guard lock(mu);
    app = front_;
  }
  if (app) app->field.apply(e);
}

void SimDesktop::deliver(Event e) {
  TapCallback cb = nullptr;
  void* info = nullptr;
  {
    std::lock_guard lock(mu);
    // The tap sees the event only when it is enabled, added to the main loop, and its mask has the
    // bit for e.type. Types of 64 or more are never passed to it.
    if (tap && tap->enabled && tap->onMainLoop && e.type < 64 && (tap->mask >> e.type) & 1) {
      cb = tap->callback;
      info = tap->userInfo;
    }
  }
  if (cb) {
    // The callback runs without mu held. A null return swallows the event; a different pointer
    // replaces it, so the callback can rewrite or substitute what the front field receives.
    Event* out = cb(&kProxyToken, e.type, &e, info);
    if (!out) return;
    if (out != &e) e = *out;
  }
  toField(e);
}

void SimDesktop::sendEvent(Event e) {
  // Capturing e by reference works because onMain returns only after deliver has run.
  onMain([&] { deliver(std::move(e)); });
}

void SimDesktop::disableTap(bool byTimeout) {
  // Turns enabled off and sends the callback a notice event whose type says why. The callback's
  // return value is ignored and the field gets nothing. With no tap nothing happens.
  onMain([&] {
    TapCallback cb = nullptr;
    void* info = nullptr;
    {
      std::lock_guard lock(mu);
      if (!tap) return;
      tap->enabled = false;
      cb = tap->callback;
      info = tap->userInfo;
    }
    uint32_t type = byTimeout ? keys::tapDisabledByTimeout : keys::tapDisabledByUserInput;
    Event notice;
    notice.type = type;
    cb(&kProxyToken, type, &notice, info);
  });
}

uint64_t SimDesktop::heldFlags() {
  std::lock_guard lock(mu);
  // Adds capsLock while caps is on and always sets nonCoalesced, so every synthetic event carries
  // that flag.
  return held | (caps ? keys::capsLock : 0) | keys::nonCoalesced;
}

// A press sets both the family flag and the device bit. A release clears the device bit, then any
// family whose two device bits are both gone. Example: with both Shift keys down, releasing Left
// leaves shift and Right's bit set; releasing Right as well clears shift.
void SimDesktop::modifierEvent(Modifier m, bool down) {
  ModKey k = modKey(m);
  {
    std::lock_guard lock(mu);
    if (down) {
      held |= k.family | k.device;
    } else {
      held &= ~k.device;
      for (auto& [family, bits] : kDeviceBits) {
        if (family == k.family && !(held & bits)) held &= ~family;
      }
    }
  }
  Event e;
  e.type = keys::flagsChanged;
  e.keyCode = k.code;
  e.flags = heldFlags();
  deliver(e);
}

// Sends a key-down and then a key-up with the same code, flags and characters. Only the down edits
// the field.
void SimDesktop::keyPair(uint16_t code, std::u16string unicode) {
  Event e;
  e.type = keys::keyDown;
  e.keyDown = true;
  e.keyCode = code;
  e.flags = heldFlags();
  e.unicode = unicode;
  deliver(e);
  e.type = keys::keyUp;
  e.keyDown = false;
  deliver(e);
}

void SimDesktop::pressModifier(Modifier m) {
  onMain([&] { modifierEvent(m, true); });
}

void SimDesktop::releaseModifier(Modifier m) {
  onMain([&] { modifierEvent(m, false); });
}

// Press and release run in one main-thread task, so no other queued work runs between them.
void SimDesktop::tapModifier(Modifier m) {
  onMain([&] {
    modifierEvent(m, true);
    modifierEvent(m, false);
  });
}

// From another thread these are two separate tasks, so other queued work may run between the taps.
void SimDesktop::doubleTap(Modifier m) {
  tapModifier(m);
  tapModifier(m);
}

void SimDesktop::setCapsLock(bool on) {
  onMain([&] {
    {
      std::lock_guard lock(mu);
      caps = on;
    }
    Event e;
    e.type = keys::flagsChanged;
    e.keyCode = keys::capsLockKey;
    e.flags = heldFlags();
    deliver(e);
  });
}

// Named keys take their characters from namedKeyString. Other codes up to 50 are translated by the
// current layout with a state built from the held flags, so the same key gives a different
// character with Shift or under another layout. Without a table, or for other codes, the key
// carries no characters.
void SimDesktop::pressKey(uint16_t keyCode) {
  onMain([&] {
    std::u16string s = namedKeyString(keyCode);
    const LayoutTable* table = s.empty() && keyCode <= 50 ? currentTable() : nullptr;
    if (table) {
      uint64_t f = heldFlags();
      uint32_t state =
          ((f & keys::shift) ? stateShift : 0) | ((f & keys::capsLock) ? stateCaps : 0) |
          ((f & keys::option) ? stateOption : 0) | ((f & keys::control) ? stateControl : 0);
      s = translate(*table, keyCode, state);
    }
    keyPair(keyCode, s);
  });
}

// Presses the modifiers in order, then the key, then releases the modifiers in reverse. pressKey
// runs inline, since this is already on the main thread, so its characters reflect the held
// modifiers.
void SimDesktop::chord(std::initializer_list<Modifier> mods, uint16_t keyCode) {
  std::vector<Modifier> ms(mods);
  onMain([&] {
    for (Modifier m : ms) modifierEvent(m, true);
    pressKey(keyCode);
    for (auto it = ms.rbegin(); it != ms.rend(); ++it) modifierEvent(*it, false);
  });
}

void SimDesktop::undoChord(bool teach) {
  // Control+Option with W when teach is set, else with Z. Field types nothing for either, because
  // Control is held.
  chord({Modifier::LeftControl, Modifier::LeftOption}, teach ? keys::w : keys::z);
}

// Sends each extended grapheme cluster of text as one keystroke pair, after turning newline, tab
// and backspace into their own keys.
void SimDesktop::type(std::string_view text) {
  std::string s(text);
  onMain([&] {
    const LayoutTable* table = currentTable();
    std::string_view rest = s;
    while (!rest.empty()) {
      // One user-perceived character at a time.
      size_t one = clusterEnd(rest, 0);
      std::string_view g = rest.substr(0, one);
      rest.remove_prefix(one);
      std::u16string units = base::ToUtf16(g);
      if (g == "\n") {
        keyPair(keys::returnKey, u"\r");
        continue;
      }
      if (g == "\t") {
        keyPair(keys::tab, u"\t");
        continue;
      }
      if (g == "\b") {
        keyPair(keys::del, std::u16string(1, 0x7F));
        continue;
      }
      // The key and modifiers a person uses: none, Shift, Option, Shift+Option.
      int found = -1, col = 0;
      // Only a cluster of a single UTF-16 unit is looked up. Columns are tried in kCols order, so
      // the plain key wins over Shift, then Option, then Shift+Option, and within a column the
      // lowest key code wins. Example: if key 0 gives "a" plainly and "A" with Shift, "A" is found
      // in column 1, so it is key 0 with Shift.
      if (table && units.size() == 1) {
        static constexpr int kCols[] = {0, 1, 3, 4};
        for (int c : kCols) {
          for (int k = 0; k <= 50 && found < 0; ++k) {
            if (table->keys[k][c] == units) found = k;
          }
          if (found >= 0) {
            col = c;
            break;
          }
        }
      }
      // A character that no key produces, one needing more than one UTF-16 unit, or any character
      // when no table exists, is sent with key code 0 and the characters alone.
      if (found < 0) {
        keyPair(0, units);  // as an input method sends it
        continue;
      }
      // Columns 1 and 4 need Shift, and 3 and 4 need Option. The modifiers are pressed around the
      // key and released in reverse order.
      bool shift = col == 1 || col == 4, option = col >= 3;
      if (shift) modifierEvent(Modifier::LeftShift, true);
      if (option) modifierEvent(Modifier::LeftOption, true);
      keyPair(static_cast<uint16_t>(found), units);
      if (option) modifierEvent(Modifier::LeftOption, false);
      if (shift) modifierEvent(Modifier::LeftShift, false);
    }
  });
}

// Sends only a mouse-down. It passes through the tap, but Field ignores everything that is not a
// key-down.
void SimDesktop::click(Mouse button) {
  onMain([&] {
    Event e;
    e.type = button == Mouse::Left    ? keys::leftMouseDown
             : button == Mouse::Right ? keys::rightMouseDown
                                      : keys::otherMouseDown;
    e.flags = heldFlags();
    deliver(e);
  });
}

// Runs the handler stored under "aevt/rapp", the class and id joined the way setAppleEventHandler
// joins them. If none is registered nothing happens. The handler is copied out and runs without
// mu.
void SimDesktop::reopen() {
  onMain([&] {
    std::function<void()> h;
    {
      std::lock_guard lock(mu);
      auto it = appleEvents.find("aevt/rapp");
      if (it != appleEvents.end()) h = it->second;
    }
    if (h) h();
  });
}

// --- Applications and state ------------------------------------------------------------

App& SimDesktop::addApp(std::optional<std::string> name, std::optional<std::string> bundleId) {
  std::lock_guard lock(mu);
  return newApp(std::move(name), std::move(bundleId));
}

// The caller holds mu (addApp), or no other thread exists yet (the constructor).
App& SimDesktop::newApp(std::optional<std::string> name, std::optional<std::string> bundleId) {
  App& a = apps.emplace_back();
  a.name = std::move(name);
  a.bundleId = std::move(bundleId);
  // Field records applied events only when this is not running as a program.
  a.field.keepApplied_ = !options.program;
  return a;
}

void SimDesktop::activate(App& app) {
  std::lock_guard lock(mu);
  front_ = &app;
}

void SimDesktop::activateNone() {
  std::lock_guard lock(mu);
  front_ = nullptr;
}

// The second app, the one the constructor made from options.ownName.
App& SimDesktop::own() {
  std::lock_guard lock(mu);
  return *std::next(apps.begin());
}

App* SimDesktop::front() {
  return locked(front_);
}

Field& SimDesktop::field() {
  std::lock_guard lock(mu);
  // With nothing in front this falls back to the first app's field, which the constructor always
  // creates, so a reference can always be returned.
  return front_ ? front_->field : apps.front().field;
}

void SimDesktop::setSecureInput(bool on) {
  std::lock_guard lock(mu);
  secure = on;
}

void SimDesktop::setLayout(Layout layout) {
  std::lock_guard lock(mu);
  layout_ = layout;
}

Layout SimDesktop::layout() {
  return locked(layout_);
}

void SimDesktop::setTrusted(bool on) {
  std::lock_guard lock(mu);
  trusted = on;
}

int SimDesktop::trustPrompts() {
  return locked(prompts);
}

bool SimDesktop::tapRunning() {
  std::lock_guard lock(mu);
  return tap && tap->enabled && tap->onMainLoop;
}

std::vector<Step> SimDesktop::steps() {
  return locked(steps_);
}

// Keeps only the Sleep steps of the record, in order, leaving out proxy and HID posts.
std::vector<uint32_t> SimDesktop::sleeps() {
  std::lock_guard lock(mu);
  std::vector<uint32_t> out;
  for (const Step& s : steps_) {
    if (s.kind == Step::Sleep) out.push_back(s.us);
  }
  return out;
}

void SimDesktop::clearSteps() {
  std::lock_guard lock(mu);
  steps_.clear();
}

void SimDesktop::setPasteboard(std::optional<std::u16string> text) {
  std::lock_guard lock(mu);
  pasteboard = std::move(text);
}

void SimDesktop::setPasteboardText(std::string_view utf8) {
  setPasteboard(base::ToUtf16(utf8));
}

void SimDesktop::setGlobalDefault(std::string key, std::optional<DefaultsValue> value) {
  std::lock_guard lock(mu);
  // A nullopt value removes the key, so later lookups find nothing, as if the default had never
  // been written. setStandardDefaultsArray works the same way.
  if (value) {
    globalDefaults[key] = std::move(*value);
  } else {
    globalDefaults.erase(key);
  }
}

void SimDesktop::setStandardDefaultsArray(std::string key,
                                          std::optional<std::vector<DefaultsValue>> value) {
  std::lock_guard lock(mu);
  if (value) {
    standardArrays[key] = std::move(*value);
  } else {
    standardArrays.erase(key);
  }
}

void SimDesktop::setHome(std::optional<std::string> h) {
  std::lock_guard lock(mu);
  home = std::move(h);
}

std::vector<std::string> SimDesktop::soundsPlayed() {
  return locked(sounds);
}

// Answers are queued and used one per runAlert call, before onAlert is asked.
void SimDesktop::answerAlert(int button) {
  std::lock_guard lock(mu);
  alertAnswers.push_back(button);
}

std::vector<AlertOptions> SimDesktop::alerts() {
  return locked(alerts_);
}

void SimDesktop::answerOpenPanel(std::optional<std::string> path) {
  std::lock_guard lock(mu);
  openAnswers.push_back(std::move(path));
}

void SimDesktop::answerSavePanel(std::optional<std::string> path) {
  std::lock_guard lock(mu);
  saveAnswers.push_back(std::move(path));
}

void SimDesktop::answerReplace(bool replace) {
  std::lock_guard lock(mu);
  replaceAnswers.push_back(replace);
}

std::vector<OpenPanelOptions> SimDesktop::openPanels() {
  return locked(openPanels_);
}

std::vector<SavePanelOptions> SimDesktop::savePanels() {
  return locked(savePanels_);
}

std::vector<std::string> SimDesktop::replaceQuestions() {
  return locked(replaceQuestions_);
}

std::vector<std::string> SimDesktop::openedURLs() {
  return locked(urls);
}

std::vector<std::string> SimDesktop::openedFiles() {
  return locked(files);
}

int SimDesktop::windowsCreated() {
  return locked(windows);
}

WindowOptions SimDesktop::windowOptions() {
  return locked(windowOptions_);
}

bool SimDesktop::windowCentred() {
  return locked(centred);
}

std::string SimDesktop::windowAutosaveName() {
  return locked(autosaveName);
}

std::vector<std::string> SimDesktop::loadedURLs() {
  return locked(loads);
}

bool SimDesktop::windowVisible() {
  return locked(visible);
}

void SimDesktop::closeWindow() {
  onMain([&] {
    std::function<void()> h;
    {
      std::lock_guard lock(mu);
      // Only a visible window closes, and willClose runs after the lock is released. A second
      // close does nothing.
      if (!visible) return;
      visible = false;
      h = willClose;
    }
    if (h) h();
  });
}

int SimDesktop::activations() {
  return locked(activations_);
}

std::vector<ActivationPolicy> SimDesktop::policies() {
  return locked(policies_);
}

std::vector<MenuItem> SimDesktop::mainMenu() {
  return locked(menu);
}

// Unlike setMainMenu it does not count an install, so a test can place a menu that already exists.
void SimDesktop::presetMainMenu(std::vector<MenuItem> m) {
  std::lock_guard lock(mu);
  menu = std::move(m);
}

int SimDesktop::menuInstalls() {
  return locked(menuInstalls_);
}

// --- The seam ------------------------------------------------------------------------

TapRef SimDesktop::tapCreate(TapLocation, TapPlacement, TapOptions, uint64_t eventsOfInterest,
                             TapCallback callback, void* userInfo) {
  std::lock_guard lock(mu);
  // Without trust or without a callback, creation fails with 0. Otherwise the single tap slot is
  // replaced, and 1 is the only handle. The tap runs only after a source is made from it and added
  // to the main loop, in that order.
  if (!trusted || !callback) return 0;
  tap = Tap{callback, userInfo, eventsOfInterest};
  return 1;
}

RunLoopSourceRef SimDesktop::machPortCreateRunLoopSource(TapRef t) {
  std::lock_guard lock(mu);
  if (!tap || t != 1) return 0;
  tap->sourceMade = true;
  return 1;
}

void SimDesktop::runLoopAddSourceToMainCommonModes(RunLoopSourceRef source) {
  std::lock_guard lock(mu);
  // Adding a source before it is made, or adding some other source, leaves the tap off the loop.
  if (tap && source == 1 && tap->sourceMade) tap->onMainLoop = true;
}

// The handles are plain numbers, so there is nothing to free.
void SimDesktop::release(RunLoopSourceRef) {}

void SimDesktop::tapEnable(TapRef t, bool enable) {
  std::lock_guard lock(mu);
  if (tap && t == 1) tap->enabled = enable;
}

// Always succeeds. Flags and characters keep Event's defaults for the caller to fill in.
std::optional<Event> SimDesktop::createKeyboardEvent(uint16_t keyCode, bool keyDown) {
  Event e;
  e.type = keyDown ? keys::keyDown : keys::keyUp;
  e.keyCode = keyCode;
  e.keyDown = keyDown;
  return e;
}

// Recorded as a ThroughProxy step. The event then reaches the front field at once, on the caller's
// thread.
void SimDesktop::tapPostEvent(TapProxy, const Event& event) {
  {
    std::lock_guard lock(mu);
    keep(steps_, Step{Step::ThroughProxy, event});
  }
  // Past the tap: straight on to the application.
  toField(event);
}

// Recorded as an AtHID step, then queued instead of delivered at once. A tap callback that posts
// from inside deliver is therefore not re-entered; the copy in the task is delivered when the
// queue is next drained.
void SimDesktop::postEvent(TapLocation, const Event& event) {
  {
    std::lock_guard lock(mu);
    keep(steps_, Step{Step::AtHID, event});
  }
  // From the hardware level every tap sees it again, in order.
  dispatchAsyncMain([this, event] { deliver(event); });
}

// Null when the current layout has no Source, or its Source has no table.
const LayoutTable* SimDesktop::currentTable() {
  InputSourceRef source = copyCurrentKeyboardLayoutInputSource();
  return source ? static_cast<const Source&>(*source).table : nullptr;
}

// Returns the shared Source, so every call for one layout gives the same object.
InputSourceRef SimDesktop::copyCurrentKeyboardLayoutInputSource() {
  std::lock_guard lock(mu);
  auto it = sources.find(layout_);
  if (it == sources.end()) return nullptr;
  return it->second;
}

bool SimDesktop::inputSourcesEqual(const InputSource& a, const InputSource& b) {
  // Compares addresses. This tells layouts apart because the constructor makes exactly one Source
  // for each.
  return &a == &b;
}

const KeyLayoutData* SimDesktop::unicodeKeyLayoutData(const InputSource& source) {
  auto* s = dynamic_cast<const Source*>(&source);
  // A source without a table reports no key-layout data.
  if (!s || !s->table) return nullptr;
  return s;
}

uint32_t SimDesktop::keyboardType() {
  return 40;  // ANSI
}

KeyTranslation SimDesktop::keyTranslate(const KeyLayoutData& layout, uint16_t keyCode,
                                        uint16_t keyAction, uint32_t modifierKeyState, uint32_t,
                                        uint32_t, uint32_t& deadKeyState, size_t maxLength) {
  // Fails with -50 for data that is not a Source with a table, and when the characters would
  // exceed maxLength. Dead keys are not modelled, so deadKeyState is reset to 0. A key-up yields
  // no characters with status 0, and the keyboard type and the two unnamed arguments are ignored.
  auto* s = dynamic_cast<const Source*>(&layout);
  if (!s || !s->table) return {-50, {}};
  deadKeyState = 0;
  if (keyAction != kUCKeyActionDown) return {0, {}};
  std::u16string out = translate(*s->table, keyCode, modifierKeyState);
  if (out.size() > maxLength) return {-50, {}};
  return {0, out};
}

std::optional<RunningApp> SimDesktop::frontmostApplication() {
  std::lock_guard lock(mu);
  if (!front_) return std::nullopt;
  return RunningApp{front_->name, front_->bundleId};
}

bool SimDesktop::isSecureEventInputEnabled() {
  return locked(secure);
}

std::optional<std::u16string> SimDesktop::pasteboardString() {
  return locked(pasteboard);
}

std::optional<DefaultsValue> SimDesktop::globalDomainValue(std::string_view key) {
  std::lock_guard lock(mu);
  auto it = globalDefaults.find(key);
  if (it == globalDefaults.end()) return std::nullopt;
  return it->second;
}

std::optional<std::vector<DefaultsValue>> SimDesktop::standardDefaultsArray(std::string_view key) {
  std::lock_guard lock(mu);
  auto it = standardArrays.find(key);
  if (it == standardArrays.end()) return std::nullopt;
  return it->second;
}

bool SimDesktop::isProcessTrustedWithOptions(bool prompt) {
  // Each prompting call is counted, whether or not the process is trusted, so tests can see how
  // often the prompt would appear.
  std::lock_guard lock(mu);
  if (prompt) ++prompts;
  return trusted;
}

bool SimDesktop::playSystemSound(std::string_view name) {
  static constexpr std::string_view kSounds[] = {"Basso", "Blow",   "Bottle",    "Frog", "Funk",
                                                 "Glass", "Hero",   "Morse",     "Ping", "Pop",
                                                 "Purr",  "Sosumi", "Submarine", "Tink"};
  // Only names in kSounds are recorded and return true; any other name returns false.
  if (std::find(std::begin(kSounds), std::end(kSounds), name) == std::end(kSounds)) return false;
  std::lock_guard lock(mu);
  keep(sounds, std::string(name));
  return true;
}

void SimDesktop::activateIgnoringOtherApps() {
  std::lock_guard lock(mu);
  ++activations_;
  // Brings this program's own app, the second in apps, to the front and counts the activation.
  front_ = &*std::next(apps.begin());
}

void SimDesktop::setActivationPolicy(ActivationPolicy policy) {
  std::lock_guard lock(mu);
  keep(policies_, policy);
}

// Records the alert, then answers from the queue first, else from onAlert called without the lock,
// else with 0.
int SimDesktop::runAlert(const AlertOptions& alert) {
  std::function<int(const AlertOptions&)> ask;
  {
    std::lock_guard lock(mu);
    keep(alerts_, alert);
    if (auto b = takeFirst(alertAnswers)) return *b;
    ask = onAlert;
  }
  return ask ? ask(alert) : 0;
}

// Records the panel, then answers from the queue, where a queued nullopt means Cancel, else from
// onOpenPanel, else with nullopt.
std::optional<std::string> SimDesktop::runOpenPanel(const OpenPanelOptions& panel) {
  std::function<std::optional<std::string>(const OpenPanelOptions&)> ask;
  {
    std::lock_guard lock(mu);
    keep(openPanels_, panel);
    if (auto a = takeFirst(openAnswers)) return *a;
    ask = onOpenPanel;
  }
  return ask ? ask(panel) : std::nullopt;
}

std::optional<std::string> SimDesktop::runSavePanel(const SavePanelOptions& panel) {
  {
    std::lock_guard lock(mu);
    keep(savePanels_, panel);
  }
  // The panel stays open until the user picks a name it may use, or cancels.
  for (;;) {
    std::optional<std::string> answer;
    std::function<std::optional<std::string>(const SavePanelOptions&)> ask;
    {
      std::lock_guard lock(mu);
      if (auto a = takeFirst(saveAnswers)) {
        answer = *a;
      } else {
        ask = onSavePanel;
      }
    }
    // The handler is asked again each round, so after a refused replacement it can supply a new
    // name.
    if (ask) answer = ask(panel);
    if (!answer) return std::nullopt;
    std::string path = *answer;
    if (!panel.extension.empty()) {
      // Only a name with no dot at all gets the extension; "notes.csv" stays.
      size_t slash = path.rfind('/');
      std::string_view name =
          std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
      // Only the part after the last slash is checked. With extension "txt", "/tmp/x.d/a" becomes
      // "/tmp/x.d/a.txt", while "/tmp/a.b" stays as it is.
      if (name.find('.') == std::string_view::npos) path += "." + panel.extension;
    }
    std::error_code ec;
    // A path that does not exist, or whose existence cannot be checked, is returned at once
    // without asking about replacing.
    if (!std::filesystem::exists(path, ec)) return path;
    bool replace = false;
    std::function<bool(const std::string&)> confirm;
    {
      std::lock_guard lock(mu);
      keep(replaceQuestions_, path);
      if (auto r = takeFirst(replaceAnswers)) {
        replace = *r;
      } else {
        confirm = onReplace;
      }
    }
    if (confirm) replace = confirm(path);
    if (replace) return path;
    // With scripted answers, a refused replacement moves on to the next queued name, and when none
    // is left the panel counts as cancelled. With a handler, the loop asks it again.
    if (!ask) {
      std::lock_guard lock(mu);
      if (saveAnswers.empty()) return std::nullopt;  // nothing more scripted: Cancel
    }
  }
}

void SimDesktop::openExternally(std::string_view addr) {
  // Only a running program opens anything. onOpen, when set, replaces the opener; otherwise
  // runOpener gets the verdict time and a callback that prints the address to stderr.
  if (!options.program) return;
  if (onOpen) {
    onOpen(addr);
    return;
  }
  runOpener(addr, openerVerdict,
            [a = std::string(addr)] { std::fprintf(stderr, "Open: %s\n", a.c_str()); });
}

bool SimDesktop::workspaceOpenURL(std::string_view url) {
  // Malformed addresses are refused and not recorded. Accepted ones are recorded before opening,
  // whether or not a program is running.
  if (!parsesAsURL(url)) return false;
  {
    std::lock_guard lock(mu);
    keep(urls, std::string(url));
  }
  openExternally(url);
  return true;
}

bool SimDesktop::workspaceOpenFile(std::string_view path) {
  {
    std::lock_guard lock(mu);
    // Every path is recorded and accepted. No check is made that it exists.
    keep(files, std::string(path));
  }
  openExternally(path);
  return true;
}

void SimDesktop::createWindow(const WindowOptions& o, std::function<void()> close) {
  // Counts each call, but keeps only the latest options and close handler.
  std::lock_guard lock(mu);
  ++windows;
  windowOptions_ = o;
  willClose = std::move(close);
}

void SimDesktop::windowCenter() {
  std::lock_guard lock(mu);
  centred = true;
}

void SimDesktop::windowSetFrameAutosaveName(std::string_view name) {
  std::lock_guard lock(mu);
  autosaveName = name;
}

void SimDesktop::webViewLoadURL(std::string_view url) {
  std::lock_guard lock(mu);
  loads.emplace_back(url);
}

// Makes the window visible. In a running program it also opens the most recently loaded URL, if
// there is one.
void SimDesktop::windowMakeKeyAndOrderFront() {
  std::string page;
  {
    std::lock_guard lock(mu);
    visible = true;
    if (!loads.empty()) page = loads.back();
  }
  // The program's window is the page in the system's browser.
  if (options.program && !page.empty()) {
    std::fprintf(stderr, "Settings window: %s\n", page.c_str());
    auto cannotOpen = [](const std::string& why) {
      std::string line = "Could not open the settings window";
      if (!why.empty()) line += " (" + why + ")";
      line += ": open the address above in a browser.\n";
      std::fputs(line.c_str(), stderr);
    };
    // The address carries the key, and every user can read every process's
    // command line: the opener is given a page of this user's alone that
    // leads there.
    ForwardingPage* forward;
    {
      std::lock_guard lock(mu);
      // One ForwardingPage is created when first needed and reused, so later shows write to the
      // same page. The file is written outside mu.
      if (!page_) page_ = std::make_unique<ForwardingPage>();
      forward = page_.get();
    }
    auto file = forward->write(page);
    // If the page cannot be written, the error's message is printed and nothing is opened.
    if (!file) {
      cannotOpen(file.error().message);
      return;
    }
    // The opener receives the page's file, not the address itself.
    runOpener(*file, openerVerdict, [cannotOpen] { cannotOpen(""); });
  }
}

void SimDesktop::removePage() {
  ForwardingPage* forward;
  {
    std::lock_guard lock(mu);
    forward = page_.get();
  }
  // Does nothing when no page was ever made. The pointer is read under mu, and the file is removed
  // outside it.
  if (forward) forward->remove();
}

int SimDesktop::mainMenuItemCount() {
  std::lock_guard lock(mu);
  return static_cast<int>(menu.size());
}

void SimDesktop::setMainMenu(const std::vector<MenuItem>& m) {
  std::lock_guard lock(mu);
  menu = m;
  ++menuInstalls_;
}

void SimDesktop::setAppleEventHandler(std::string_view eventClass, std::string_view eventID,
                                      std::function<void()> handler) {
  std::lock_guard lock(mu);
  // The key is "class/id", the form reopen looks up. Registering the same pair again replaces the
  // earlier handler.
  appleEvents[std::string(eventClass) + "/" + std::string(eventID)] = std::move(handler);
}

std::optional<std::string> SimDesktop::homeFolder() {
  return locked(home);
}

base::Result<std::string> SimDesktop::executablePath() {
  std::error_code ec;
  // Resolves the /proc/self/exe link, which Linux provides. Any failure becomes a base::Error
  // carrying the error code's value.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::Error{"the program's own path cannot be found", ec.value()};
  return p.string();
}

}  // namespace desktop::sim
