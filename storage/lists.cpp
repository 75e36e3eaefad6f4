#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <optional>
#include <thread>
#include <unordered_map>

#include "base/files.h"
#include "base/unicode.h"
#include "storage/store.h"

namespace storage {

namespace {

using engine::Replacement;

constexpr size_t kMaxExcludedName = 120;
constexpr auto kPollInterval = std::chrono::seconds(2);
// How often a save takes in a file that changed under it before it gives
// up: only a file someone keeps changing gets that far.
constexpr int kAttempts = 3;

constexpr std::string_view kExcludedHeader =
    "# Apps where Quillmend is switched off, one per line.\r\n";
constexpr std::string_view kSetAsideIntro =
    "# Short forms taken out of My Text Replacements because another short form differs from "
    "them only\r\n"
    "# in the spaces at the end, so they could never work. Copy a line back into the app if you "
    "want it.\r\n";
constexpr std::string_view kOwnBundleLine = "\ncom.brindlewood.quillmend";
constexpr std::string_view kSetAsideName = "replacements set aside.txt";

// "DD-MM-YYYY HH:MM" in local time.
std::string localMinute() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%d-%m-%Y %H:%M", &local);
  return buf;
}

// Takes a word just added off the whitelist again when that took the
// whitelist past its bound.
base::Result<bool> keepWithinBound(engine::Engine& e, std::string_view word) {
  if (e.WhitelistBytes() <= engine::kMaxWhitelistBytes) return true;
  e.RemoveWhitelist(word);
  return base::Sentence("Your whitelist is full (its file may hold up to 8 MiB), so \"" +
                            std::string(base::TrimSpace(word)) + "\" was not added.",
                        EFBIG);
}

}  // namespace

int64_t versionFromClock(int64_t last) {
  auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  return std::max<int64_t>(last + 1, now);
}

base::Error tooLargeToSave(std::string_view what, size_t bound) {
  return base::Sentence(std::string(what) + " would take a file of over " + base::SizeText(bound) +
                            ", larger than the app can read back, so nothing was saved.",
                        EFBIG);
}

void Store::noteRead(ListSlot slot, const std::string& path, const base::Status& why) {
  if (!why) {
    unread_[slot].reset();
  } else {
    unread_[slot] = Unread{
        path, unusableList(path, *why),
        why->kind == base::ErrorKind::sentence ? std::string() : reasonOnly(path, why->message)};
  }
}

base::Status Store::refuseUnread(ListSlot slot, const std::string& path) const {
  const auto& u = unread_[slot];
  if (!u || u->path != path) return std::nullopt;
  return u->why;
}

base::Status Store::refuseUnreadAfterSave(ListSlot slot, const std::string& path) const {
  const auto& u = unread_[slot];
  if (!u || u->path != path) return std::nullopt;
  if (u->reason.empty()) return u->why;
  return base::Sentence("The list file \"" + path +
                        "\" was written but could not be read back: " + u->reason + ".");
}

std::vector<std::string> Store::listFiles() {
  static constexpr std::string_view kDataFiles[] = {
      "settings.json", "whitelist.txt", "replacements.txt", "excluded_apps.txt", kSetAsideName};
  static constexpr std::string_view kSyncFiles[] = {"whitelist.txt", "replacements.txt",
                                                    kSetAsideName};
  std::vector<std::string> out;
  for (auto name : kDataFiles) out.push_back(base::JoinPath(dataDir_, name));
  std::string folder;
  {
    std::lock_guard lock(stateMu);
    folder = settings.SyncFolder;
  }
  for (const std::string& dir :
       {folder.empty() ? std::string() : base::JoinPath(folder, kSyncSubfolder), pendingSync_}) {
    if (dir.empty()) continue;
    for (auto name : kSyncFiles) out.push_back(base::JoinPath(dir, name));
  }
  return out;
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
  loadLists(e, false);
}

void Store::loadLists(engine::Engine& e, bool rereadWords) {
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
  // we read shows at the next poll; and noted as seen, so that a later save
  // need not wait for a file that has kept it since.
  Stamps now;
  Stamps before;
  {
    std::lock_guard lock(stateMu);
    before = listStamps;
  }
  // Whether a list's file is to be read: false when the file was there and
  // has just gone missing, as it may be on its way back (an editor or a sync
  // client replacing it). Its list then stays as it was, and its old stamp
  // with it, so that every poll looks again until the file is back or has
  // been missing long enough to count as gone.
  auto look = [&](ListSlot slot, const std::string& path, int64_t mix = 0) {
    now[slot] = fileStamp(path);
    files_.observe(path, now[slot]);
    if (files_.missingForAMoment(path)) {
      now[slot] = before[slot];
      return false;
    }
    now[slot] ^= mix;
    return true;
  };
  std::string wl = whitelistPath();
  // The engine's words are newer than an unchanged file: a word added but
  // not yet saved must not be dropped by a load that something else caused.
  // A file we could not use is looked at again, as what kept it off limits
  // (another list leading to it) may have gone without it changing.
  if (look(kWhitelist, wl, static_cast<int64_t>(wl.size())) &&
      (now[0] != before[0] || rereadWords || unread_[kWhitelist])) {
    auto words = readList(kWhitelist, wl);
    if (words.ok()) {
      e.SetWhitelist(engine::parseWords(words->text).words);
      noteRead(kWhitelist, wl, words->keep);
    } else if (words.error().NotExist()) {
      e.SetWhitelist({});
      noteRead(kWhitelist, wl, std::nullopt);
    } else {
      noteRead(kWhitelist, wl, words.error());
    }
  }

  // Empty when the file is missing; unset when it exists but cannot be read,
  // which keeps what was loaded before rather than have a later save write
  // an empty list over the user's entries.
  std::optional<std::vector<Replacement>> list;
  std::string rp = replacementsPath();
  base::Status keep;
  if (look(kReplacements, rp)) {
    auto read = readList(kReplacements, rp);
    if (read.ok()) {
      keep = std::move(read->keep);
      list = engine::ParseReplacementList(read->text);
      noteRead(kReplacements, rp, keep);
    } else if (read.error().NotExist()) {
      list.emplace();
      noteRead(kReplacements, rp, std::nullopt);
    } else {
      noteRead(kReplacements, rp, read.error());
    }
  }
  twinsPending_ = false;
  if (list) {
    auto twins = engine::ResolveSpaceTwins(*list);
    // The entries leave the list only once they are safe in the other file;
    // until then the list stays as the file holds it, so no save drops them.
    // The list is rewritten where it was read, never into another folder,
    // and only once it is still: a writer still busy with it would write
    // the rest into the file we replaced.
    if (!keep && !twins.setAside.empty()) {
      if (!files_.still(rp)) {
        twinsPending_ = true;
      } else if (!setAsideLocked(twins.setAside)) {
        std::string text = engine::FormatReplacementList(engine::replacementsHeader, twins.kept);
        if (!files_.write(rp, text, 0644)) {
          *list = std::move(twins.kept);
          now[1] = fileStamp(rp);  // our own rewrite must not cause a reload
        }
      }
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

  // Unset when the file is there but cannot be read, as above.
  std::optional<std::vector<std::string>> names;
  std::optional<decltype(excludedApps)> excluded;
  std::string ex = excludedPath();
  const bool appsAway = !look(kExcluded, ex);
  if (!appsAway) {
    auto read = readList(kExcluded, ex);
    if (read.ok()) {
      names.emplace();
      engine::ForEachListLine(read->text,
                              [&](std::string_view line) { names->emplace_back(line); });
      noteRead(kExcluded, ex, read->keep);
    } else if (read.error().NotExist()) {
      names.emplace();
      noteRead(kExcluded, ex, std::nullopt);
    } else {
      noteRead(kExcluded, ex, read.error());
    }
  }
  if (names) {
    excluded.emplace();
    for (const auto& n : *names) excluded->insert(base::ToLower(n));
  }

  std::lock_guard lock(stateMu);
  const bool shownUnread = unreadExcludedView_ && unreadExcludedView_->version == excludedVersion;
  if (names) {
    excludedApps = std::move(*excluded);
    if (shownUnread || *names != excludedNames) {
      excludedNames = std::move(*names);
      excludedVersion = versionFromClock(excludedVersion);
    }
  } else if (!shownUnread && !appsAway) {
    // The list stays in use, but a window shown it now has not seen the file.
    excludedVersion = versionFromClock(excludedVersion);
    unreadExcludedView_ = UnreadView{excludedVersion, *unread_[kExcluded]};
  }
  if (list && *list != loadedReplacements) {
    loadedReplacements = std::move(*list);
    replacementsVersion = versionFromClock(replacementsVersion);
  }
  listStamps = now;
  syncProblem = std::move(problem);
}

bool Store::pollLists(engine::Engine& e) {
  // A save in progress changes the stamps before its own load records them:
  // looking only after it has ended spares a second load of the whole list.
  std::lock_guard write(listMu_);
  Stamps now = stamps();
  bool changed;
  {
    std::lock_guard lock(stateMu);
    changed = now != listStamps;
  }
  if (changed || twinsPending_) loadLists(e);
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

std::string Store::pathOf(ListSlot slot) {
  switch (slot) {
    case kWhitelist:
      return whitelistPath();
    case kReplacements:
      return replacementsPath();
    case kExcluded:
      break;
  }
  return excludedPath();
}

base::Status Store::takeIn(engine::Engine& e) {
  std::lock_guard write(listMu_);
  // The callers (the import merge, the sync switch) may write any list.
  return takeIn(e, {pathOf(kWhitelist), pathOf(kReplacements), pathOf(kExcluded)}, false);
}

base::Status Store::takeIn(engine::Engine& e, std::initializer_list<std::string> paths,
                           bool rereadWords) {
  if (auto busy = files_.settle(paths)) return busy;
  if (rereadWords) {
    loadLists(e, true);
  } else {
    (void)pollLists(e);
  }
  return std::nullopt;
}

base::Status Store::saveList(engine::Engine& e, ListSlot slot, const Change& change) {
  std::lock_guard write(listMu_);
  std::string path;
  for (int attempt = 1;; ++attempt) {
    path = pathOf(slot);
    // A file that changed under the last attempt may have kept its stamp:
    // the words are read again whatever it says.
    if (auto busy = takeIn(e, {path}, attempt > 1)) return busy;
    if (auto err = refuseUnread(slot, path)) return err;
    auto edit = change();
    if (!edit.ok()) return edit.error();
    if (!*edit) return std::nullopt;
    auto err = files_.write(path, (*edit)->bytes, slot == kWhitelist ? 0600 : 0644);
    if (!err) break;
    if ((*edit)->undo) (*edit)->undo();
    if (err->kind != base::ErrorKind::changed) return err;
    if (attempt == kAttempts) return ListFiles::busy(path);
  }
  if (slot == kWhitelist) {
    noteWordsSaved(path);
    return std::nullopt;
  }
  loadLists(e);
  return refuseUnreadAfterSave(slot, path);
}

base::Status Store::saveWhitelist(engine::Engine& e) {
  std::lock_guard write(listMu_);
  std::string path = whitelistPath();
  if (auto busy = files_.settle({path})) return busy;
  if (auto err = refuseUnread(kWhitelist, path)) return err;
  auto text = e.WhitelistText();
  if (!text.ok()) return text.error();
  if (auto err = files_.write(path, *text, 0600, ListFiles::Expect::anything)) return err;
  noteWordsSaved(path);
  return std::nullopt;
}

void Store::noteWordsSaved(const std::string& path) {
  // The engine holds the words already: only our own file's stamp is noted,
  // so that our save causes no reload while an outside edit of another list
  // since the last poll is still noticed.
  int64_t stamp = fileStamp(path) ^ static_cast<int64_t>(path.size());
  std::lock_guard lock(stateMu);
  listStamps[0] = stamp;
}

base::Result<ListText> Store::readList(ListSlot slot, const std::string& path) {
  switch (slot) {
    case kWhitelist:
      return files_.read(path, engine::kMaxWhitelistBytes, base::SizeMeasure::crlfAsOne);
    case kReplacements:
      return files_.read(path, maxReplacementBytes_);
    case kExcluded:
      break;
  }
  return files_.read(path, kMaxExcludedBytes);
}

base::Result<bool> Store::changeWhitelist(engine::Engine& e, const WhitelistChange& change) {
  bool saved = false;
  auto err = saveList(e, kWhitelist, [&]() -> base::Result<std::optional<Edit>> {
    Edit edit;
    auto changed = change(e, edit.undo);
    if (!changed.ok()) return changed.error();
    if (!*changed) return std::optional<Edit>();
    auto text = e.WhitelistText();
    if (!text.ok()) {
      if (edit.undo) edit.undo();
      return text.error();
    }
    edit.bytes = std::move(*text);
    saved = true;
    return std::optional<Edit>(std::move(edit));
  });
  if (err) return *err;
  return saved;
}

base::Result<bool> Store::addWhitelistWord(engine::Engine& e, std::string_view word) {
  return changeWhitelist(
      e, [&](engine::Engine& en, std::function<void()>& undo) -> base::Result<bool> {
        if (!en.AddWhitelist(word)) return false;
        undo = [&en, word] { en.RemoveWhitelist(word); };
        return keepWithinBound(en, word);
      });
}

base::Status Store::removeWhitelistWord(engine::Engine& e, std::string_view word) {
  auto saved = changeWhitelist(
      e, [&](engine::Engine& en, std::function<void()>& undo) -> base::Result<bool> {
        if (en.RemoveWhitelist(word)) undo = [&en, word] { en.AddWhitelist(word); };
        return true;
      });
  return saved.ok() ? base::Status() : saved.error();
}

base::Status Store::saveTaughtWord(engine::Engine& e, std::string_view word) {
  // The engine holds the word already, unless taking in the file dropped it.
  auto saved = changeWhitelist(
      e, [&](engine::Engine& en, std::function<void()>& undo) -> base::Result<bool> {
        en.AddWhitelist(word);
        undo = [&en, word] { en.RemoveWhitelist(word); };
        return keepWithinBound(en, word);
      });
  if (saved.ok()) return std::nullopt;
  // A word that is not kept on the whitelist is not left in the engine.
  e.RemoveWhitelist(word);
  return saved.error();
}

base::Result<engine::WhitelistImport> Store::importWhitelist(engine::Engine& e,
                                                             const std::string& path,
                                                             base::Status& saveError) {
  std::optional<engine::WhitelistImport> counts;
  auto saved = changeWhitelist(
      e, [&](engine::Engine& en, std::function<void()>& undo) -> base::Result<bool> {
        auto got = en.ImportWhitelist(path);
        if (!got.ok()) return got.error();
        counts = std::move(*got);
        undo = [&en, added = std::move(counts->words)] {
          for (const auto& w : added) en.RemoveWhitelist(w);
        };
        return counts->added > 0;
      });
  saveError.reset();
  if (!counts) return saved.error();
  if (!saved.ok()) saveError = saved.error();
  return *counts;
}

base::Status Store::changeReplacements(engine::Engine& e, const ReplacementsChange& change) {
  return saveList(e, kReplacements, [&]() -> base::Result<std::optional<Edit>> {
    // Loads replace the list only under listMu_, which we hold: it is read
    // in place rather than copied.
    auto next = change(loadedReplacements);
    if (!next.ok()) return next.error();
    if (!*next) return std::optional<Edit>();
    std::string text = engine::FormatReplacementList(engine::replacementsHeader, **next);
    if (text.size() > maxReplacementBytes_) {
      return tooLargeToSave("These text replacements", maxReplacementBytes_);
    }
    return std::optional<Edit>(Edit{std::move(text), {}});
  });
}

base::Status Store::saveReplacements(engine::Engine& e, const std::vector<Replacement>& list) {
  return changeReplacements(
      e, [&](const std::vector<Replacement>&) -> base::Result<const std::vector<Replacement>*> {
        return &list;
      });
}

base::Status Store::saveEditedReplacements(engine::Engine& e, const std::vector<Replacement>& list,
                                           std::optional<int64_t> version) {
  std::lock_guard write(listMu_);
  int64_t from;
  {
    std::lock_guard lock(stateMu);
    from = version.value_or(replacementsVersion);
  }
  // Taking in the file's change and then writing the window's list would
  // still drop it: the window must show it first.
  return changeReplacements(
      e, [&](const std::vector<Replacement>&) -> base::Result<const std::vector<Replacement>*> {
        std::lock_guard lock(stateMu);
        if (replacementsVersion != from) return base::Sentence(std::string(kListChanged));
        return &list;
      });
}

base::Status Store::setAside(const std::vector<Replacement>& list) {
  std::lock_guard write(listMu_);
  return setAsideLocked(list);
}

base::Status Store::setAsideLocked(const std::vector<Replacement>& list) {
  if (list.empty()) return std::nullopt;
  std::string path = listPath(kSetAsideName);
  // An entry that is in the file already (set aside before, while the list
  // it came from could not be rewritten) is not added again.
  std::unordered_set<std::string> there;
  auto file = base::ReadTextFile(path, maxReplacementBytes_);
  if (file.ok()) {
    engine::ForEachListLine(file->text, [&](std::string_view line) { there.emplace(line); });
  }
  std::vector<Replacement> fresh;
  for (const auto& r : list) {
    std::string line = engine::FormatReplacementList("", {r});
    if (!there.contains(std::string(base::TrimSpace(line)))) fresh.push_back(r);
  }
  if (fresh.empty()) return std::nullopt;
  // A new file begins with its introduction; a link to nothing is no new
  // file (the append refuses it).
  std::string header;
  if (!file.ok() && file.error().NotExist()) header = kSetAsideIntro;
  header += "# " + localMinute() + "\r\n";
  return files_.append(path, engine::FormatReplacementList(header, fresh));
}

std::vector<std::string> Store::readExcluded() {
  auto file = base::ReadTextFile(excludedPath(), kMaxExcludedBytes);
  std::vector<std::string> out;
  if (!file.ok()) return out;
  engine::ForEachListLine(file->text, [&](std::string_view line) { out.emplace_back(line); });
  return out;
}

base::Result<std::string> Store::excludedText(const std::vector<std::string>& names) const {
  std::string text(kExcludedHeader);
  std::unordered_set<std::string> written;
  for (const auto& n : names) {
    std::string_view name = base::TrimSpace(n);
    if (name.empty() || name.front() == '#' || name.size() > kMaxExcludedName) continue;
    if (!written.insert(base::ToLower(name)).second) continue;
    text.append(name).append("\r\n");
    // Refused as soon as it is too large, before the rest is looked at.
    if (text.size() > kMaxExcludedBytes) {
      return tooLargeToSave("This list of apps", kMaxExcludedBytes);
    }
  }
  return text;
}

base::Status Store::saveExcluded(engine::Engine& e, const std::vector<std::string>& names,
                                 std::optional<int64_t> version) {
  std::lock_guard write(listMu_);
  // Holding listMu_, the loaded list and its version cannot change under us
  // but by our own take-in.
  int64_t loaded;
  std::vector<std::string> shown;
  {
    std::lock_guard lock(stateMu);
    loaded = excludedVersion;
    shown = excludedNames;
  }
  const int64_t from = version.value_or(loaded);
  return saveList(e, kExcluded, [&]() -> base::Result<std::optional<Edit>> {
    if (unreadExcludedView_ && unreadExcludedView_->version == from) {
      return unreadExcludedView_->why.why;
    }
    // Only the list loaded before the take-in is known to us: the change of
    // a window that showed an older one cannot be worked out.
    if (from != loaded) return base::Sentence(std::string(kAppsChanged));
    base::Result<std::string> text = std::string();
    if (excludedNames == shown) {
      text = excludedText(names);
    } else {
      // The file changed since the list the window's change was made
      // against: apply that change, the names it adds and the ones it takes
      // off, to the file as it is now.
      auto key = [](std::string_view n) { return base::ToLower(base::TrimSpace(n)); };
      std::unordered_set<std::string> before, sent;
      for (const auto& n : shown) before.insert(key(n));
      for (const auto& n : names) sent.insert(key(n));
      std::vector<std::string> merged;
      for (const auto& n : excludedNames) {
        if (!before.contains(key(n)) || sent.contains(key(n))) merged.push_back(n);
      }
      for (const auto& n : names) {
        if (!before.contains(key(n))) merged.push_back(n);
      }
      text = excludedText(merged);
    }
    if (!text.ok()) return text.error();
    return std::optional<Edit>(Edit{std::move(*text), {}});
  });
}

base::Result<bool> Store::toggleExcluded(engine::Engine& e, std::string_view name) {
  bool nowExcluded = false;
  auto err = saveList(e, kExcluded, [&]() -> base::Result<std::optional<Edit>> {
    std::vector<std::string> list = excludedNames;
    size_t removed =
        std::erase_if(list, [&](const std::string& n) { return base::EqualFold(n, name); });
    if (removed == 0) list.emplace_back(name);
    nowExcluded = removed == 0;
    auto text = excludedText(list);
    if (!text.ok()) return text.error();
    return std::optional<Edit>(Edit{std::move(*text), {}});
  });
  if (err) return *err;
  return nowExcluded;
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
