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

std::string sizeText(size_t bound) {
  if (bound % (1 << 20) != 0) return std::to_string(bound) + " bytes";
  return std::to_string(bound >> 20) + " MiB";
}

// Takes a word just added off the whitelist again when that took the
// whitelist past its bound.
base::Result<bool> keepWithinBound(engine::Engine& e, std::string_view word) {
  if (e.WhitelistBytes() <= engine::kMaxWhitelistBytes) return true;
  e.RemoveWhitelist(word);
  return base::Error{"Your whitelist is full (its file may hold up to 8 MiB), so \"" +
                         std::string(base::TrimSpace(word)) + "\" was not added.",
                     EFBIG};
}

// Whether the bytes hold a character of more than one byte in valid UTF-8.
bool holdsUtf8Character(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    auto [cp, len] = base::DecodeAt(bytes, i);
    if (len > 1) return true;
    i += len;
  }
  return false;
}

// A read error's reason alone: system errors name the path before it.
std::string reasonOnly(const std::string& path, std::string reason) {
  std::string named = path + ": ";
  if (size_t at = reason.find(named); at != std::string::npos) reason.erase(0, at + named.size());
  return reason;
}

}  // namespace

base::Result<std::string> Store::readList(const std::string& path, size_t bound) const {
  // List files come from hand edits and from other computers: never more
  // than the largest we write.
  auto bytes = base::ReadFileBounded(path, bound);
  if (bytes.ok() && bytes->size() > bound) {
    return base::Error{"read " + path + ": file is larger than " + sizeText(bound), EFBIG};
  }
  return bytes;
}

base::Result<std::vector<Replacement>> Store::readReplacementList(const std::string& path,
                                                                  base::Status& keep) const {
  keep.reset();
  auto bytes = readList(path, maxReplacementBytes_);
  if (!bytes.ok()) return bytes.error();
  // A list saved in another encoding is read as a whitelist file is (UTF-16
  // with its mark, otherwise Latin-1) and written back in UTF-8, so that no
  // entry is garbled; UTF-8 is parsed where it lies.
  if (base::ValidUtf8(*bytes)) return engine::ParseReplacementList(*bytes);
  if (!engine::isUtf16Bom(*bytes) && holdsUtf8Character(*bytes)) {
    // UTF-8 and stray bytes of another encoding: neither reading keeps every
    // entry, so the list is used as UTF-8 but never written over.
    keep = base::Error{"read " + path +
                           ": it mixes UTF-8 with another encoding, so some of its "
                           "characters cannot be told; save it again in UTF-8",
                       EILSEQ};
    return engine::ParseReplacementList(base::ToValidUtf8(*bytes));
  }
  return engine::ParseReplacementList(engine::decodeText(*bytes));
}

base::Error tooLargeToSave(std::string_view what, size_t bound) {
  return base::Error{std::string(what) + " would take a file of over " + sizeText(bound) +
                         ", larger than the app can read back, so nothing was saved.",
                     EFBIG};
}

base::Error unreadList(const std::string& path, const base::Error& err) {
  return base::Error{"The list file \"" + path +
                         "\" could not be read, so it is left as it is until it can be: " +
                         reasonOnly(path, err.message) + ".",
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

base::Status Store::refuseUnreadAfterSave(ListSlot slot, const std::string& path) const {
  const auto& u = unread_[slot];
  if (!u || u->path != path) return std::nullopt;
  return base::Error{"The list file \"" + path + "\" was written but could not be read back: " +
                     reasonOnly(path, u->reason) + "."};
}

void Store::settle(std::initializer_list<std::string> paths) {
  using namespace std::chrono;
  // A file written without a pause must not hold a save for ever.
  const auto giveUp = steady_clock::now() + 3 * settleTime_;
  // Looks often enough that a change is noticed soon after it lands.
  const auto step = std::max<steady_clock::duration>(settleTime_ / 10, milliseconds(1));
  bool waited = false;
  while (true) {
    // Stillness is what we have watched ourselves: a file's date may come
    // from another computer's clock.
    auto now = steady_clock::now();
    auto stillAt = now - settleTime_;
    for (const auto& path : paths) {
      auto info = base::Stat(path);
      if (!info.ok() || !info->exists) continue;
      stillAt = std::max(stillAt, observe(path, info->mtimeNs ^ info->size).since);
    }
    auto left = stillAt + settleTime_ - now;
    if (left <= steady_clock::duration::zero()) return;
    if (now >= giveUp) {
      ++settleCounts_.gaveUp;
      return;
    }
    if (!waited) ++settleCounts_.waited;
    waited = true;
    std::this_thread::sleep_for(std::min({left, giveUp - now, step}));
  }
}

const Store::Seen& Store::observe(const std::string& path, int64_t stamp) {
  auto [at, fresh] = seen_.try_emplace(path);
  if (fresh || at->second.stamp != stamp) at->second = {stamp, std::chrono::steady_clock::now()};
  return at->second;
}

void Store::noteOwnWrite(const std::string& path) {
  seen_[path] = {fileStamp(path), std::chrono::steady_clock::time_point::min()};
}

int64_t fileStamp(const std::string& path) {
  auto info = base::Stat(path);
  // A link to nothing has a stamp of its own, so that its target's coming
  // back shows.
  if (!info.ok() || !(info->exists || info->dangling)) return 0;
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
  // we read shows at the next poll; and noted as seen, so that a later save
  // need not wait for a file that has kept it since.
  Stamps now;
  std::string wl = whitelistPath();
  now[0] = fileStamp(wl);
  observe(wl, now[0]);
  now[0] ^= static_cast<int64_t>(wl.size());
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
  observe(rp, now[1]);
  base::Status keep;
  auto entries = readReplacementList(rp, keep);
  noteRead(kReplacements, rp, entries.ok() ? keep : entries.error());
  if (entries.ok()) {
    list = std::move(entries).value();
  } else if (entries.error().NotExist()) {
    list.emplace();
  }
  if (list) {
    auto twins = engine::ResolveSpaceTwins(*list);
    // The entries leave the list only once they are safe in the other file;
    // until then the list stays as the file holds it, so no save drops them.
    // The list is rewritten where it was read, never into another folder.
    if (!keep && !twins.setAside.empty() && !setAsideLocked(twins.setAside)) {
      *list = std::move(twins.kept);
      (void)base::WriteFileAtomic(
          rp, engine::FormatReplacementList(engine::replacementsHeader, *list), 0644);
      noteOwnWrite(rp);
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

  // Unset when the file is there but cannot be read, as above.
  std::optional<std::vector<std::string>> names;
  std::optional<decltype(excludedApps)> excluded;
  now[2] = fileStamp(excludedPath());
  observe(excludedPath(), now[2]);
  auto read = readExcludedFile();
  noteRead(kExcluded, excludedPath(), read.ok() ? base::Status() : read.error());
  if (read.ok() || read.error().NotExist()) {
    names.emplace(read.ok() ? std::move(read).value() : std::vector<std::string>{});
    excluded.emplace();
    for (const auto& n : *names) excluded->insert(base::ToLower(n));
  }

  std::lock_guard lock(stateMu);
  const bool shownUnread = unreadExcludedView_ && unreadExcludedView_->version == excludedVersion;
  if (names) {
    excludedApps = std::move(*excluded);
    if (shownUnread || *names != excludedNames) {
      excludedNames = std::move(*names);
      ++excludedVersion;
    }
  } else if (!shownUnread) {
    // The list stays in use, but a window shown it now has not seen the file.
    unreadExcludedView_ = UnreadView{++excludedVersion, *unread_[kExcluded]};
  }
  if (list && *list != loadedReplacements) {
    loadedReplacements = std::move(*list);
    ++replacementsVersion;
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

void Store::takeIn(engine::Engine& e) {
  std::lock_guard write(listMu_);
  // The callers (the import merge, the sync switch) may write any list.
  settle({pathOf(kWhitelist), pathOf(kReplacements), pathOf(kExcluded)});
  (void)pollLists(e);
}

void Store::takeIn(engine::Engine& e, ListSlot slot) {
  settle({pathOf(slot)});
  (void)pollLists(e);
}

base::Status Store::saveWhitelist(engine::Engine& e) {
  std::lock_guard write(listMu_);
  std::string path = whitelistPath();
  if (auto err = refuseUnread(kWhitelist, path)) return err;
  auto err = e.SaveWhitelistFile(path);
  if (!err) noteOwnWrite(path);
  // Only our own file's stamp: an outside edit of another list since the
  // last poll must still be noticed.
  int64_t stamp = fileStamp(path) ^ static_cast<int64_t>(path.size());
  std::lock_guard lock(stateMu);
  listStamps[0] = stamp;
  return err;
}

base::Result<bool> Store::changeWhitelist(engine::Engine& e, const WhitelistChange& change) {
  std::lock_guard write(listMu_);
  takeIn(e, kWhitelist);
  if (auto err = refuseUnread(kWhitelist, whitelistPath())) return *err;
  auto changed = change(e);
  if (!changed.ok() || !*changed) return changed;
  if (auto err = saveWhitelist(e)) return *err;
  return true;
}

base::Result<bool> Store::addWhitelistWord(engine::Engine& e, std::string_view word) {
  return changeWhitelist(e, [&](engine::Engine& en) -> base::Result<bool> {
    if (!en.AddWhitelist(word)) return false;
    return keepWithinBound(en, word);
  });
}

base::Status Store::removeWhitelistWord(engine::Engine& e, std::string_view word) {
  auto saved = changeWhitelist(e, [&](engine::Engine& en) -> base::Result<bool> {
    en.RemoveWhitelist(word);
    return true;
  });
  return saved.ok() ? base::Status() : saved.error();
}

base::Status Store::saveTaughtWord(engine::Engine& e, std::string_view word) {
  // The engine holds the word already, unless taking in the file dropped it.
  auto saved = changeWhitelist(e, [&](engine::Engine& en) -> base::Result<bool> {
    en.AddWhitelist(word);
    return keepWithinBound(en, word);
  });
  return saved.ok() ? base::Status() : saved.error();
}

base::Result<engine::WhitelistImport> Store::importWhitelist(engine::Engine& e,
                                                             const std::string& path,
                                                             base::Status& saveError) {
  std::optional<engine::WhitelistImport> counts;
  auto saved = changeWhitelist(e, [&](engine::Engine& en) -> base::Result<bool> {
    auto got = en.ImportWhitelist(path);
    if (!got.ok()) return got.error();
    counts = *got;
    return counts->added > 0;
  });
  saveError.reset();
  if (!counts) return saved.error();
  if (!saved.ok()) saveError = saved.error();
  return *counts;
}

base::Status Store::saveReplacements(engine::Engine& e, const std::vector<Replacement>& list) {
  std::lock_guard write(listMu_);
  std::string path = replacementsPath();
  if (auto err = refuseUnread(kReplacements, path)) return err;
  std::string text = engine::FormatReplacementList(engine::replacementsHeader, list);
  if (text.size() > maxReplacementBytes_) {
    return tooLargeToSave("These text replacements", maxReplacementBytes_);
  }
  if (auto err = base::WriteFileAtomic(path, text, 0644)) return err;
  noteOwnWrite(path);
  loadLists(e);
  return refuseUnreadAfterSave(kReplacements, path);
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
  takeIn(e, kReplacements);
  {
    std::lock_guard lock(stateMu);
    if (replacementsVersion != from) return base::Error{std::string(kListChanged)};
  }
  return saveReplacements(e, list);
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
  auto text = readList(excludedPath(), kMaxExcludedBytes);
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

base::Status Store::writeExcluded(engine::Engine& e, const std::vector<std::string>& names) {
  std::string text(kExcludedHeader);
  std::unordered_set<std::string> written;
  for (const auto& n : names) {
    std::string_view name = base::TrimSpace(n);
    if (name.empty() || name.front() == '#' || name.size() > kMaxExcludedName) continue;
    if (!written.insert(base::ToLower(name)).second) continue;
    text.append(name).append("\r\n");
  }
  if (text.size() > kMaxExcludedBytes)
    return tooLargeToSave("This list of apps", kMaxExcludedBytes);
  std::lock_guard write(listMu_);
  std::string path = excludedPath();
  if (auto err = refuseUnread(kExcluded, path)) return err;
  if (auto err = base::WriteFileAtomic(path, text, 0644)) return err;
  noteOwnWrite(path);
  loadLists(e);
  return refuseUnreadAfterSave(kExcluded, path);
}

base::Status Store::saveExcluded(engine::Engine& e, const std::vector<std::string>& names,
                                 std::optional<int64_t> version) {
  std::lock_guard write(listMu_);
  // Holding listMu_, the loaded list and its version cannot change under us.
  const int64_t loaded = excludedVersion;
  const std::vector<std::string> base = excludedNames;
  const int64_t from = version.value_or(loaded);
  takeIn(e, kExcluded);
  if (auto err = refuseUnread(kExcluded, excludedPath())) return err;
  if (unreadExcludedView_ && unreadExcludedView_->version == from) {
    const Unread& why = unreadExcludedView_->why;
    return unreadList(why.path, base::Error{why.reason});
  }
  // Only the list loaded before the take-in is known to us: the change of a
  // window that showed an older one cannot be worked out.
  if (from != loaded) return base::Error{std::string(kAppsChanged)};
  if (excludedNames == base) return writeExcluded(e, names);
  // The file changed since the list the window's change was made against:
  // apply that change, the names it adds and the ones it takes off, to the
  // file as it is now.
  auto key = [](std::string_view n) { return base::ToLower(base::TrimSpace(n)); };
  std::unordered_set<std::string> before, sent;
  for (const auto& n : base) before.insert(key(n));
  for (const auto& n : names) sent.insert(key(n));
  std::vector<std::string> merged;
  for (const auto& n : excludedNames) {
    if (!before.contains(key(n)) || sent.contains(key(n))) merged.push_back(n);
  }
  for (const auto& n : names) {
    if (!before.contains(key(n))) merged.push_back(n);
  }
  return writeExcluded(e, merged);
}

base::Result<bool> Store::toggleExcluded(engine::Engine& e, std::string_view name) {
  std::lock_guard write(listMu_);
  settle({excludedPath()});
  auto names = readExcludedFile();
  // A list we could not read is not ours to replace with one entry.
  if (!names.ok() && !names.error().NotExist()) return unreadList(excludedPath(), names.error());
  std::vector<std::string> list;
  if (names.ok()) list = std::move(names).value();
  size_t removed =
      std::erase_if(list, [&](const std::string& n) { return base::EqualFold(n, name); });
  if (removed == 0) list.emplace_back(name);
  if (auto err = writeExcluded(e, list)) return *err;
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
