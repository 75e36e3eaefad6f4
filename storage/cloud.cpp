#include <algorithm>
#include <unordered_set>

#include "base/files.h"
#include "base/unicode.h"
#include "storage/store.h"

namespace storage {

namespace {

using engine::Replacement;

constexpr std::string_view kCannotOpen = "that folder cannot be opened";
constexpr std::string_view kCannotWrite = "the app cannot write in that folder";

// How often the switch takes in a sync file that changed under it.
constexpr int kAttempts = 3;

bool isFolder(const std::string& path) {
  auto info = base::Stat(path);
  return info.ok() && info->isDir;
}

}  // namespace

base::Status Store::enableSync(engine::Engine& e, std::string_view folder) {
  std::string_view trimmed = base::TrimSpace(folder);
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) {
    trimmed.remove_suffix(1);
  }
  std::string chosen(trimmed);
  if (!isFolder(chosen)) return base::Error{std::string(kCannotOpen)};
  std::string sub = base::JoinPath(chosen, kSyncSubfolder);
  if (base::MakeDirs(sub)) return base::Error{std::string(kCannotWrite)};

  {
    // Nothing else writes a list while the two computers' lists are merged.
    std::lock_guard write(listMu_);
    // The folder's files are list files from here on: none may be one of
    // ours under another name.
    pendingSync_ = sub;
    struct Done {
      std::string& pending;
      ~Done() { pending.clear(); }
    } done{pendingSync_};
    if (auto busy = takeIn(e)) return busy;

    // The lists in use go into the merge whole or not at all.
    if (auto err = refuseUnread(kWhitelist, whitelistPath())) return err;
    if (auto err = refuseUnread(kReplacements, replacementsPath())) return err;
    const std::vector<std::string> ours = e.Whitelist();

    // A sync file that is there but cannot be read, or not written over,
    // stops the switch: the merged lists would otherwise replace the other
    // computer's entries. One that another program is still writing is read
    // once it is whole, and taken in again if it changes before our write.
    const std::string wlPath = base::JoinPath(sub, "whitelist.txt");
    const std::string rPath = base::JoinPath(sub, "replacements.txt");
    for (int attempt = 1;; ++attempt) {
      if (auto busy = files_.settle({wlPath, rPath})) return busy;
      std::vector<std::string> words = ours;
      auto theirWords = readList(kWhitelist, wlPath);
      if (theirWords.ok()) {
        if (theirWords->keep) return theirWords->keep;
        auto parsed = engine::parseWords(theirWords->text).words;
        words.insert(words.end(), parsed.begin(), parsed.end());
      } else if (!theirWords.error().NotExist()) {
        return unusableList(wlPath, theirWords.error());
      }

      std::vector<Replacement> merged;
      auto theirs = readList(kReplacements, rPath);
      if (theirs.ok()) {
        if (theirs->keep) return theirs->keep;
        merged = engine::ParseReplacementList(theirs->text);
      } else if (!theirs.error().NotExist()) {
        return unusableList(rPath, theirs.error());
      }
      // Loads replace the list only under listMu_, which we hold.
      std::unordered_set<std::string> taken;
      for (const auto& r : merged) taken.insert(base::ToLower(r.Trigger));
      for (const auto& r : loadedReplacements) {
        if (!taken.contains(base::ToLower(r.Trigger))) merged.push_back(r);
      }
      std::string formatted = engine::FormatReplacementList(engine::replacementsHeader, merged);
      if (formatted.size() > maxReplacementBytes_) {
        return tooLargeToSave("Your text replacements and those in that folder together",
                              maxReplacementBytes_);
      }
      auto wordsText = engine::WhitelistFile(words);
      if (!wordsText.ok()) return wordsText.error();

      std::string written = rPath;
      auto err = files_.write(rPath, formatted, 0644);
      if (!err) {
        written = wlPath;
        err = files_.write(wlPath, *wordsText, 0600);
        // Only words that were saved are kept.
        if (!err) {
          e.SetWhitelist(words);
          break;
        }
        if (err->kind != base::ErrorKind::changed) return err;
      } else if (err->kind != base::ErrorKind::changed) {
        // A failure of the system's is told the one way; a refusal of the
        // writer's own (a shared or busy file) as it is.
        return err->code != 0 ? base::Error{std::string(kCannotWrite)} : *err;
      }
      if (attempt == kAttempts) return ListFiles::busy(written);
    }
  }

  // Sync is on only once the settings say so: after a restart the program
  // must use the lists this one uses.
  if (auto err = switchSync(chosen)) {
    std::lock_guard write(listMu_);
    loadLists(e, true);  // the engine holds the merged words: back to those in use
    return err;
  }
  loadLists(e);
  return std::nullopt;
}

base::Status Store::switchSync(const std::string& folder) {
  std::lock_guard lock(stateMu);
  const Settings was = settings;
  settings.SyncFolder = folder;
  settings.SyncBookmark.clear();
  return saveSettingsOrUndo(
      was, folder.empty() ? "syncing stays on" : "syncing was not switched to that folder");
}

base::Status Store::disableSync(engine::Engine& e) {
  std::lock_guard write(listMu_);
  if (auto busy = takeIn(e)) return busy;
  // Lists in use that could not be read would replace this computer's own
  // with what little the engine holds: sync stays on until they can be.
  if (auto err = refuseUnread(kWhitelist, whitelistPath())) return err;
  if (auto err = refuseUnread(kReplacements, replacementsPath())) return err;
  // This computer's files are replaced by the lists in use, whatever they
  // hold; but not while another program is writing them. Sync goes off only
  // once they hold them, so that a failure leaves it on and nothing lost.
  const std::string wlPath = base::JoinPath(dataDir_, "whitelist.txt");
  const std::string rPath = base::JoinPath(dataDir_, "replacements.txt");
  if (auto busy = files_.settle({wlPath, rPath})) return busy;
  auto words = e.WhitelistText();
  if (!words.ok()) return words.error();
  std::string list = engine::FormatReplacementList(engine::replacementsHeader, loadedReplacements);
  if (auto err = files_.write(wlPath, *words, 0600, ListFiles::Expect::anything)) return err;
  if (auto err = files_.write(rPath, list, 0644, ListFiles::Expect::anything)) return err;
  if (auto err = switchSync("")) return err;
  loadLists(e);
  return refuseUnreadAfterSave(kReplacements, rPath);
}

std::vector<std::string> Store::cloudDrives() const {
  // Without a home folder every candidate would be a relative path.
  if (home_.empty()) return {};
  std::string storage = base::JoinPath(home_, "Library/CloudStorage");
  std::vector<std::string> out;
  out.push_back(base::JoinPath(home_, "Library/Mobile Documents/com~apple~CloudDocs"));
  for (auto& p : base::GlobOneLevel(storage, "OneDrive*")) out.push_back(std::move(p));
  std::vector<std::string> google;
  for (const auto& p : base::GlobOneLevel(storage, "GoogleDrive-*")) {
    std::string drive = base::JoinPath(p, "My Drive");
    auto info = base::Stat(drive);
    if (info.ok() && info->exists) google.push_back(std::move(drive));
  }
  std::sort(google.begin(), google.end());
  out.insert(out.end(), google.begin(), google.end());
  for (auto& p : base::GlobOneLevel(storage, "Dropbox*")) out.push_back(std::move(p));
  out.push_back(base::JoinPath(home_, "Dropbox"));
  return out;
}

std::string Store::defaultCloudFolder() const {
  for (const auto& drive : cloudDrives()) {
    if (!isFolder(drive)) continue;
    std::string folder = base::JoinPath(drive, "Brindlewood");
    if (!base::MakeDirs(folder)) return folder;
  }
  return "";
}

void Store::autoSync(engine::Engine& e) {
  bool done, syncOn;
  {
    std::lock_guard lock(stateMu);
    done = settings.SyncAutoDone;
    syncOn = !settings.SyncFolder.empty();
  }
  if (done) return;
  if (!syncOn) {
    std::string folder = defaultCloudFolder();
    if (folder.empty()) return;
    if (enableSync(e, folder)) return;
  }
  std::lock_guard lock(stateMu);
  settings.SyncAutoDone = true;
  (void)saveSettings();
}

}  // namespace storage
