// The application shell: the process-wide state that main makes exactly one
// of, the engine's configuration from the settings, the watcher's callbacks,
// the recent fixes, the commands that import and export the user's lists,
// and the help and mail links the menu and the settings window share.
#pragma once

#include <re2/re2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui.h"
#include "base/result.h"
#include "engine/dict.h"
#include "engine/engine.h"
#include "engine/lists.h"
#include "storage/store.h"
#include "watcher/watcher.h"

namespace app {

inline constexpr std::string_view kProduct = "Quillmend";
inline constexpr std::string_view kVersion = "0.8.8";
// The address feature requests are mailed to, a setting of the build.
extern const std::string_view supportAddress;

// One recent fix as the user sees it.
struct shownFix {
  std::string From;
  std::string To;  // cut to 60 characters and "…", line feeds shown as " ⏎ "
  std::string At;  // local time, as in "3:04 PM"
  bool operator==(const shownFix&) const = default;
};

using WallClock = std::chrono::system_clock;

// Local time on the 12-hour clock, as in "3:04 PM".
std::string clockTime(WallClock::time_point t);

// The process-wide state and its operations. main makes exactly one, after
// the store; it lives until the process ends.
//
// Thread safety: recentFixes, pauseUntil and wordLists are guarded by
// store.stateMu; fixCount and watching are atomic. Every operation takes the
// locks it needs and must be called without stateMu, except engineSettings
// and hasLanguage, whose caller holds it. configureEngine holds configMu for
// the whole call and takes stateMu, then the engine's lock, inside it, one
// after the other.
class Shell {
 public:
  Shell(storage::Store& store, Ui& ui);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  storage::Store& store;
  Ui& ui;

  // The wall clock; tests move it.
  std::function<WallClock::time_point()> now = [] { return WallClock::now(); };
  // The built-in word-list loader; tests make one fail.
  std::function<base::Result<engine::DictRef>(std::string_view)> loadDict =
      [](std::string_view code) { return engine::LoadBuiltinDict(code); };

  std::unique_ptr<engine::Engine> appEngine;     // made by the first configureEngine
  std::unique_ptr<watcher::Watcher> appWatcher;  // set once by makeWatcher
  std::map<std::string, engine::DictRef, std::less<>> wordLists;
  std::vector<shownFix> recentFixes;  // oldest first, at most 12
  std::atomic<int64_t> fixCount{0};
  std::atomic<bool> watching{false};
  std::optional<WallClock::time_point> pauseUntil;  // a timed pause's end
  // The keyword space or tab in braces, in any letter case.
  const RE2 spaceTabPattern{R"((?i)\{(space|tab)\})"};

  // --- Start-up ---------------------------------------------------------------

  // Loads the word list of every ticked language into wordLists; on a
  // missing one answers the sentence to show.
  base::Status loadWordLists();
  // Rebuilds the engine's configuration from the settings; the first call
  // makes appEngine.
  void configureEngine();
  // Makes the watcher with every callback set, tells the bridge about it and
  // keeps it in appWatcher.
  void makeWatcher();
  // Whether args (without the program name) ask for a command-line job.
  static bool isJob(const std::vector<std::string>& args);
  // Runs a command-line job when args ask for one; answers its exit status,
  // or nothing when args ask for none.
  std::optional<int> runJob(const std::vector<std::string>& args, std::ostream& out);

  // --- Run time ------------------------------------------------------------------

  // Ticks or unticks one language.
  base::Status setLanguage(std::string_view code, bool on);
  // The text with its live parts expanded now.
  std::string expandNow(std::string_view text);
  // The caller holds stateMu.
  engine::Settings engineSettings() const;
  bool hasLanguage(std::string_view code) const;

  // The watcher's callbacks.
  bool enabled();
  bool english();
  int undoMod();
  void OnFix(const watcher::Fix& fix);
  void OnTaught(std::string_view word);

  // Waits until the saves started in the background have finished; Quit
  // calls it so that no taught word is lost.
  void flush();

  // Opens the Accessibility settings and explains what to allow.
  void permissionHelp();
  // Opens a mail to the support address.
  void featureRequest();
  // The mail link featureRequest opens.
  static std::string featureRequestURL();

  // --- Login item ------------------------------------------------------------------

  std::string agentPath();
  bool loginItemEnabled();
  base::Status setLoginItem(bool on);

  // --- Import and export: each answers the message for the user; empty when
  // the user cancelled the file panel. --------------------------------------

  std::string importWhitelist();
  std::string exportWhitelist();
  std::string importReplacements();
  std::string importReplacementsFile(const std::string& path);
  std::string importMacReplacements();
  std::string exportReplacements();
  std::string mergeReplacements(std::string_view name, const std::vector<engine::Replacement>& list,
                                int64_t leftOut, int64_t special);

 private:
  struct Outcome {
    std::string message;
    bool ok = false;
  };
  Outcome importFile(const std::string& path);
  Outcome merge(std::string_view name, const std::vector<engine::Replacement>& list,
                int64_t leftOut, int64_t special);

  std::string home();

  std::mutex configMu;  // one engine configuration at a time
  std::mutex pendingMu;
  std::condition_variable pendingDone;
  int pending = 0;  // background saves still running
};

}  // namespace app
