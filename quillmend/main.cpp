// Quillmend: start-up. Wires the storage, the engine, the watcher, the
// bridge, the settings window service and the desktop together, then hands
// the main thread to the menu-bar item's event loop. On this system the
// desktop is the simulated one, presented in the terminal.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/menu.h"
#include "app/ui.h"
#include "base/files.h"
#include "bridge/bridge.h"
#include "desktop/sim/instance.h"
#include "desktop/sim/sim.h"
#include "desktop/sim/term/term.h"
#include "service/service.h"
#include "storage/store.h"

namespace {

// Ends the process at once: background tasks may still be running, and
// nothing needs tearing down.
[[noreturn]] void end(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

// The simulated desktop's own option: start without Accessibility
// permission, to show how the program asks for it.
constexpr std::string_view kUntrusted = "--untrusted";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);

  if (!args.empty() && args[0] == "--version") {
    std::cout << app::kProduct << " " << app::kVersion << "\n";
    return 0;
  }

  bool trusted = true;
  for (const auto& a : args)
    if (a == kUntrusted) trusted = false;
  desktop::sim::SimDesktop sim(desktop::sim::Options{.program = true, .trusted = trusted});
  // Until the terminal takes over, a message window is a line on standard error.
  sim.onAlert = [](const desktop::AlertOptions& a) {
    std::fprintf(stderr, "%s\n", a.informativeText.c_str());
    return 0;
  };
  bridge::Bridge native(sim);
  app::BridgeUi ui(native);

  // --- One copy per data folder ------------------------------------------------
  // A second start hands the running copy the reopen event and ends, having
  // written nothing: two copies would each save the settings over the other.
  const std::string home = sim.homeFolder().value_or("");
  std::optional<desktop::sim::Instance> instance;
  bool beside = false;
  if (!home.empty()) {
    const std::string folder = storage::dataFolder(home);
    if (app::Shell::isJob(args)) {
      // A job's list writes are safe beside a running copy, so it runs
      // while one does; it takes no lock, so a start during it is not
      // refused.
      auto held = desktop::sim::heldByAnother(folder);
      if (!held) {
        ui.showMessage("Could not open the settings folder: " + held.error().message);
        end(1);
      }
      beside = *held;
    } else {
      // Made when it is missing, in which case no copy runs in it.
      if (auto err = base::MakeDirs(folder)) {
        ui.showMessage("Could not open the settings folder: " + err->message);
        end(1);
      }
      auto claimed = desktop::sim::claim(folder);
      if (!claimed) {
        ui.showMessage("Could not open the settings folder: " + claimed.error().message);
        end(1);
      }
      if (!*claimed) {
        std::cout << "Quillmend is already running.\n";
        end(0);
      }
      instance.emplace(std::move(**claimed));
    }
  }

  storage::Store store(home);
  app::Shell shell(store, ui);

  if (auto err = store.initData(beside)) {
    ui.showMessage("Could not open the settings folder: " + err->message);
    end(1);
  }
  if (auto err = shell.loadWordLists()) {
    ui.showMessage(err->message);
    end(1);
  }
  shell.configureEngine();
  store.loadLists(*shell.appEngine);

  if (auto status = shell.runJob(args, std::cout)) end(*status);

  store.autoSync(*shell.appEngine);
  std::jthread listWatcher([&](std::stop_token stop) { store.watchLists(*shell.appEngine, stop); });

  shell.makeWatcher();

  // --- The settings window service -------------------------------------------
  // Starts here, once, with the shell: it answers the window's address, or
  // an error shown as "The app window could not be set up: " + error, after
  // which the program runs on without a window (empty address).
  std::string address, noWindow;
  if (auto started = service::startServer(shell); started.ok()) {
    address = *started;
  } else {
    noWindow = started.error().message;
    ui.showMessage("The app window could not be set up: " + noWindow);
  }

  bool background = !args.empty() && args[0] == "--background";

  app::Menu menu(shell, sim.statusItem());
  // Quit ends the event loop; the process ends right after it, below, once
  // the terminal is restored.
  menu.exitProcess = [](int) {};
  desktop::sim::term::run(sim, [&] {
    // Where the window's address would be, the terminal says why there is none.
    if (!noWindow.empty())
      std::fprintf(stderr, "Settings window: could not be set up: %s\n", noWindow.c_str());
    menu.onReady(address, background);
    // After the menu installed the reopen handler, which a start handed
    // over earlier would have missed.
    if (instance) instance->serve([&sim] { sim.reopen(); });
  });
  end(0);
}
