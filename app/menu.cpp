/*
 * Runs the menu-bar item. build creates the menu and records each item's id in items. onReady then
 * starts three detached threads: one calls pollOnce until permission is granted and watching
 * starts, one calls refreshOnce every second, and one calls clickOnce until the event loop ends.
 * The settings, the timed pause, the recent fixes and excludeMenuApp are shared between these
 * threads under the store's stateMu. iconShown, excludeTitle and enabledShown are read and written
 * only by refreshOnce. build must run first, because every other step addresses items by the ids
 * it records.
 */
#include "app/menu.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/icons.h"
#include "base/unicode.h"

namespace app {

namespace {

constexpr auto kPollEvery = std::chrono::seconds(2);
constexpr auto kRefreshEvery = std::chrono::seconds(1);

// A sentence followed by an error's reason, which is either a sentence of
// its own or a system error's lower-case phrase.
std::string withReason(const std::string& sentence, const base::Error& err) {
  const std::string& why = err.message;
  bool own = err.kind == base::ErrorKind::sentence;
  // A sentence-kind reason is joined with ". " as it stands. Any other reason is joined with ": "
  // and gains a full stop unless it already ends in one, so "Could not save" with "permission
  // denied" gives "Could not save: permission denied.".
  return sentence + (own ? ". " : ": ") + why + (own || why.ends_with('.') ? "" : ".");
}

}  // namespace

Menu::Menu(Shell& shell, desktop::StatusItem& item) : shell(shell), item(item) {
  sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  // std::_Exit runs no destructors and no atexit handlers, so the stdio buffers are flushed by
  // hand first.
  exitProcess = [](int code) {
    std::fflush(nullptr);
    std::_Exit(code);
  };
}

void Menu::build(std::string addr) {
  address = std::move(addr);
  // Starting with the On icon matches iconShown's initial 0, so the first refresh replaces the
  // icon only when the state differs.
  item.setIcon(statusIcons()[kIconOn]);
  shell.ui.installReopen(address);
  item.setTooltip("Quillmend");
  // The order of the addItem calls is the order of the menu. Each returned id is kept in items for
  // later titles, visibility changes and click matching.
  items.open =
      item.addItem("Open Quillmend…", "Languages, My Text Replacements, whitelist and settings");
  item.addSeparator();
  items.status = item.addItem("Starting…", "");
  item.disable(items.status);
  items.permission = item.addItem("Give permission to fix typing…", "Opens System Settings");
  // The permission and exclude items stay hidden until pollOnce and refreshOnce have reason to
  // show them.
  item.hide(items.permission);
  items.pause = item.addItem("Pause", "Stop fixing until you resume");
  items.hour = item.addItem("Pause for 1 hour", "Stop fixing; it switches itself back on");
  items.exclude = item.addItem("Never fix typing in this app",
                               "Adds the app you are typing in to the Apps list, or takes it off");
  item.hide(items.exclude);
  item.addSeparator();
  items.lastFix = item.addItem("No fix yet", "");
  item.disable(items.lastFix);
  items.undo = item.addItem("Undo the last fix", "");
  items.undoNever = item.addItem("Undo, and never fix that word    (Ctrl+Option+W)", "");
  item.addSeparator();
  items.feature =
      item.addItem("Request a feature…", "Opens an e-mail to " + std::string(supportAddress));
  items.quit = item.addItem("Quit Quillmend", "");
}

void Menu::onReady(std::string addr, bool background) {
  build(std::move(addr));
  // Every thread captures this, so the Menu must outlive them.
  std::thread([this] {
    // The first pass asks with the system's prompt and later passes ask silently; the loop ends
    // once pollOnce returns true.
    for (bool first = true; !pollOnce(first); first = false) sleep(kPollEvery);
  }).detach();
  std::thread([this] {
    while (true) {
      refreshOnce();
      sleep(kRefreshEvery);
    }
  }).detach();
  openAtStart(background);
  std::thread([this] {
    while (clickOnce()) {
    }
  }).detach();
}

void Menu::openAtStart(bool background) {
  if (background) return;
  bool open;
  {
    std::lock_guard lock(shell.store.stateMu);
    // Read under stateMu because the settings are shared with the other threads.
    open = shell.store.settings.OpenWindow;
  }
  if (open) openWindow();
}

void Menu::openWindow() {
  // Without a settings window address there is nothing to show.
  if (!address.empty()) shell.ui.showWindow(address);
}

bool Menu::pollOnce(bool prompt) {
  // Once watching, no further checks are made, so the tap is started only once.
  if (shell.watching) return true;
  if (shell.ui.hasPermission(prompt) && shell.ui.startWatching()) {
    shell.watching = true;
    item.hide(items.permission);
    return true;
  }
  // Shown again on every failed pass.
  item.show(items.permission);
  return false;
}

void Menu::refreshOnce() {
  std::optional<WallClock::time_point> until;
  bool enabled;
  int undoRow;
  std::string lastFix;
  {
    std::lock_guard lock(shell.store.stateMu);
    auto& set = shell.store.settings;
    // A timed pause ends either when fixing has been switched on elsewhere or when its deadline
    // has passed; only the second case re-enables and saves. For example, Pause for 1 hour at
    // 14:59 sets pauseUntil to 15:59. A pass at 15:58 keeps the pause, and a pass at 15:59 sets
    // Enabled and clears the deadline.
    if (shell.pauseUntil && (set.Enabled || shell.now() >= *shell.pauseUntil)) {
      if (!set.Enabled) {
        set.Enabled = true;
        (void)shell.store.saveSettings();
      }
      shell.pauseUntil.reset();
    }
    until = shell.pauseUntil;
    enabled = set.Enabled;
    // A negative index, from a key not in the table, clamps to the first row.
    undoRow = std::max(0, storage::undoKeyIndex(set.UndoKey));
    if (!shell.recentFixes.empty()) {
      const auto& f = shell.recentFixes.back();
      lastFix = f.From + " → " + f.To;
    }
  }

  std::string status;
  int icon;
  // Waiting for permission outranks any pause state; a pause without a deadline shows plain
  // "Paused".
  if (!shell.watching) {
    status = "Waiting for permission";
    icon = kIconWaiting;
  } else if (!enabled && !until) {
    status = "Paused";
    icon = kIconPaused;
  } else if (!enabled) {
    status = "Paused until " + clockTime(*until);
    icon = kIconPaused;
  } else {
    status = "On · " + std::to_string(shell.fixCount.load()) + " fixed since it started";
    icon = kIconOn;
  }
  item.setTitle(items.status, status);
  // The icon and the titles below are set only when they change, compared against what this
  // refresher last set.
  if (icon != iconShown) {
    iconShown = icon;
    item.setIcon(statusIcons()[icon]);
  }

  std::string name = shell.ui.frontAppName();
  // An empty name keeps the last application named, so the item goes on naming it while no name is
  // reported.
  if (!name.empty()) {
    std::string title = shell.store.isExcluded(name) ? "Fix typing in “" + name + "” again"
                                                     : "Never fix typing in “" + name + "”";
    if (title != excludeTitle) {
      excludeTitle = title;
      {
        std::lock_guard lock(shell.store.stateMu);
        // Written under stateMu because handle reads it on the click thread.
        excludeMenuApp = name;
      }
      item.setTitle(items.exclude, title);
      item.show(items.exclude);
    }
  }

  // enabledShown starts true, matching the "Pause" title that build sets.
  if (enabled != enabledShown) {
    enabledShown = enabled;
    if (enabled) {
      item.setTitle(items.pause, "Pause");
      item.show(items.hour);
    } else {
      item.setTitle(items.pause, "Resume");
      item.hide(items.hour);
    }
  }

  const auto& row = storage::undoKeys[undoRow];
  if (row.mod == 0) {
    item.setTitle(items.undo, "Undo the last fix    (Ctrl+Option+Z)");
  } else {
    std::string_view label = row.label;
    // Takes the label's first word; a label with no space is used whole. The tests show that the
    // key "shift" gives "tap Shift twice".
    std::string_view word = label.substr(0, label.find(' '));
    item.setTitle(items.undo, "Undo the last fix    (tap " + std::string(word) + " twice)");
  }

  // Left alone while there are no recent fixes, so "No fix yet" stays until the first one.
  if (!lastFix.empty()) item.setTitle(items.lastFix, "Last fix: " + lastFix);
}

bool Menu::clickOnce() {
  // The status and last-fix lines are disabled, so they are not waited on.
  std::array<desktop::StatusMenuItemId, 9> clickable{items.open,      items.permission, items.pause,
                                                     items.hour,      items.exclude,    items.undo,
                                                     items.undoNever, items.feature,    items.quit};
  auto clicked = item.waitClick(clickable);
  // An empty result means the event loop has ended, which stops the click loop.
  if (!clicked) return false;
  handle(*clicked);
  return true;
}

void Menu::handle(desktop::StatusMenuItemId c) {
  auto& store = shell.store;
  if (c == items.open) {
    openWindow();
  } else if (c == items.permission) {
    shell.permissionHelp();
  } else if (c == items.pause) {
    std::lock_guard lock(store.stateMu);
    store.settings.Enabled = !store.settings.Enabled;
    // A manual toggle drops any deadline, so a resume by hand is final and a later plain pause has
    // no end time.
    shell.pauseUntil.reset();
    (void)store.saveSettings();
  } else if (c == items.hour) {
    std::lock_guard lock(store.stateMu);
    store.settings.Enabled = false;
    // refreshOnce ends this pause once now() reaches the deadline.
    shell.pauseUntil = shell.now() + std::chrono::hours(1);
    (void)store.saveSettings();
  } else if (c == items.exclude) {
    std::string name;
    {
      std::lock_guard lock(store.stateMu);
      name = excludeMenuApp;
    }
    // Empty until refreshOnce has named an application.
    if (name.empty()) return;
    auto now = store.toggleExcluded(*shell.appEngine, name);
    if (!now.ok()) {
      shell.ui.showMessage(
          withReason("The Apps list could not be changed, so typing in “" + name + "” is " +
                         (store.isExcluded(name) ? "still not fixed" : "still fixed"),
                     now.error()));
    }
  } else if (c == items.undo) {
    auto u = shell.appWatcher->UndoLast(false);
    if (!u.undone) {
      shell.ui.showMessage(
          "There is no fresh fix to undo. Undo works for a minute after a fix, until you click "
          "somewhere else.");
    }
  } else if (c == items.undoNever) {
    auto u = shell.appWatcher->UndoLast(true);
    if (!u.undone) {
      shell.ui.showMessage("There is no fresh fix to undo.");
      return;
    }
    // The word must be back in the application before the message window
    // takes the focus, or the retyping would land in the message window.
    shell.ui.waitMain();
    std::string back = "\"" + u.orig + "\" is back";
    // The watcher teaches only its own spelling corrections, as the chord
    // does; nothing else can be stopped by the whitelist.
    if (!u.taught) {
      shell.ui.showMessage(back +
                           ". It was not put on the whitelist, which stops only spelling "
                           "corrections.");
      return;
    }
    auto err = store.saveTaughtWord(*shell.appEngine, u.orig);
    if (!err) {
      shell.ui.showMessage(back + ", and will not be fixed again.");
    } else if (err->code == EFBIG) {
      // This error's message is a complete sentence, so it is shown after the word without
      // withReason's joining.
      shell.ui.showMessage(back + ". " + err->message);
    } else {
      shell.ui.showMessage(withReason(
          back + ", but it could not be kept on the whitelist, so it may be fixed again", *err));
    }
  } else if (c == items.feature) {
    shell.featureRequest();
  } else if (c == items.quit) {
    item.quit();
    // Pending saves are flushed before the process ends; the quit test relies on this for a word
    // taught by the chord.
    shell.flush();
    exitProcess(0);
  }
}

}  // namespace app
