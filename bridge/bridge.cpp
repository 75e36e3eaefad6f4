#include "bridge/bridge.h"

#include <algorithm>
#include <cstring>

#include "base/unicode.h"
#include "jsonfile/json.h"

namespace bridge {

using namespace quartz;
using desktop::Event;

namespace {

// A modifier key: the watcher's code, the flag it sets, and the device bits
// of the key itself and of its pair.
struct ModifierKey {
  uint16_t code;
  int mod;
  uint64_t flag;
  uint64_t own;
  uint64_t pair;
};

constexpr ModifierKey kModifierKeys[] = {
    {keyLeftShift, watcher::ModShift, flagShift, deviceLeftShift, deviceRightShift},
    {keyRightShift, watcher::ModShift, flagShift, deviceRightShift, deviceLeftShift},
    {keyLeftOption, watcher::ModOption, flagOption, deviceLeftOption, deviceRightOption},
    {keyRightOption, watcher::ModOption, flagOption, deviceRightOption, deviceLeftOption},
    {keyLeftControl, watcher::ModControl, flagControl, deviceLeftControl, deviceRightControl},
    {keyRightControl, watcher::ModControl, flagControl, deviceRightControl, deviceLeftControl},
    {keyRightCommand, watcher::ModCommand, flagCommand, deviceRightCommand, deviceLeftCommand},
    {keyLeftCommand, watcher::ModCommand, flagCommand, deviceLeftCommand, deviceRightCommand},
};

// The boolean meaning of a defaults value, as NSNumber and NSString give it;
// nothing for values that have none.
std::optional<bool> boolMeaning(const desktop::DefaultsValue& v) {
  using K = desktop::DefaultsValue::Kind;
  switch (v.kind) {
    case K::Boolean:
      return v.boolean;
    case K::Number:
      return v.number != 0;
    case K::String: {
      // Leading white space, an optional sign and zeros are skipped; Y, y, T,
      // t or a digit 1 to 9 then mean true.
      size_t i = 0;
      const std::string& s = v.string;
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      while (i < s.size() && s[i] == '0') ++i;
      if (i == s.size()) return false;
      char c = s[i];
      return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

// --- Platform object ---------------------------------------------------------------

std::string macOS::FrontApp() {
  std::lock_guard lock(mu);
  auto t = now();
  if (!appAt || t - *appAt > std::chrono::milliseconds(400)) {
    app = b.qmdFrontApp();
    appAt = t;
  }
  return app;
}

bool macOS::SecureInput() {
  return b.qmdSecure() == 1;
}

void macOS::Replace(int count, std::string_view text) {
  std::string typed(text);
  int32_t left = 0;
  size_t at = text.find(base::cursorMarkUtf8);
  if (at != std::string_view::npos) {
    std::string tail =
        base::ReplaceAll(text.substr(at + base::cursorMarkUtf8.size()), base::cursorMarkUtf8, "");
    // Left Arrow steps over a whole user-perceived character, so count those.
    left = static_cast<int32_t>(base::CountGraphemes(tail));
    typed = std::string(text.substr(0, at)) + tail;
  }
  std::u16string units = base::ToUtf16(typed);
  b.qmdReplace(count, units.empty() ? nullptr : units.data(), static_cast<int32_t>(units.size()),
               left);
}

// --- Event tap -----------------------------------------------------------------------

Bridge::Bridge(desktop::Desktop& d) : d(d) {}

int32_t Bridge::qmdStartTap() {
  std::lock_guard lock(tapMu);
  if (eventTap.load() != 0) return 0;
  desktop::TapRef tap =
      d.tapCreate(desktop::TapLocation::SessionEventTap, desktop::TapPlacement::HeadInsert,
                  desktop::TapOptions::Default, tapEventMask, &Bridge::tapCallback, this);
  if (tap == 0) return 1;
  eventTap.store(tap);
  desktop::RunLoopSourceRef src = d.machPortCreateRunLoopSource(tap);
  d.runLoopAddSourceToMainCommonModes(src);
  d.release(src);
  d.tapEnable(tap, true);
  return 0;
}

Event* Bridge::tapCallback(desktop::TapProxy proxy, uint32_t type, Event* event, void* userInfo) {
  auto* self = static_cast<Bridge*>(userInfo);
  self->tapProxy = proxy;
  Event* out = self->tapEvent(proxy, type, event);
  self->tapProxy = nullptr;
  return out;
}

Event* Bridge::tapEvent(desktop::TapProxy, uint32_t type, Event* event) {
  if (type == eventTapDisabledByTimeout || type == eventTapDisabledByUserInput) {
    if (auto tap = eventTap.load()) d.tapEnable(tap, true);
    return event;
  }
  if (event->integerValueField(Event::fieldSourceUserData) == ownEventMarker) return event;
  if (type == eventLeftMouseDown || type == eventRightMouseDown || type == eventOtherMouseDown) {
    goKey(watcher::KindClick, 0);
    return event;
  }
  uint64_t flags = event->flags;
  int64_t code = event->integerValueField(Event::fieldKeycode);

  if (type == eventFlagsChanged) {
    uint64_t m = flags & (flagShift | flagControl | flagOption | flagCommand);
    for (const ModifierKey& k : kModifierKeys) {
      if (k.code != code) continue;
      if (m != k.flag) break;
      // With the device bits present, only this key going down counts: the
      // release of one key of a pair while the other is held is no press.
      uint64_t device = flags & (k.own | k.pair);
      if (device != 0 && !(device & k.own)) break;
      goKey(watcher::KindModifier, k.mod);
      break;
    }
    return event;
  }

  if (type != eventKeyDown) return event;

  if ((flags & (flagControl | flagOption | flagCommand)) == (flagControl | flagOption)) {
    int32_t kind = code == keyZ ? watcher::KindUndo : code == keyW ? watcher::KindUndoAndTeach : -1;
    if (kind >= 0) return goKey(kind, 0) == 1 ? nullptr : event;
  }
  if (flags & (flagControl | flagCommand)) {
    goKey(watcher::KindOther, 0);
    return event;
  }
  switch (code) {
    case keyReturn:
    case keyKeypadEnter:
      goKey(watcher::KindReturn, 0);
      return event;
    case keyTab:
      goKey(watcher::KindTab, 0);
      return event;
    case keyDelete:
      goKey(watcher::KindBackspace, 0);
      return event;
    case keySpace:
      return goKey(watcher::KindSpace, 0) == 1 ? nullptr : event;
    default:
      break;
  }

  // At most 8 units: one more is read so that the cut can tell a pair it
  // would split (left out whole) from a lone surrogate.
  constexpr size_t kKeyUnits = 8;
  std::u16string s = event->unicodeString(kKeyUnits + 1);
  s.resize(base::Utf16Cut(s, kKeyUnits));
  if (s.empty()) return event;
  bool swallow = false;
  for (size_t i = 0; i < s.size();) {
    auto [c, len] = base::DecodeUtf16At(s, i);
    i += len;
    if (s.size() == 1 && c == s[0] && (flags & (flagShift | flagCapsLock)) &&
        !(flags & flagOption)) {
      // The event may carry the unshifted letter under Caps Lock: ask the layout.
      refreshLayoutTable();
      uint16_t k = static_cast<uint16_t>(code);
      char16_t o = translateKey(k, 0);
      char16_t t = translateKey(
          k, ((flags & flagShift) ? stateShift : 0) | ((flags & flagCapsLock) ? stateCapsLock : 0));
      if (t != o && o != 0 && t != 0 && s[0] == o) c = t;
    }
    if (c < 0x20 || c == 0x7F || (c >= 0xF700 && c <= 0xF8FF)) {
      goKey(watcher::KindOther, 0);
    } else if (goKey(watcher::KindChar, static_cast<int32_t>(c)) == 1) {
      swallow = true;
    }
  }
  return swallow ? nullptr : event;
}

int32_t Bridge::goKey(int32_t kind, int32_t c) {
  watcher::Watcher* w = appWatcher.load();
  if (!w) return 0;
  try {
    return w->Handle(static_cast<watcher::EventKind>(kind), static_cast<char32_t>(c)) ? 1 : 0;
  } catch (...) {
    return 0;  // a fault in the watcher lets the key pass
  }
}

// --- Typist ----------------------------------------------------------------------------

void Bridge::qmdReplace(int32_t bs, const char16_t* units, int32_t n, int32_t left) {
  if (d.isMainThread()) {
    replaceNow(bs, units, n, left);
    return;
  }
  std::u16string copy;
  if (units && n > 0) copy.assign(units, static_cast<size_t>(n));
  d.dispatchAsyncMain([this, bs, copy = std::move(copy), n, left] {
    replaceNow(bs, copy.empty() ? nullptr : copy.data(), n, left);
  });
}

void Bridge::replaceNow(int32_t bs, const char16_t* units, int32_t n, int32_t left) {
  refreshLayoutTable();
  int64_t total = int64_t(std::max(bs, 0)) + std::max(n, 0) + std::max(left, 0);
  uint32_t step = total >= 1 ? static_cast<uint32_t>(250000 / (2 * total + 2)) : 0;
  typingStep = std::clamp<uint32_t>(step, 300, 2500);

  for (int32_t i = 0; i < bs; ++i) {
    postKeyPair(keyDelete);
    pause();
  }
  if (bs >= 1) d.sleepMicroseconds(3 * typingStep);

  if (units && n > 0) typeUnits(units, n);

  for (int32_t i = 0; i < left; ++i) {
    postKeyPair(keyLeftArrow);
    pause();
  }
}

void Bridge::typeUnits(const char16_t* units, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    char16_t u = units[i];
    if (u == u'\t') {
      typeKey(keyTab, false, false);
      continue;
    }
    if (u == u'\n') {
      typeKey(keyReturn, shiftReturn.load() != 0, false);
      continue;
    }
    uint16_t e = charKeyTable[u];
    if (e == 0) {
      size_t count = 1;
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) count = 2;
      typeKey(0, false, false, units + i, count);
      i += static_cast<int32_t>(count) - 1;
      continue;
    }
    typeKey(e & 0xFF, e & 0x200, e & 0x800, &units[i], 1);
  }
}

void Bridge::typeKey(uint16_t k, bool shift, bool option, const char16_t* units, size_t count) {
  uint64_t f = (shift ? flagShift : 0) | (option ? flagOption : 0);
  if (shift) {
    postModifier(keyLeftShift, true, flagShift);
    pause();
  }
  if (option) {
    postModifier(keyLeftOption, true, f);
    pause();
  }
  postKeyPair(k, f, units, count);
  if (option) {
    pause();
    postModifier(keyLeftOption, false, 0);
  }
  if (shift) {
    pause();
    postModifier(keyLeftShift, false, 0);
  }
  pause();
}

void Bridge::postEvent(Event& e) {
  e.setIntegerValueField(Event::fieldSourceUserData, ownEventMarker);
  if (tapProxy) {
    d.tapPostEvent(tapProxy, e);
  } else {
    d.postEvent(desktop::TapLocation::HIDEventTap, e);
  }
}

void Bridge::postKey(uint16_t k, bool down, uint64_t flags, const char16_t* units, size_t count) {
  std::optional<Event> e = d.createKeyboardEvent(k, down);
  if (!e) return;
  if (units) e->unicode.assign(units, count);
  e->flags = flags;
  postEvent(*e);
}

void Bridge::postKeyPair(uint16_t k, uint64_t flags, const char16_t* units, size_t count) {
  postKey(k, true, flags, units, count);
  postKey(k, false, flags, units, count);
}

void Bridge::postModifier(uint16_t k, bool down, uint64_t flags) {
  std::optional<Event> e = d.createKeyboardEvent(k, down);
  if (!e) return;
  e->type = eventFlagsChanged;
  e->flags = down ? flags : 0;
  postEvent(*e);
}

void Bridge::refreshLayoutTable() {
  desktop::InputSourceRef current = d.copyCurrentKeyboardLayoutInputSource();
  if (!current) return;
  if (keptLayout && d.inputSourcesEqual(*keptLayout, *current)) return;
  keptLayout = std::move(current);
  layoutData = d.unicodeKeyLayoutData(*keptLayout);
  charKeyTable.fill(0);
  static constexpr uint32_t kStates[] = {0, stateShift, stateOption, stateShift | stateOption};
  for (uint32_t state : kStates) {
    for (uint16_t code = 0; code <= 50; ++code) {
      if (code == keyReturn || code == keyTab) continue;
      char16_t c = translateKey(code, state);  // 0 when no single unit comes out
      if (c >= 0x20 && c != 0x7F && charKeyTable[c] == 0) {
        charKeyTable[c] = static_cast<uint16_t>(0x8000 | (state << 8) | code);
      }
    }
  }
}

uint16_t Bridge::translateKey(uint16_t keyCode, uint32_t state) {
  if (!layoutData) return 0;
  uint32_t dead = 0;
  desktop::KeyTranslation t =
      d.keyTranslate(*layoutData, keyCode, desktop::kUCKeyActionDown, state, d.keyboardType(),
                     desktop::kUCKeyTranslateNoDeadKeysMask, dead, 4);
  if (t.status != 0 || t.units.size() != 1) return 0;
  return t.units[0];
}

// --- Small services ----------------------------------------------------------------------

const char* Bridge::qmdFrontApp() {
  std::string text;
  if (auto app = d.frontmostApplication()) {
    text = app->localizedName.value_or("") + "\n" + app->bundleIdentifier.value_or("");
  } else {
    text = "\n";
  }
  text = base::ToValidUtf8(text);
  size_t n = std::min<size_t>(text.size(), sizeof frontAppBuffer - 1);
  // Never end inside a character: step back over continuation bytes.
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(frontAppBuffer, text.data(), n);
  frontAppBuffer[n] = '\0';
  return frontAppBuffer;
}

int32_t Bridge::qmdSecure() {
  return d.isSecureEventInputEnabled() ? 1 : 0;
}

std::string Bridge::frontAppName() {
  std::string text = os.FrontApp();
  if (base::ToLower(text).ends_with("\n" + std::string(ownBundleId))) return "";
  return std::string(base::TrimSpace(std::string_view(text).substr(0, text.find('\n'))));
}

std::string Bridge::clipboardText() {
  std::optional<std::u16string> s = d.pasteboardString();
  if (!s) return "";
  s->resize(base::Utf16Cut(*s, 5000));
  return base::FromUtf16(*s);
}

bool Bridge::hasPermission(bool prompt) {
  return d.isProcessTrustedWithOptions(prompt);
}

bool Bridge::systemSpellfixOn() {
  auto v = d.globalDomainValue("NSAutomaticSpellingCorrectionEnabled");
  if (!v) return true;
  return boolMeaning(*v).value_or(true);
}

void Bridge::playFixSound() {
  d.dispatchAsyncMain([this] { d.playSystemSound("Tink"); });
}

// --- Dialogs, window, reopen -----------------------------------------------------------------

std::optional<std::string> Bridge::qmdChoose(int32_t mode, const std::string& prompt,
                                             const std::string& name) {
  std::optional<std::string> out;
  d.dispatchSyncMain([&] {
    d.activateIgnoringOtherApps();
    if (mode == 2) {
      desktop::SavePanelOptions p;
      p.message = prompt;
      p.nameFieldStringValue = name;
      p.canCreateDirectories = true;
      // The panel adds the extension, so it is the panel that asks before
      // replacing a file of that name.
      p.extension = "txt";
      out = d.runSavePanel(p);
    } else {
      desktop::OpenPanelOptions p;
      p.message = prompt;
      p.allowsMultipleSelection = false;
      p.canChooseDirectories = mode == 0;
      p.canCreateDirectories = mode == 0;
      p.canChooseFiles = mode == 1;
      out = d.runOpenPanel(p);
    }
  });
  return out;
}

std::pair<std::string, bool> Bridge::choose(int mode, std::string_view prompt,
                                            std::string_view name) {
  auto p = qmdChoose(mode, std::string(prompt), std::string(name));
  if (!p) return {"", false};
  return {*p, true};
}

void Bridge::qmdAlert(const std::string& text, const std::string& title) {
  d.dispatchSyncMain([&] {
    d.activateIgnoringOtherApps();
    desktop::AlertOptions a;
    a.messageText = title;
    a.informativeText = text;
    a.buttons = {"OK"};
    d.runAlert(a);
  });
}

void Bridge::showMessage(std::string_view text) {
  qmdAlert(std::string(text), "Quillmend");
}

void Bridge::openURL(std::string_view addr) {
  d.dispatchAsyncMain([this, a = std::string(addr)] {
    if (!a.empty() && a[0] == '/') {
      d.workspaceOpenFile(a);
    } else {
      d.workspaceOpenURL(a);  // an address that does not parse opens nothing
    }
  });
}

void Bridge::showWindow(std::string_view addr) {
  d.dispatchAsyncMain([this, a = std::string(addr)] {
    if (!windowMade) {
      desktop::WindowOptions w;
      w.width = 1000;
      w.height = 700;
      w.titled = w.closable = w.miniaturizable = w.resizable = true;
      w.title = "Quillmend";
      w.releasedWhenClosed = false;
      w.minWidth = 820;
      w.minHeight = 560;
      d.createWindow(w, [this] { d.setActivationPolicy(desktop::ActivationPolicy::Accessory); });
      d.windowCenter();
      d.windowSetFrameAutosaveName("QMDMainWindow");
      d.webViewLoadURL(a);
      windowMade = true;
    }
    if (d.mainMenuItemCount() <= 1) {
      using desktop::MenuItem;
      auto item = [](const char* title, const char* action, const char* key) {
        MenuItem m;
        m.title = title;
        m.action = action;
        m.keyEquivalent = key;
        return m;
      };
      MenuItem separator;
      separator.separator = true;
      MenuItem appMenu, edit;
      appMenu.submenu = {item("Hide Quillmend", "hide:", "h"),
                         item("Close Window", "performClose:", "w")};
      edit.title = "Edit";
      edit.submenu = {item("Undo", "undo:", "z"),
                      item("Redo", "redo:", "Z"),
                      separator,
                      item("Cut", "cut:", "x"),
                      item("Copy", "copy:", "c"),
                      item("Paste", "paste:", "v"),
                      item("Select All", "selectAll:", "a")};
      std::vector<MenuItem> menu = {appMenu, edit};
      d.setMainMenu(menu);
    }
    d.setActivationPolicy(desktop::ActivationPolicy::Regular);
    d.windowMakeKeyAndOrderFront();
    d.activateIgnoringOtherApps();
  });
}

void Bridge::installReopen(std::string_view addr) {
  {
    std::lock_guard lock(reopenMu);
    reopenURL = addr;
  }
  d.dispatchAsyncMain([this] {
    if (reopenMade) return;
    reopenMade = true;
    d.setAppleEventHandler("aevt", "rapp", [this] { goReopen(); });
  });
}

void Bridge::goReopen() {
  std::string addr;
  {
    std::lock_guard lock(reopenMu);
    addr = reopenURL;
  }
  if (!addr.empty()) showWindow(addr);
}

std::optional<std::string> Bridge::qmdMacReplacements() {
  auto items = d.standardDefaultsArray("NSUserDictionaryReplacementItems");
  if (!items) return std::nullopt;
  using K = desktop::DefaultsValue::Kind;
  std::vector<jsonfile::Value> out;
  for (const desktop::DefaultsValue& item : *items) {
    if (item.kind != K::Dictionary) continue;
    const desktop::DefaultsValue *replace = nullptr, *with = nullptr, *on = nullptr;
    for (const auto& [k, v] : item.dictionary) {
      if (k == "replace") replace = &v;
      if (k == "with") with = &v;
      if (k == "on") on = &v;
    }
    if (!replace || !with || replace->kind != K::String || with->kind != K::String) continue;
    if (on && !boolMeaning(*on).value_or(true)) continue;
    out.push_back(jsonfile::Value::Object({{"replace", jsonfile::Value::String(replace->string)},
                                           {"with", jsonfile::Value::String(with->string)}}));
  }
  if (out.empty()) return std::nullopt;
  return jsonfile::Encode(jsonfile::Value::Array(std::move(out)), jsonfile::Style::Compact);
}

std::optional<std::vector<engine::Replacement>> Bridge::macReplacements() {
  auto text = qmdMacReplacements();
  if (!text) return std::nullopt;
  auto doc = jsonfile::Parse(*text);
  if (!doc.ok() || !doc->isArray()) return std::nullopt;
  std::vector<engine::Replacement> list;
  for (const jsonfile::Value& item : doc->items()) {
    const jsonfile::Value* r = item.find("replace");
    const jsonfile::Value* w = item.find("with");
    list.push_back({r ? r->text() : "", w ? w->text() : ""});
  }
  return list;
}

}  // namespace bridge
