/*
 * Holds the one shell that joins the settings store, the correction engine, the key watcher and
 * the user interface. Start-up runs loadWordLists, then configureEngine, which makes appEngine,
 * then makeWatcher, whose callbacks call back into this object. runJob and makeWatcher both
 * dereference appEngine, so configureEngine must have run before either. Settings, recent fixes
 * and word lists are read and changed under store.stateMu, configMu keeps engine reconfigurations
 * in order, and pendingMu counts the background saves of taught words that flush waits for.
 */
#include "app/app.h"

#include <mutex>
#include <thread>

#include "app/login_item.h"
#include "base/unicode.h"
#include "expand/expand.h"

namespace app {

#ifndef QMD_SUPPORT_ADDRESS
// Used when the build gives no address of its own.
#define QMD_SUPPORT_ADDRESS "support@example.com"
#endif
const std::string_view supportAddress = QMD_SUPPORT_ADDRESS;

namespace {

// How many recent fixes OnFix keeps; the oldest are dropped first.
constexpr size_t kRecentFixes = 12;
// A limit in characters as base::DecodeAt steps through them, not in bytes.
constexpr size_t kShownChars = 60;

// The corrected text as the menu and the settings window show it: cut to 60
// characters first, so a line feed counts as one, then line feeds marked.
std::string shownText(std::string_view text) {
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < text.size();) {
    auto [c, len] = base::DecodeAt(text, i);
    // The check comes before the copy, so the ellipsis appears only when a 61st character exists:
    // a text of exactly 60 characters is shown whole, one of 61 shows its first 60 and "…".
    if (chars == kShownChars) {
      out += "…";
      break;
    }
    // Copies all len bytes of the character, so a multi-byte character is never split.
    out.append(text.substr(i, len));
    i += len;
    ++chars;
  }
  // Marked after the cut, so the characters of each mark do not count toward the 60.
  return base::ReplaceAll(out, "\n", " ⏎ ");
}

// Percent encoding for the mail link: unreserved bytes stay, everything
// else, the space too, becomes "%XX".
std::string urlEscape(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half of the byte, then the low half: a space becomes "%20", a line feed "%0A", and
      // each byte of a multi-byte character gets its own "%XX".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string clockTime(WallClock::time_point t) {
  return expand::Format({std::chrono::time_point_cast<std::chrono::milliseconds>(t), ""}, "h:mm A");
}

// Keeps references only, so the store and the ui must outlive the shell.
Shell::Shell(storage::Store& store, Ui& ui) : store(store), ui(ui) {}

Shell::~Shell() = default;

// --- Start-up -------------------------------------------------------------------

base::Status Shell::loadWordLists() {
  // No other task runs yet, so the settings are read without the lock.
  for (const auto& code : store.settings.Languages) {
    // The first language without a list stops the loop; lists loaded before it stay in wordLists.
    auto dict = loadDict(code);
    if (!dict.ok()) {
      return base::Error{"A word list is missing from this copy (" + code +
                         "). Please download the app again."};
    }
    wordLists[code] = *dict;
  }
  return std::nullopt;
}

void Shell::configureEngine() {
  // Held from the copy through applying it, so that a call which copied
  // older settings cannot apply them after a newer call has applied its own.
  std::lock_guard config(configMu);
  engine::Settings set;
  std::vector<engine::DictRef> dicts;
  bool shiftReturn;
  {
    std::lock_guard lock(store.stateMu);
    // Settings and languages are copied under stateMu, so the engine is configured from one
    // consistent snapshot without holding that lock.
    set = engineSettings();
    for (const auto& code : store.settings.Languages) {
      auto it = wordLists.find(code);
      if (it != wordLists.end()) dicts.push_back(it->second);
    }
    // Any key setting other than "return" makes shift-return the line break.
    shiftReturn = store.settings.LineBreakKey != "return";
  }
  ui.setShiftReturn(shiftReturn);
  // Only the first call makes the engine; later calls reconfigure that same object rather than
  // replacing it.
  if (!appEngine) {
    appEngine = engine::New(set, dicts);
  } else {
    appEngine->Configure(set, dicts);
  }
}

void Shell::makeWatcher() {
  // Dereferences appEngine, so configureEngine must have run; the lambdas capture this, which the
  // shell's process-long life keeps valid.
  auto w = watcher::New(
      *appEngine, ui.platform(), [this] { return enabled(); },
      [this](std::string_view front) { return store.isExcluded(front); },
      [this] { return english(); });
  w->OnFix = [this](const watcher::Fix& f) { OnFix(f); };
  w->OnTaught = [this](std::string_view word) { OnTaught(word); };
  w->UndoMod = [this] { return undoMod(); };
  w->Expand = [this](std::string_view text) { return expandNow(text); };
  appWatcher = std::move(w);
  ui.setWatcher(appWatcher.get());
}

bool Shell::isJob(const std::vector<std::string>& args) {
  return args.size() == 2 && (args[0] == "--import-whitelist" || args[0] == "--export-whitelist" ||
                              args[0] == "--import-replacements");
}

std::optional<int> Shell::runJob(const std::vector<std::string>& args, std::ostream& out) {
  if (!isJob(args)) return std::nullopt;
  const std::string& path = args[1];
  if (args[0] == "--import-whitelist") {
    base::Status saveErr;
    auto counts = store.importWhitelist(*appEngine, path, saveErr);
    // A read failure and a save failure both end with status 1; when both exist, the save error's
    // message is shown.
    if (!counts.ok() || saveErr) {
      out << "import failed: " << (saveErr ? *saveErr : counts.error()).message << "\n";
      return 1;
    }
    out << "added " << counts->added << ", already there " << counts->present << ", skipped "
        << counts->skipped << "\n";
    return 0;
  }
  if (args[0] == "--import-replacements") {
    // A failed import ends with status 1, so scripts can tell.
    Outcome o = importFile(path);
    out << o.message << "\n";
    return o.ok ? 0 : 1;
  }
  if (args[0] == "--export-whitelist") {
    auto n = appEngine->ExportWhitelist(path);
    if (!n.ok()) {
      out << "export failed: " << n.error().message << "\n";
      return 1;
    }
    out << "exported " << *n << " words\n";
    return 0;
  }
  return std::nullopt;
}

// --- Run time ------------------------------------------------------------------------

engine::Settings Shell::engineSettings() const {
  engine::Settings set;
  set.MinLength = static_cast<int>(store.settings.MinLength);
  set.AcronymGuard = 4;
  set.EnglishVariant = store.settings.EnglishVariant;
  set.ConvertSpelling = store.settings.ConvertSpelling;
  set.ProtectNames = true;
  return set;
}

bool Shell::hasLanguage(std::string_view code) const {
  for (const auto& l : store.settings.Languages)
    if (l == code) return true;
  return false;
}

base::Status Shell::setLanguage(std::string_view code, bool on) {
  if (!storage::knownLanguage(code)) return base::Error{"unknown language"};

  bool ticked;
  size_t count;
  {
    std::lock_guard lock(store.stateMu);
    ticked = hasLanguage(code);
    count = store.settings.Languages.size();
  }
  if (ticked == on) return std::nullopt;
  if (!on && count == 1) {
    return base::Error{
        "At least one language has to stay ticked. To stop fixing, switch off \"Fix my typing\"."};
  }
  // A change the settings file did not take is not made: after a restart
  // the program would not have it.
  if (on) {
    // The list is loaded before stateMu is taken, so reading it does not hold up the watcher's
    // callbacks, which take that lock.
    auto dict = loadDict(code);
    if (!dict.ok()) return base::Error{"That word list could not be opened."};
    std::lock_guard lock(store.stateMu);
    const storage::Settings was = store.settings;
    store.settings.Languages.emplace_back(code);
    if (auto err = store.saveSettingsOrUndo(was)) return err;
    wordLists[std::string(code)] = *dict;
  } else {
    std::lock_guard lock(store.stateMu);
    const storage::Settings was = store.settings;
    std::erase(store.settings.Languages, code);
    if (auto err = store.saveSettingsOrUndo(was)) return err;
    if (auto it = wordLists.find(code); it != wordLists.end()) wordLists.erase(it);
  }
  // Called after the guard above has gone out of scope: configureEngine takes stateMu itself, and
  // one thread cannot lock a std::mutex twice.
  configureEngine();
  return std::nullopt;
}

std::string Shell::expandNow(std::string_view text) {
  if (!expand::HasTokens(text)) return std::string(text);
  expand::ExpandContext ctx;
  {
    std::lock_guard lock(store.stateMu);
    ctx.Now.Instant = std::chrono::time_point_cast<std::chrono::milliseconds>(now());
    ctx.DateFormat = store.settings.DateFormat;
    ctx.TimeFormat = store.settings.TimeFormat;
  }
  // A callback, so the clipboard is read only when expansion asks for it.
  ctx.Clipboard = [this] { return ui.clipboardText(); };
  return expand::Expand(text, ctx);
}

bool Shell::enabled() {
  std::lock_guard lock(store.stateMu);
  return store.settings.Enabled;
}

bool Shell::english() {
  std::lock_guard lock(store.stateMu);
  return hasLanguage("en");
}

int Shell::undoMod() {
  std::lock_guard lock(store.stateMu);
  int i = storage::undoKeyIndex(store.settings.UndoKey);
  // The settings never hold another code; shift is their default.
  return i < 0 ? storage::undoKeys[0].mod : storage::undoKeys[i].mod;
}

void Shell::OnFix(const watcher::Fix& fix) {
  fixCount.fetch_add(1);
  std::string to = shownText(fix.Corrected);
  bool sound;
  {
    std::lock_guard lock(store.stateMu);
    recentFixes.push_back({fix.Original, std::move(to), clockTime(now())});
    // With 13 entries, the first is erased and the newest 12 stay.
    if (recentFixes.size() > kRecentFixes) {
      recentFixes.erase(recentFixes.begin(), recentFixes.end() - kRecentFixes);
    }
    sound = store.settings.Sound;
  }
  if (sound) ui.playFixSound();
}

void Shell::OnTaught(std::string_view word) {
  // The engine holds the word already; the save must not keep the key path
  // waiting on the disk.
  {
    std::lock_guard lock(pendingMu);
    // Counted before the thread starts, so a flush that begins at once still waits for this save.
    ++pending;
  }
  // The word is copied into the thread, since the view may not outlive this call; the save's
  // result is dropped.
  std::thread([this, w = std::string(word)] {
    (void)store.saveTaughtWord(*appEngine, w);
    std::lock_guard lock(pendingMu);
    --pending;
    pendingDone.notify_all();
  }).detach();
}

void Shell::flush() {
  std::unique_lock lock(pendingMu);
  // The predicate guards against spurious wake-ups and returns at once when no save is running.
  pendingDone.wait(lock, [this] { return pending == 0; });
}

void Shell::permissionHelp() {
  ui.openPermissionSettings();
  ui.showMessage(
      "Quillmend needs your permission to see finished words and retype the fix.\n\n"
      "In System Settings, under Privacy & Security, open Accessibility and switch on "
      "Quillmend.\n\n"
      "It never looks at password fields, and nothing you type is stored or sent anywhere.");
}

// Each text is percent-encoded by urlEscape, so its spaces and line feeds become %20 and %0A and
// cannot break the link.
std::string Shell::featureRequestURL() {
  // Parameters sorted by name: body before subject.
  return "mailto:" + std::string(supportAddress) +
         "?body=" + urlEscape("What I would like Quillmend to do:\n\n\n\n(Quillmend 0.8.8, Mac)") +
         "&subject=" + urlEscape("Quillmend feature request");
}

void Shell::featureRequest() {
  ui.openURL(featureRequestURL());
}

// --- Login item ---------------------------------------------------------------------

std::string Shell::home() {
  return ui.homeFolder().value_or("");
}

std::string Shell::agentPath() {
  return app::agentPath(home());
}

bool Shell::loginItemEnabled() {
  return app::loginItemEnabled(home());
}

base::Status Shell::setLoginItem(bool on) {
  // Switching off asks the ui for no executable path; switching on passes it through.
  if (!on) return app::setLoginItem(home(), false, base::Error{"unused"});
  return app::setLoginItem(home(), true, ui.executablePath());
}

}  // namespace app
