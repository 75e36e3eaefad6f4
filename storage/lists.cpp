#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <optional>
#include <unordered_map>

#include "base/files.h"
#include "base/unicode.h"
#include "storage/store.h"

namespace storage {

namespace {

using engine::Replacement;

// List files come from hand edits and from other computers: read at most this much.
constexpr size_t kMaxListBytes = 8 << 20;
constexpr size_t kMaxExcludedName = 120;
constexpr auto kPollInterval = std::chrono::seconds(2);

constexpr std::string_view kExcludedHeader =
    "# Apps where Quillmend is switched off, one per line.\r\n";
constexpr std::string_view kSetAsideIntro =
    "# Short forms taken out of My Text Replacements because another short form differs from "
    "them only\r\n"
    "# in the spaces at the end, so they could never work. Copy a line back into the app if you "
    "want it.\r\n";
constexpr std::string_view kOwnBundleLine = "\ncom.brindlewood.quillmend";

// "DD-MM-YYYY HH:MM" in local time.
std::string localMinute() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%d-%m-%Y %H:%M", &local);
  return buf;
}

}  // namespace

base::Result<std::string> Store::readList(const std::string& path) {
  auto bytes = base::ReadFileBounded(path, kMaxListBytes);
  if (bytes.ok() && bytes->size() > kMaxListBytes) {
    return base::Error{"read " + path + ": file is larger than 8 MiB", EFBIG};
  }
  return bytes;
}

base::Error unreadList(const std::string& path, const base::Error& err) {
  // The reason alone: system errors name the path before it.
  std::string reason = err.message;
  std::string named = path + ": ";
  if (size_t at = reason.find(named); at != std::string::npos) reason.erase(0, at + named.size());
  return base::Error{"The list file \"" + path +
                         "\" could not be read, so it is left as it is until it can be: " + reason +
                         ".",
                     err.code};
}

void Store::noteRead(ListSlot slot, const std::string& path, const base::Status& err) {
  if (!err || err->NotExist()) {
    unread_[slot].reset();
  } else {
    unread_[slot] = Unread{path, err->message};
  }
}

base::Status Store::refuseUnread(ListSlot slot, const std::string& path) const {
  const auto& u = unread_[slot];
  if (!u || u->path != path) return std::nullopt;
  return unreadList(path, base::Error{u->reason});
}

int64_t fileStamp(const std::string& path) {
  auto info = base::Stat(path);
  if (!info.ok() || !info->exists) return 0;
  return info->mtimeNs ^ info->size;
}

std::string Store::syncDir() {
  std::string folder;
  {
    std::lock_guard lock(stateMu);
    folder = settings.SyncFolder;
  }
  if (folder.empty()) return "";
  std::string dir = base::JoinPath(folder, kSyncSubfolder);
  auto info = base::Stat(dir);
  if (!info.ok() || !info->isDir) return "";
  return dir;
}

std::string Store::listPath(std::string_view name) {
  std::string dir = syncDir();
  return base::JoinPath(dir.empty() ? dataDir_ : dir, name);
}

Stamps Store::stamps() {
  std::string wl = whitelistPath();
  // The path's length too, so that moving between folders shows even when
  // neither file exists.
  return {fileStamp(wl) ^ static_cast<int64_t>(wl.size()), fileStamp(replacementsPath()),
          fileStamp(excludedPath())};
}

void Store::loadLists(engine::Engine& e) {
  // One load at a time: the one that runs later reads later and installs
  // last, so an older reading never replaces a newer one together with
  // fresh stamps.
  std::lock_guard load(listMu_);

  bool syncOn;
  {
    std::lock_guard lock(stateMu);
    syncOn = !settings.SyncFolder.empty();
  }
  std::string problem = syncOn && syncDir().empty() ? std::string(kSyncProblem) : "";

  // Each stamp is taken before its file is read, so that an edit made while
  // we read shows at the next poll.
  Stamps now;
  std::string wl = whitelistPath();
  now[0] = fileStamp(wl) ^ static_cast<int64_t>(wl.size());
  // The engine's words are newer than an unchanged file: a word added but
  // not yet saved must not be dropped by a load that something else caused.
  bool wordsChanged;
  {
    std::lock_guard lock(stateMu);
    wordsChanged = now[0] != listStamps[0];
  }
  if (wordsChanged) noteRead(kWhitelist, wl, e.LoadWhitelistFile(wl));

  // Empty when the file is missing; unset when it exists but cannot be read,
  // which keeps what was loaded before rather than have a later save write
  // an empty list over the user's entries.
  std::optional<std::vector<Replacement>> list;
  std::string rp = replacementsPath();
  now[1] = fileStamp(rp);
  auto text = readList(rp);
  noteRead(kReplacements, rp, text.ok() ? base::Status() : text.error());
  if (text.ok()) {
    list = engine::ParseReplacementList(*text);
  } else if (text.error().NotExist()) {
    list.emplace();
  }
  if (list) {
    auto twins = engine::ResolveSpaceTwins(*list);
    // The entries leave the list only once they are safe in the other file;
    // until then the list stays as the file holds it, so no save drops them.
    // The list is rewritten where it was read, never into another folder.
    if (!twins.setAside.empty() && !setAsideLocked(twins.setAside)) {
      *list = std::move(twins.kept);
      (void)base::WriteFileAtomic(
          rp, engine::FormatReplacementList(engine::replacementsHeader, *list), 0644);
      now[1] = fileStamp(rp);  // our own rewrite must not cause a reload
    }
    std::vector<Replacement> table;
    table.reserve(list->size());
    std::unordered_map<std::string, size_t> at;
    for (const auto& r : *list) {
      std::string key = base::ToLower(r.Trigger);
      auto [it, fresh] = at.try_emplace(key, table.size());
      if (fresh) {
        table.push_back({std::move(key), r.Result});
      } else {
        table[it->second].Result = r.Result;
      }
    }
    e.SetReplacements(table);
  }

  std::optional<decltype(excludedApps)> excluded;
  now[2] = fileStamp(excludedPath());
  auto names = readExcludedFile();
  noteRead(kExcluded, excludedPath(), names.ok() ? base::Status() : names.error());
  if (names.ok() || names.error().NotExist()) {
    excluded.emplace();
    if (names.ok()) {
      for (const auto& n : *names) excluded->insert(base::ToLower(n));
    }
  }

  std::lock_guard lock(stateMu);
  if (excluded) excludedApps = std::move(*excluded);
  if (list) loadedReplacements = std::move(*list);
  listStamps = now;
  syncProblem = std::move(problem);
}

bool Store::pollLists(engine::Engine& e) {
  Stamps now = stamps();
  bool changed;
  {
    std::lock_guard lock(stateMu);
    changed = now != listStamps;
  }
  if (changed) loadLists(e);
  return changed;
}

void Store::watchLists(engine::Engine& e, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any wake;
  while (true) {
    {
      std::unique_lock lock(m);
      wake.wait_for(lock, stop, kPollInterval, [] { return false; });
    }
    if (stop.stop_requested()) return;
    pollLists(e);
  }
}

base::Status Store::saveWhitelist(engine::Engine& e) {
  std::lock_guard write(listMu_);
  std::string path = whitelistPath();
  if (auto err = refuseUnread(kWhitelist, path)) return err;
  auto err = e.SaveWhitelistFile(path);
  // Only our own file's stamp: an outside edit of another list since the
  // last poll must still be noticed.
  int64_t stamp = fileStamp(path) ^ static_cast<int64_t>(path.size());
  std::lock_guard lock(stateMu);
  listStamps[0] = stamp;
  return err;
}

base::Status Store::saveReplacements(engine::Engine& e, const std::vector<Replacement>& list) {
  {
    std::lock_guard write(listMu_);
    std::string path = replacementsPath();
    if (auto err = refuseUnread(kReplacements, path)) return err;
    std::string text = engine::FormatReplacementList(engine::replacementsHeader, list);
    if (auto err = base::WriteFileAtomic(path, text, 0644)) return err;
  }
  loadLists(e);
  return std::nullopt;
}

base::Status Store::setAside(const std::vector<Replacement>& list) {
  std::lock_guard write(listMu_);
  return setAsideLocked(list);
}

base::Status Store::setAsideLocked(const std::vector<Replacement>& list) {
  if (list.empty()) return std::nullopt;
  std::string path = listPath("replacements set aside.txt");
  auto info = base::Stat(path);
  std::string header;
  if (!info.ok() || !info->exists) header = kSetAsideIntro;
  header += "# " + localMinute() + "\r\n";
  return base::AppendFile(path, engine::FormatReplacementList(header, list));
}

base::Result<std::vector<std::string>> Store::readExcludedFile() {
  auto text = readList(excludedPath());
  if (!text.ok()) return text.error();
  std::vector<std::string> out;
  engine::ForEachListLine(*text, [&](std::string_view line) { out.emplace_back(line); });
  return out;
}

std::vector<std::string> Store::readExcluded() {
  auto names = readExcludedFile();
  if (!names.ok()) return {};
  return std::move(names).value();
}

base::Status Store::saveExcluded(engine::Engine& e, const std::vector<std::string>& names) {
  std::string text(kExcludedHeader);
  std::unordered_set<std::string> written;
  for (const auto& n : names) {
    std::string_view name = base::TrimSpace(n);
    if (name.empty() || name.front() == '#' || name.size() > kMaxExcludedName) continue;
    if (!written.insert(base::ToLower(name)).second) continue;
    text.append(name).append("\r\n");
  }
  {
    std::lock_guard write(listMu_);
    if (auto err = refuseUnread(kExcluded, excludedPath())) return err;
    if (auto err = base::WriteFileAtomic(excludedPath(), text, 0644)) return err;
  }
  loadLists(e);
  return std::nullopt;
}

base::Result<bool> Store::toggleExcluded(engine::Engine& e, std::string_view name) {
  auto names = readExcludedFile();
  // A list we could not read is not ours to replace with one entry.
  if (!names.ok() && !names.error().NotExist()) return unreadList(excludedPath(), names.error());
  std::vector<std::string> list;
  if (names.ok()) list = std::move(names).value();
  size_t removed =
      std::erase_if(list, [&](const std::string& n) { return base::EqualFold(n, name); });
  if (removed == 0) list.emplace_back(name);
  if (auto err = saveExcluded(e, list)) return *err;
  return removed == 0;
}

bool Store::isExcluded(std::string_view front) {
  std::string lower = base::ToLower(front);
  if (lower.ends_with(kOwnBundleLine)) return true;
  std::lock_guard lock(stateMu);
  std::string_view rest = lower;
  while (true) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && excludedApps.contains(line)) return true;
    if (nl == std::string_view::npos) return false;
    rest.remove_prefix(nl + 1);
  }
}

}  // namespace storage
