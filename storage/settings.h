// The application's settings record, as stored in "settings.json", and the
// fixed tables of languages and undo keys that its values are checked
// against.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jsonfile/json.h"

namespace storage {

// Members in the order they are written to the file.
struct Settings {
  bool Enabled = true;
  std::vector<std::string> Languages{"en"};
  std::string EnglishVariant = "en-GB";
  bool ConvertSpelling = true;
  int64_t MinLength = 5;
  bool Sound = true;
  std::string UndoKey = "shift";
  std::string DateFormat = "D MMMM YYYY";
  std::string TimeFormat = "h:mm A";
  std::string LineBreakKey = "shift-return";
  std::string SyncFolder;
  std::string SyncBookmark;  // only kept and written back
  bool SyncAutoDone = false;
  bool OpenWindow = true;

  bool operator==(const Settings&) const = default;
};

jsonfile::Fields jsonFields(Settings& s);

// The settings file's text for a record.
std::string encodeSettings(const Settings& s);

// Brings a record just read into the allowed range; fields that no rule
// names stay as read.
void normaliseSettings(Settings& s);

struct Language {
  std::string_view code;
  std::string_view name;
  bool tested;
};

// The built-in languages in the order the settings window lists them.
inline constexpr std::array<Language, 22> languageTable{{
    {"en", "English", true},
    {"fr", "Français (French)", false},
    {"de", "Deutsch (German)", false},
    {"es", "Español (Spanish)", false},
    {"pt", "Português (Portuguese)", false},
    {"it", "Italiano (Italian)", false},
    {"nl", "Nederlands (Dutch)", false},
    {"sv", "Svenska (Swedish)", false},
    {"da", "Dansk (Danish)", false},
    {"no", "Norsk (Norwegian)", false},
    {"pl", "Polski (Polish)", false},
    {"cs", "Čeština (Czech)", false},
    {"sk", "Slovenčina (Slovak)", false},
    {"sl", "Slovenščina (Slovenian)", false},
    {"hr", "Hrvatski (Croatian)", false},
    {"sr", "Srpski (Serbian, Latin)", false},
    {"ro", "Română (Romanian)", false},
    {"lv", "Latviešu (Latvian)", false},
    {"ru", "Русский (Russian)", false},
    {"bg", "Български (Bulgarian)", false},
    {"el", "Ελληνικά (Greek)", false},
    {"id", "Bahasa Indonesia (Indonesian)", false},
}};

struct UndoKeyChoice {
  std::string_view code;
  std::string_view label;
  int mod;  // the lone modifier press that undoes; 0 for none
};

// The modifier keys whose double tap may undo the last fix.
inline constexpr std::array<UndoKeyChoice, 5> undoKeys{{
    {"shift", "Shift", 1},
    {"option", "Option (⌥)", 2},
    {"control", "Control (⌃)", 3},
    {"command", "Command (⌘)", 4},
    {"none", "", 0},
}};

// Whether a row of languageTable has exactly this code.
bool knownLanguage(std::string_view code);

// Position in undoKeys of the exact code (letter case counts), or -1.
int undoKeyIndex(std::string_view code);

}  // namespace storage
