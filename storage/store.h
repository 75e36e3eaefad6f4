// Where the settings and the user's lists live, how they are loaded into the
// engine and kept in step with the files, and the optional sync folder.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "engine/engine.h"
#include "engine/lists.h"
#include "storage/settings.h"

namespace storage {

// Stamps of the list files, in this order: whitelist, replacements,
// excluded applications. Only ever compared for equality.
using Stamps = std::array<int64_t, 3>;

inline constexpr std::string_view kSyncSubfolder = "Quillmend Sync";
inline constexpr std::string_view kSyncProblem =
    "The sync folder cannot be reached right now, so the lists on this computer are being used.";

// Modification time in nanoseconds exclusive-or size in bytes; 0 when the
// file cannot be examined.
int64_t fileStamp(const std::string& path);

// The sentence that stops a write over a list file that could not be read.
base::Error unreadList(const std::string& path, const base::Error& err);

// The storage of one process: the application's main makes exactly one.
//
// Thread safety: `stateMu` guards `settings` and the list snapshot
// (`loadedReplacements`, `excludedApps`, `listStamps`, `syncProblem`). Every
// method takes what it needs itself and must be called without `stateMu`,
// except saveSettings, whose caller holds it. Loads and writes of list files
// also take a lock of their own, always before `stateMu`, so that list
// writes never interleave and loads run one after another.
class Store {
 public:
  // `home` is the home folder as HOME names it; empty when HOME is unset.
  explicit Store(std::string home);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // --- Data folder and settings file ---------------------------------------

  // Start-up, before any other task runs: prepares the data folder, reads
  // and normalises the settings, creates missing list files, saves.
  base::Status initData();
  // Writes "settings.json" from `settings`; the caller holds stateMu.
  base::Status saveSettings();

  // Set once by initData.
  const std::string& dataDir() const { return dataDir_; }
  std::string settingsPath() const;
  std::string excludedPath() const;

  std::mutex stateMu;
  Settings settings;

  // The list snapshot, replaced together at the end of every load.
  std::vector<engine::Replacement> loadedReplacements;
  std::unordered_set<std::string, engine::WordHash, std::equal_to<>> excludedApps;
  Stamps listStamps{};
  std::string syncProblem;

  // --- List files ----------------------------------------------------------

  // The sync subfolder when sync is on and it is a folder; otherwise empty.
  std::string syncDir();
  // Where a list file is read and written at this moment.
  std::string listPath(std::string_view name);
  std::string whitelistPath() { return listPath("whitelist.txt"); }
  std::string replacementsPath() { return listPath("replacements.txt"); }

  // Reads all three lists into the engine and the snapshot. The whitelist
  // file is read only when it changed since it was last loaded or saved,
  // since the engine's words are otherwise as new as the file or newer; so
  // the store serves the process's one engine.
  void loadLists(engine::Engine& e);
  Stamps stamps();
  // One look at the list files: reloads when a stamp changed, and says so.
  bool pollLists(engine::Engine& e);
  // Polls every 2 seconds until `stop` is requested.
  void watchLists(engine::Engine& e, std::stop_token stop);

  // Holds off every other load and list write until released, for a
  // read-change-save that must not lose an edit landing in between. The
  // holder may call the list operations; it must not hold stateMu.
  std::unique_lock<std::recursive_mutex> lockLists() { return std::unique_lock(listMu_); }
  std::unique_lock<std::recursive_mutex> lockLists(std::try_to_lock_t t) {
    return std::unique_lock(listMu_, t);
  }

  base::Status saveWhitelist(engine::Engine& e);
  base::Status saveReplacements(engine::Engine& e, const std::vector<engine::Replacement>& list);
  // Appends replacements taken out of the list to "replacements set aside.txt".
  base::Status setAside(const std::vector<engine::Replacement>& list);

  std::vector<std::string> readExcluded();
  base::Status saveExcluded(engine::Engine& e, const std::vector<std::string>& names);
  // Takes the application off the excluded list, or adds it; answers
  // whether it is excluded now.
  base::Result<bool> toggleExcluded(engine::Engine& e, std::string_view name);
  // `front` is the front application's name, a line feed and its bundle
  // identifier. Runs on the key path: no file access.
  bool isExcluded(std::string_view front);

  // --- Sync folder -----------------------------------------------------------

  base::Status enableSync(engine::Engine& e, std::string_view folder);
  base::Status disableSync(engine::Engine& e);
  std::vector<std::string> cloudDrives() const;
  std::string defaultCloudFolder() const;
  // Switches sync on once by itself, in the first cloud drive found.
  void autoSync(engine::Engine& e);

 private:
  // A whole list file, bounded in size, never a pipe or device.
  static base::Result<std::string> readList(const std::string& path);
  base::Result<std::vector<std::string>> readExcludedFile();
  base::Status setAsideLocked(const std::vector<engine::Replacement>& list);

  // The three lists in the order of Stamps.
  enum ListSlot { kWhitelist, kReplacements, kExcluded };
  // Notes how the last load of a list went: a file that is there but could
  // not be read is kept off limits to every write, so that a list we never
  // saw is not replaced by the little we hold; a later read frees it. The
  // caller holds listMu_.
  void noteRead(ListSlot slot, const std::string& path, const base::Status& err);
  // The refusal to write over `path` when it is the list file that the last
  // load could not read. The caller holds listMu_.
  base::Status refuseUnread(ListSlot slot, const std::string& path) const;

  const std::string home_;
  std::string dataDir_;
  struct Unread {
    std::string path, reason;
  };
  // Per list, the file the last load could not read; guarded by listMu_.
  std::array<std::optional<Unread>, 3> unread_;
  // Held for a whole load and for every write of a list file; recursive so
  // that a caller holding lockLists can still save and load.
  std::recursive_mutex listMu_;
};

}  // namespace storage
