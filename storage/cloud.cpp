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
    takeIn(e);

    // The lists in use go into the merge whole or not at all.
    if (auto err = refuseUnread(kWhitelist, whitelistPath())) return err;
    if (auto err = refuseUnread(kReplacements, replacementsPath())) return err;

    std::vector<std::string> words = e.Whitelist();
    std::vector<Replacement> ours;
    {
      std::lock_guard lock(stateMu);
      ours = loadedReplacements;
    }

    // A sync file that is there but cannot be read stops the switch: the
    // merged lists would otherwise replace the other computer's entries.
    // One that another program is still writing is read once it is whole.
    std::string wlPath = base::JoinPath(sub, "whitelist.txt");
    std::string rPath = base::JoinPath(sub, "replacements.txt");
    settle({wlPath, rPath});
    auto wlInfo = base::Stat(wlPath);
    if (!wlInfo.ok()) return unreadList(wlPath, wlInfo.error());
    if (wlInfo->exists || wlInfo->dangling) {
      auto other = engine::New(engine::DefaultSettings(), {});
      if (auto err = other->LoadWhitelistFile(wlPath)) return unreadList(wlPath, *err);
      std::vector<std::string> theirs = other->Whitelist();
      words.insert(words.end(), theirs.begin(), theirs.end());
    }

    std::vector<Replacement> merged;
    base::Status keep;
    auto theirs = readReplacementList(rPath, keep);
    if (keep) return unreadList(rPath, *keep);
    if (theirs.ok()) {
      merged = std::move(theirs).value();
    } else if (!theirs.error().NotExist()) {
      return unreadList(rPath, theirs.error());
    }
    std::unordered_set<std::string> taken;
    for (const auto& r : merged) taken.insert(base::ToLower(r.Trigger));
    for (const auto& r : ours) {
      if (!taken.contains(base::ToLower(r.Trigger))) merged.push_back(r);
    }

    std::string formatted = engine::FormatReplacementList(engine::replacementsHeader, merged);
    if (formatted.size() > maxReplacementBytes_) {
      return tooLargeToSave("Your text replacements and those in that folder together",
                            maxReplacementBytes_);
    }
    if (base::WriteFileAtomic(rPath, formatted, 0644))
      return base::Error{std::string(kCannotWrite)};
    noteOwnWrite(rPath);

    e.SetWhitelist(words);
    if (auto err = e.SaveWhitelistFile(wlPath)) {
      // The merged words stay in the engine only until the next load.
      std::lock_guard lock(stateMu);
      listStamps[0] = 0;
      return err;
    }
    noteOwnWrite(wlPath);
  }

  {
    std::lock_guard lock(stateMu);
    settings.SyncFolder = chosen;
    settings.SyncBookmark.clear();
    (void)saveSettings();
  }
  loadLists(e);
  return std::nullopt;
}

base::Status Store::disableSync(engine::Engine& e) {
  std::vector<Replacement> current;
  {
    std::lock_guard write(listMu_);
    takeIn(e);
    // Lists in use that could not be read would replace this computer's own
    // with what little the engine holds: sync stays on until they can be.
    if (auto err = refuseUnread(kWhitelist, whitelistPath())) return err;
    if (auto err = refuseUnread(kReplacements, replacementsPath())) return err;
    std::vector<std::string> words = e.Whitelist();
    {
      std::lock_guard lock(stateMu);
      current = loadedReplacements;
      settings.SyncFolder.clear();
      settings.SyncBookmark.clear();
      (void)saveSettings();
    }
    e.SetWhitelist(words);
    std::string wlPath = base::JoinPath(dataDir_, "whitelist.txt");
    if (auto err = e.SaveWhitelistFile(wlPath)) return err;
    noteOwnWrite(wlPath);
  }
  return saveReplacements(e, current);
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
