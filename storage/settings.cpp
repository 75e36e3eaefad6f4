#include "storage/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "base/files.h"
#include "engine/lists.h"
#include "jsonfile/load.h"
#include "storage/store.h"

namespace storage {

namespace {

constexpr std::string_view kDefaultDateFormat = "D MMMM YYYY";
constexpr std::string_view kDefaultTimeFormat = "h:mm A";

std::string defaultReplacements() {
  std::string s(engine::replacementsHeader);
  s += "# Examples (remove the # to use them):\r\n";
  s += "# omw=On my way, see you soon.\r\n";
  s += "# thank˽u=thank you\r\n";
  s += "# 2˽˽=24x7 vOzuv\r\n";
  return s;
}

constexpr std::string_view kDefaultExcluded =
    "# Apps where Quillmend is switched off, one per line.\r\n"
    "# The app's name as it shows in the menu bar. Password fields are always skipped.\r\n"
    "1Password\r\n"
    "Bitwarden\r\n"
    "KeePassXC\r\n"
    "Dashlane\r\n"
    "LastPass\r\n"
    "Keychain Access\r\n"
    "Passwords\r\n"
    "NordPass\r\n"
    "Proton Pass\r\n"
    "Enpass\r\n"
    "Terminal\r\n"
    "iTerm2\r\n";

}  // namespace

jsonfile::Fields jsonFields(Settings& s) {
  return {
      {"enabled", s.Enabled},
      {"languages", s.Languages},
      {"englishVariant", s.EnglishVariant},
      {"convertSpelling", s.ConvertSpelling},
      {"minLength", s.MinLength},
      {"sound", s.Sound},
      {"undoKey", s.UndoKey},
      {"dateFormat", s.DateFormat},
      {"timeFormat", s.TimeFormat},
      {"lineBreakKey", s.LineBreakKey},
      {"syncFolder", s.SyncFolder},
      {"syncBookmark", s.SyncBookmark, jsonfile::kOmitEmpty},
      {"syncAutoDone", s.SyncAutoDone, jsonfile::kOmitEmpty},
      {"openWindowAtStart", s.OpenWindow},
  };
}

std::string encodeSettings(const Settings& s) {
  return jsonfile::Encode(s);
}

void normaliseSettings(Settings& s) {
  if (undoKeyIndex(s.UndoKey) < 0) s.UndoKey = "shift";
  if (s.DateFormat.empty()) s.DateFormat = kDefaultDateFormat;
  if (s.TimeFormat.empty()) s.TimeFormat = kDefaultTimeFormat;
  if (s.LineBreakKey != "return") s.LineBreakKey = "shift-return";
  std::erase_if(s.Languages, [](const std::string& c) { return !knownLanguage(c); });
  if (s.Languages.empty()) s.Languages = {"en"};
  if (s.MinLength < 3 || s.MinLength > 8) s.MinLength = 5;
}

bool knownLanguage(std::string_view code) {
  return std::any_of(languageTable.begin(), languageTable.end(),
                     [&](const Language& l) { return l.code == code; });
}

int undoKeyIndex(std::string_view code) {
  for (size_t i = 0; i < undoKeys.size(); ++i) {
    if (undoKeys[i].code == code) return static_cast<int>(i);
  }
  return -1;
}

std::string dataFolder(std::string_view home) {
  return base::JoinPath(base::JoinPath(home, "Library/Application Support"), "Quillmend");
}

Store::Store(std::string home) : home_(std::move(home)) {}

std::string Store::settingsPath() const {
  return base::JoinPath(dataDir_, "settings.json");
}

std::string Store::excludedPath() const {
  return base::JoinPath(dataDir_, "excluded_apps.txt");
}

base::Status Store::initData(bool beside) {
  if (home_.empty()) return base::Error{"$HOME is not defined"};
  dataDir_ = dataFolder(home_);
  if (auto err = base::MakeDirs(dataDir_)) return err;

  auto got = jsonfile::Load(settingsPath(), settings);
  if (got.error) {
    // Saving now would replace content that we neither read nor kept.
    if (got.aside.empty()) {
      if (!got.read) return got.error;
      return base::Error{"settings.json could not be read (" + got.error->message +
                         ") and could not be kept aside"};
    }
    std::fprintf(stderr,
                 "settings.json could not be read (%s); kept aside as %s, starting with fresh "
                 "settings\n",
                 got.error->message.c_str(), got.aside.c_str());
  }
  normaliseSettings(settings);
  removeStaleTemps();
  if (beside) return std::nullopt;

  // Missing list files get their defaults; anything already there, even
  // something we cannot examine or a link to nothing, is left alone.
  struct Default {
    std::string_view name;
    std::string content;
  };
  const Default defaults[] = {
      {"whitelist.txt", ""},
      {"replacements.txt", defaultReplacements()},
      {"excluded_apps.txt", std::string(kDefaultExcluded)},
  };
  std::lock_guard write(listMu_);
  for (const auto& d : defaults) {
    std::string path = base::JoinPath(dataDir_, d.name);
    auto info = base::Stat(path);
    if (!info.ok() || info->exists || info->dangling) continue;
    // Never over a file that another program (or another start) has put
    // there since we looked.
    (void)files_.write(path, d.content, 0644, ListFiles::Expect::nothing);
  }

  // No other task runs yet, so stateMu is not needed.
  return saveSettings();
}

void Store::removeStaleTemps() {
  // A temporary file of a killed save would stay for ever. It lies beside
  // the file it was to replace, which for a linked list is the link's
  // target, in a folder of the user's. The program's own jobs may be saving
  // there while it runs, and other computers into the sync folder:
  // RemoveAtomicTemps takes only those long past any save.
  std::set<std::string> folders{dataDir_};
  if (std::string sync = syncDir(); !sync.empty()) folders.insert(sync);
  std::vector<std::string> files;
  {
    std::lock_guard write(listMu_);
    files = listFiles();
  }
  for (const auto& path : files) {
    auto end = base::ResolveLinks(path);
    if (!end.ok() || end->path == path) continue;
    std::string folder = end->path.substr(0, end->path.rfind('/') + 1);
    // The system resolves any ".." after a link, not a lexical clean-up.
    if (char* real = ::realpath(folder.c_str(), nullptr)) {
      folders.insert(real);
      std::free(real);
    }
  }
  for (const auto& folder : folders) (void)base::RemoveAtomicTemps(folder);
}

base::Status Store::saveSettings() {
  // Flushed and renamed in one step, so the file always holds a whole record.
  return base::WriteFileAtomic(settingsPath(), encodeSettings(settings), 0644);
}

base::Status Store::saveSettingsOrUndo(const Settings& was, std::string_view outcome) {
  auto err = saveSettings();
  if (!err) return std::nullopt;
  settings = was;
  return base::Sentence("The settings could not be saved, so " + std::string(outcome) + ": " +
                            reasonOnly(settingsPath(), err->message) + ".",
                        err->code);
}

}  // namespace storage
