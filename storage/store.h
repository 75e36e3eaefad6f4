// Where the settings and the user's lists live, how they are loaded into the
// engine and kept in step with the files, and the optional sync folder.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "engine/engine.h"
#include "engine/lists.h"
#include "storage/listfile.h"
#include "storage/settings.h"

namespace storage {

// Stamps of the list files, in this order: whitelist, replacements,
// excluded applications. Only ever compared for equality.
using Stamps = std::array<int64_t, 3>;

inline constexpr std::string_view kSyncSubfolder = "Quillmend Sync";
inline constexpr std::string_view kSyncProblem =
    "The sync folder cannot be reached right now, so the lists on this computer are being used.";

// The largest "replacements.txt" that is read or written: it holds the
// largest list the settings window accepts (5,000 entries of a 60-character
// trigger and a 4,000-character result, every character four bytes) with its
// header. The whitelist's bound is the engine's; "excluded_apps.txt" gets 8 MiB.
inline constexpr size_t kMaxReplacementBytes = 80 << 20;
inline constexpr size_t kMaxExcludedBytes = 8 << 20;

// The answer to a save of the window's list made from a list that has
// changed since, on disk or in the program.
inline constexpr std::string_view kListChanged =
    "My Text Replacements were changed elsewhere (by hand, on another computer or in another "
    "window) after this window last showed them, so nothing was saved. The list now shows them "
    "as they are: please try again.";

// The answer to a save of the window's list of apps made from a list that is
// no longer the one loaded.
inline constexpr std::string_view kAppsChanged =
    "The list of apps was changed elsewhere (by hand, from the menu or in another window) after "
    "this window last showed it, so nothing was saved. The list now shows it as it is: please "
    "try again.";

// The version that follows `last`: at least the clock's microseconds, so
// that versions never repeat across runs.
int64_t versionFromClock(int64_t last = 0);

// The sentence that refuses to write a list file larger than its bound.
base::Error tooLargeToSave(std::string_view what, size_t bound);

// The data folder of a home folder: "Library/Application Support/Quillmend"
// in it.
std::string dataFolder(std::string_view home);

// The storage of one process: the application's main makes exactly one.
//
// Thread safety: `stateMu` guards `settings` and the list snapshot
// (`loadedReplacements`, `excludedApps`, `excludedNames`, `listStamps`,
// `syncProblem` and the versions). Every method takes what it needs itself
// and must be called without `stateMu`, except saveSettings, whose caller
// holds it. Loads and writes of list files also take a lock of their own,
// always before `stateMu`, so that list writes never interleave and loads
// run one after another.
class Store {
 public:
  // `home` is the home folder as HOME names it; empty when HOME is unset.
  explicit Store(std::string home);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // --- Data folder and settings file ---------------------------------------

  // Start-up, before any other task runs: prepares the data folder, reads
  // and normalises the settings, creates missing list files, saves. With
  // `beside`, another copy of the program runs on this data folder (a
  // command-line job started while it runs): the settings are read, but
  // neither they nor the list files are written, as that copy keeps them.
  base::Status initData(bool beside = false);
  // Writes "settings.json" from `settings`; the caller holds stateMu.
  base::Status saveSettings();
  // Saves a change of the settings made under stateMu, which the caller
  // holds: when the save fails, `was` is put back, so that the program
  // keeps what its file holds, and a sentence says so, ending in `outcome`
  // and the reason.
  base::Status saveSettingsOrUndo(const Settings& was,
                                  std::string_view outcome = "nothing was changed");

  // Set once by initData.
  const std::string& dataDir() const { return dataDir_; }
  std::string settingsPath() const;
  std::string excludedPath() const;

  std::mutex stateMu;
  Settings settings;

  // The list snapshot, replaced together at the end of every load.
  std::vector<engine::Replacement> loadedReplacements;
  // Counts the changes of loadedReplacements, so the window can tell which
  // list a save of its own was made from. Versions are counted on from the
  // clock, so that one a window kept from an earlier run names no list of
  // this one.
  int64_t replacementsVersion = versionFromClock();
  std::unordered_set<std::string, engine::WordHash, std::equal_to<>> excludedApps;
  // The excluded applications as last read, in file order and letter case,
  // and the count of its changes, so the window can tell which list a save
  // of its own was made from. A file that could not be read keeps the list
  // but takes a version of its own. Written under lockLists too, so a
  // holder of it may read them without stateMu.
  std::vector<std::string> excludedNames;
  int64_t excludedVersion = versionFromClock();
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

  // Holds off every other load and list write until released. The holder
  // may call the list operations; it must not hold stateMu.
  std::unique_lock<std::recursive_mutex> lockLists() { return std::unique_lock(listMu_); }
  std::unique_lock<std::recursive_mutex> lockLists(std::try_to_lock_t t) {
    return std::unique_lock(listMu_, t);
  }

  // Every change of a list below goes one way (see storage/listfile.h): it
  // waits until the file is still, takes in what the file holds now if that
  // changed since it was last loaded (an edit by hand, another computer
  // through the sync folder), applies its change to that, and writes; when
  // the file changes once more before the new one takes its place, the
  // change is applied again to what it then holds. A file that another
  // program keeps changing is not written, and the save says so. A change
  // that is not saved is not kept in the engine either.

  // Saves the engine's whitelist as it is, over whatever the file holds.
  base::Status saveWhitelist(engine::Engine& e);
  // Adds a word and saves: false, nothing saved, when it is no single word
  // or is on the whitelist already; refused when the whitelist is full.
  base::Result<bool> addWhitelistWord(engine::Engine& e, std::string_view word);
  // Takes a word off the whitelist, whether or not it was there, and saves.
  base::Status removeWhitelistWord(engine::Engine& e, std::string_view word);
  // Saves a word the watcher has just put on the engine's whitelist; when
  // that fails, the word is taken off again.
  base::Status saveTaughtWord(engine::Engine& e, std::string_view word);
  // Adds the words of a file and saves when any was new; a failed save is
  // told in `saveError`, beside the counts of the words taken in, which are
  // then not kept.
  base::Result<engine::WhitelistImport> importWhitelist(engine::Engine& e, const std::string& path,
                                                        base::Status& saveError);

  // A change of the replacement list: given the list as loaded now, the
  // list to save (the caller's, not copied), null for nothing to save, or
  // why not.
  using ReplacementsChange = std::function<base::Result<const std::vector<engine::Replacement>*>(
      const std::vector<engine::Replacement>& current)>;
  base::Status changeReplacements(engine::Engine& e, const ReplacementsChange& change);
  // Saves the whole list, over whatever the file holds.
  base::Status saveReplacements(engine::Engine& e, const std::vector<engine::Replacement>& list);
  // The settings window's save of its whole list, made from the list of
  // `version` (from the list loaded now when it names none): when that list
  // has changed since, on disk or in the program, nothing is written and the
  // answer is kListChanged.
  base::Status saveEditedReplacements(engine::Engine& e,
                                      const std::vector<engine::Replacement>& list,
                                      std::optional<int64_t> version);
  // Takes in what the list files hold now, once they are still; the caller
  // holds lockLists.
  base::Status takeIn(engine::Engine& e);

  // Start-up: removes the temporary files of saves that were killed before
  // their rename, from the data folder, the sync folder and every folder a
  // list file leads to; only those long past any save, as others may be
  // saving there.
  void removeStaleTemps();

  // Tests only: how long a file changed by someone else must be still
  // before it is read, and the size bound of "replacements.txt".
  void setSettleTimeForTesting(std::chrono::milliseconds t) {
    std::lock_guard write(listMu_);
    files_.setSettleTime(t);
  }
  // Tests only: how often a list write or the sync switch has waited for a
  // file to be still, and how often it gave up waiting.
  ListFiles::SettleCounts settleCountsForTesting() {
    std::lock_guard write(listMu_);
    return files_.settleCounts();
  }
  void setMaxReplacementBytesForTesting(size_t n) { maxReplacementBytes_ = n; }
  // Appends replacements taken out of the list to "replacements set
  // aside.txt", those it does not hold already. An entry may leave the list
  // only once this has succeeded.
  base::Status setAside(const std::vector<engine::Replacement>& list);

  // What "excluded_apps.txt" holds now, read afresh; nothing when it cannot
  // be read.
  std::vector<std::string> readExcluded();
  // The settings window's whole list of excluded applications, made from
  // the list of `version` (from the list loaded now when it names none). Its
  // change against that list (the names it adds and takes off) is applied to
  // the file as it is now. A list that is no longer the one loaded is
  // refused with kAppsChanged, and one shown while the file could not be
  // read saves nothing and says why.
  base::Status saveExcluded(engine::Engine& e, const std::vector<std::string>& names,
                            std::optional<int64_t> version = std::nullopt);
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
  // The three lists in the order of Stamps.
  enum ListSlot { kWhitelist, kReplacements, kExcluded };
  // One save's change, given once the file is taken in: the bytes to
  // write, or nothing to save, or why not. `undo` takes back what the
  // change did in memory, should the write fail.
  struct Edit {
    std::string bytes;
    std::function<void()> undo;
  };
  using Change = std::function<base::Result<std::optional<Edit>>()>;
  // The one way a list is changed (see above); the caller may hold listMu_.
  base::Status saveList(engine::Engine& e, ListSlot slot, const Change& change);
  // A change of the whitelist applied to the engine: whether there is
  // anything to save, or why not; `undo` is set when it changed the engine.
  using WhitelistChange =
      std::function<base::Result<bool>(engine::Engine&, std::function<void()>& undo)>;
  base::Result<bool> changeWhitelist(engine::Engine& e, const WhitelistChange& change);
  // The text of "excluded_apps.txt" for these names, or why it cannot be.
  base::Result<std::string> excludedText(const std::vector<std::string>& names) const;
  void loadLists(engine::Engine& e, bool rereadWords);
  // Points the settings at a sync folder, or none, and saves them; when the
  // save fails the settings stay as they were and a sentence says so.
  base::Status switchSync(const std::string& folder);
  base::Status setAsideLocked(const std::vector<engine::Replacement>& list);
  base::Status takeIn(engine::Engine& e, std::initializer_list<std::string> paths,
                      bool rereadWords);

  // Every file a list may be kept in now, and the settings file: no two of
  // them may be one file.
  std::vector<std::string> listFiles();

  // Notes how the last load of a list went: a file that is there but
  // cannot be used, or cannot be written over, is kept off limits to every
  // write, with the sentence that says why; a later read frees it. The
  // caller holds listMu_.
  void noteRead(ListSlot slot, const std::string& path, const base::Status& why);
  // The refusal to write over `path` when it is the list file that the last
  // load could not use. The caller holds listMu_.
  base::Status refuseUnread(ListSlot slot, const std::string& path) const;
  // After a write and the load that follows it: the file as written could
  // not be read back.
  base::Status refuseUnreadAfterSave(ListSlot slot, const std::string& path) const;
  // Where a list's file is read and written at this moment.
  std::string pathOf(ListSlot slot);
  // Reads a list's file, at `path`, within that list's bound. The caller
  // holds listMu_.
  base::Result<ListText> readList(ListSlot slot, const std::string& path);
  // Notes the stamp of the whitelist file we have just saved. The caller
  // holds listMu_.
  void noteWordsSaved(const std::string& path);

  const std::string home_;
  std::string dataDir_;
  struct Unread {
    std::string path;
    base::Error why;     // the sentence a save is refused with
    std::string reason;  // the system's reason, when it was one
  };
  // Per list, the file the last load could not use or must not write;
  // guarded by listMu_.
  std::array<std::optional<Unread>, 3> unread_;
  // The sync subfolder being switched to, whose files are list files
  // already; guarded by listMu_.
  std::string pendingSync_;
  // Space twins found in a file that was not yet still: it is rewritten at
  // a later poll, once it is; guarded by listMu_.
  bool twinsPending_ = false;
  // The excludedVersion the window was shown while the file could not be
  // read, and why; guarded by listMu_.
  struct UnreadView {
    int64_t version;
    Unread why;
  };
  std::optional<UnreadView> unreadExcludedView_;
  size_t maxReplacementBytes_ = kMaxReplacementBytes;
  // Held for a whole load and for every write of a list file; recursive so
  // that a caller holding lockLists can still save and load.
  std::recursive_mutex listMu_;
  // Guarded by listMu_.
  ListFiles files_{[this] { return listFiles(); }};
};

}  // namespace storage
