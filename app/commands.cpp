// Import and export of the whitelist and the text replacements, and the
// merge of imported short forms into the user's list.
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "app/app.h"
#include "base/files.h"
#include "base/unicode.h"
#include "imp/imp.h"

namespace app {

using engine::Replacement;

std::string Shell::importWhitelist() {
  auto path = ui.chooseOpenFile("Choose a whitelist file (text, one word per line):");
  if (!path) return "";
  base::Status saveErr;
  auto counts = store.importWhitelist(*appEngine, *path, saveErr);
  // A read failure is reported before a save failure; the skipped count is added only when above
  // zero.
  if (!counts.ok()) return "That file could not be imported: " + counts.error().message;
  if (saveErr) return "The words were read but could not be saved: " + saveErr->message;
  std::string msg = "Imported " + base::BaseName(*path) +
                    ". New words added: " + std::to_string(counts->added) +
                    ". Already on your whitelist: " + std::to_string(counts->present) + ".";
  if (counts->skipped > 0) {
    msg += " Skipped (not a single word): " + std::to_string(counts->skipped) + ".";
  }
  return msg;
}

std::string Shell::exportWhitelist() {
  // Checked before the panel, so an empty whitelist never shows one.
  if (appEngine->Whitelist().empty()) {
    return "Your whitelist is empty, so there is nothing to export yet.";
  }
  auto path = ui.chooseSaveFile("Save your whitelist as:", "Quillmend whitelist.txt");
  if (!path) return "";
  auto n = appEngine->ExportWhitelist(*path);
  if (!n.ok()) return "The whitelist could not be saved there: " + n.error().message;
  return "Saved " + std::to_string(*n) + " words to " + base::BaseName(*path) + ".";
}

std::string Shell::importReplacements() {
  auto path = ui.chooseOpenFile(
      "Choose a file of short forms: CSV, text, or a file exported by another app");
  if (!path) return "";
  return importReplacementsFile(*path);
}

std::string Shell::importReplacementsFile(const std::string& path) {
  return importFile(path).message;
}

Shell::Outcome Shell::importFile(const std::string& path) {
  std::string content;
  // errPlainText is not a failure: it marks the file as a plain list, with its bytes left in
  // content for the plain parser.
  auto read = imp::Read(path, content);
  if (!read.ok()) {
    // Any other error carries the importer's own sentence, returned as it is.
    if (read.error() != imp::errPlainText) return {read.error().message, false};
    // The importer recognised the list from its decoded text; parse that
    // same text, never the raw bytes of a UTF-16 or Latin-1 file.
    auto list = engine::ParseReplacementList(imp::DecodeText(content));
    if (list.empty()) {
      return {"No replacements were found in that file. Each line should look like  omw=On my way",
              false};
    }
    // Only plain-list triggers go through MarkSpaces; pairs from the importer reach merge as read.
    for (auto& r : list) r.Trigger = engine::MarkSpaces(r.Trigger);
    // The plain parser reports no left-out or special entries, hence the zeros.
    return merge(base::BaseName(path), list, 0, 0);
  }
  std::vector<Replacement> list;
  list.reserve(read->Pairs.size());
  for (const auto& p : read->Pairs) list.push_back({p.Trigger, p.Result});
  // The importer's format label joins the file name, as in "snippets.csv (CSV file)".
  std::string name = base::BaseName(path) + " (" + read->Format + ")";
  return merge(name, list, read->Skipped, read->Special);
}

std::string Shell::importMacReplacements() {
  auto list = ui.macReplacements();
  // No list and an empty list give the same sentence.
  if (!list || list->empty()) {
    return "This Mac has no Text Replacements of its own (System Settings › Keyboard › Text "
           "Replacements).";
  }
  return mergeReplacements("this Mac's Text Replacements", *list, 0, 0);
}

std::string Shell::exportReplacements() {
  std::vector<Replacement> list;
  {
    std::lock_guard lock(store.stateMu);
    // Copied under the lock, so the save panel and the write run without holding stateMu.
    list = store.loadedReplacements;
  }
  if (list.empty()) return "You have no text replacements yet, so there is nothing to export.";
  auto path = ui.chooseSaveFile("Save My Text Replacements as:", "Quillmend replacements.txt");
  if (!path) return "";
  std::string text = engine::FormatReplacementList(engine::replacementsHeader, list);
  // In one step: a failure half-way leaves the file that was there.
  if (auto err = base::WriteFileAtomic(*path, text, 0644)) {
    return "The file could not be saved there: " + err->message;
  }
  return "Saved " + std::to_string(list.size()) + " replacements to " + base::BaseName(*path) + ".";
}

std::string Shell::mergeReplacements(std::string_view name,
                                     const std::vector<Replacement>& incoming, int64_t leftOut,
                                     int64_t special) {
  return merge(name, incoming, leftOut, special).message;
}

Shell::Outcome Shell::merge(std::string_view name, const std::vector<Replacement>& incoming,
                            int64_t leftOut, int64_t special) {
  // Each entry's trigger as the list holds it, and that lower-cased.
  std::unordered_map<std::string, size_t> lastOf;
  std::vector<std::string> triggers(incoming.size()), keys(incoming.size());
  for (size_t i = 0; i < incoming.size(); ++i) {
    triggers[i] = engine::NormalTrigger(incoming[i].Trigger);
    keys[i] = base::ToLower(triggers[i]);
    // The last index of each case-folded trigger wins: with "new" at 0 and "NEW" at 1,
    // lastOf["new"] is 1 and only "NEW" is merged.
    lastOf[keys[i]] = i;
  }

  // Worked out on the list as the file holds it at the save, and again
  // should the file change before the save is done.
  int64_t added = 0, updated = 0, already = 0, bad = 0, setAside = 0, empty = 0;
  std::vector<Replacement> kept;
  // The lambda gets the list as loaded and answers the list to save, nullptr for no save, or an
  // error that stops the save.
  auto err = store.changeReplacements(
      *appEngine,
      [&](const std::vector<Replacement>& loaded) -> base::Result<const std::vector<Replacement>*> {
        // Reset at each run, so a second run after the file changed does not add to the first
        // run's counts.
        added = updated = already = bad = setAside = empty = 0;
        std::vector<Replacement> current = loaded;
        std::unordered_map<std::string, size_t> at;
        for (size_t i = 0; i < current.size(); ++i) {
          // emplace keeps the first index when the loaded list holds two triggers that differ only
          // in case.
          at.emplace(base::ToLower(current[i].Trigger), i);
        }
        std::unordered_set<std::string> appended;
        for (size_t i = 0; i < incoming.size(); ++i) {
          if (lastOf[keys[i]] != i) continue;
          const std::string& t = triggers[i];
          std::string r = base::ReplaceAll(incoming[i].Result, "\r\n", "\n");
          size_t b = r.find_first_not_of(" \t\r");
          size_t e = r.find_last_not_of(" \t\r");
          // CR LF becomes LF, then spaces, tabs and CRs are trimmed from both ends: "  trailing
          // twin\r\n" becomes "trailing twin\n", and "  \r\n " becomes "\n", which counts as blank
          // below.
          r = b == std::string::npos ? "" : r.substr(b, e - b + 1);
          // A NUL cannot be kept in the list file: it would not read back.
          if (base::IsBlank(t) || base::IsBlank(r) || t.find('\0') != std::string::npos ||
              r.find('\0') != std::string::npos) {
            ++empty;
            continue;
          }
          // Checked on the trigger only; a text may hold = or #.
          if (t.find_first_of("=#") != std::string::npos) {
            ++bad;
            continue;
          }
          const std::string& lower = keys[i];
          // Matched without regard to case; the stored trigger keeps its spelling and only its
          // text changes, so "OMW" updates "omw".
          if (auto it = at.find(lower); it != at.end()) {
            Replacement& cur = current[it->second];
            if (cur.Result == r) {
              ++already;
            } else {
              cur.Result = r;
              ++updated;
            }
            continue;
          }
          // Recorded so the set-aside step can tell a newly added entry from one that was already
          // there.
          at.emplace(lower, current.size());
          current.push_back({t, r});
          appended.insert(lower);
          ++added;
        }

        // An entry leaves the list only once it is safe in the other file.
        auto twins = engine::ResolveSpaceTwins(current);
        // The set-aside entries are written before the new list is answered; if that write fails,
        // the error goes back and no list is saved.
        if (auto err = store.setAside(twins.setAside)) return *err;
        setAside = static_cast<int64_t>(twins.setAside.size());
        for (const auto& s : twins.setAside)
          if (appended.contains(base::ToLower(s.Trigger))) --added;
        // Nothing changed, so nothing is written, as when every entry was already there.
        if (updated + added + setAside == 0) return nullptr;
        // kept outlives the lambda, so the pointer answered stays valid for the save.
        kept = std::move(twins.kept);
        return &kept;
      });
  // No counts are given after a failed save, and ok stays false, so runJob exits with status 1.
  if (err) return {"The replacements were read but could not be saved: " + err->message, false};
  // Entries blank or holding a NUL join those the importer already left out.
  leftOut += empty;

  std::string msg = "Imported " + std::string(name) + ". New: " + std::to_string(added) +
                    ". Updated: " + std::to_string(updated) + ".";
  // Each optional part appears only for a non-zero count; New and Updated always appear.
  if (already > 0) msg += " Already here: " + std::to_string(already) + ".";
  if (leftOut > 0) msg += " Left out (no short form, or no text): " + std::to_string(leftOut) + ".";
  if (bad > 0) {
    msg += " Left out because the short form has = or # in it: " + std::to_string(bad) + ".";
  }
  if (setAside != 0) {
    msg += " Set aside: " + std::to_string(setAside) +
           " that differ from another short form only in the spaces at the end, so they could "
           "never work (kept in the file \"replacements set aside.txt\").";
  }
  if (special > 0) {
    msg += " " + std::to_string(special) +
           " of them use the other app's own fill-ins, scripts or key presses, which are typed as "
           "plain text here: please check those.";
  }
  return {msg, true};
}

}  // namespace app
