// The menu-bar item: its icon, status line and menu, the permission poll,
// the status refresher that keeps them current and ends a timed pause, and
// the click loop that carries out the menu's commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/app.h"
#include "desktop/desktop.h"

namespace app {

class Menu {
 public:
  Menu(Shell& shell, desktop::StatusItem& item);

  // The status item's ready handler: builds the menu and starts the
  // permission poll, the status refresher and the click loop, each on a
  // task of its own. address is the settings window's (empty without one).
  void onReady(std::string address, bool background);

  // The steps of those tasks, one at a time, for tests.
  void build(std::string address);
  // One permission check (with the system's prompt when asked); true once
  // the event tap runs.
  bool pollOnce(bool prompt);
  void refreshOnce();
  // Waits for one click and carries out its command; false once the event
  // loop has ended.
  bool clickOnce();
  void handle(desktop::StatusMenuItemId clicked);
  void openWindow();
  // Opens the settings window at start unless in the background, when the
  // settings ask for it.
  void openAtStart(bool background);

  // Waits between passes; tests count instead.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Ends the process after Quit.
  std::function<void(int)> exitProcess;

  struct Items {
    desktop::StatusMenuItemId open = -1, status = -1, permission = -1, pause = -1, hour = -1,
                              exclude = -1, lastFix = -1, undo = -1, undoNever = -1, feature = -1,
                              quit = -1;
  } items;

  // The refresher's own memory of what it last set.
  int iconShown = 0;
  std::string excludeTitle;
  bool enabledShown = true;
  // The application the exclude item names; under stateMu.
  std::string excludeMenuApp;

 private:
  Shell& shell;
  desktop::StatusItem& item;
  std::string address;
};

}  // namespace app
