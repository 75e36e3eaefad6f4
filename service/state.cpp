// The application state the page reads, and the one way it changes a
// single setting.
#include <chrono>
#include <mutex>

#include "app/app.h"
#include "base/unicode.h"
#include "engine/engine.h"
#include "expand/expand.h"
#include "service/service.h"
#include "storage/store.h"

namespace service {

// Maps each field of a shown fix to the JSON key the page reads; the key names here are the wire
// names, so renaming one changes what the page sees.
jsonfile::Fields jsonFields(shownFix& f) {
  return {{"from", f.from}, {"to", f.to}, {"at", f.at}};
}

jsonfile::Fields jsonFields(statusRecord& s) {
  return {{"watching", s.watching},
          {"enabled", s.enabled},
          {"fixes", s.fixes},
          {"sysSpellfix", s.sysSpellfix},
          {"recent", s.recent}};
}

jsonfile::Fields jsonFields(langState& l) {
  return {{"code", l.code}, {"name", l.name}, {"tested", l.tested}, {"on", l.on}};
}

jsonfile::Fields jsonFields(labelled& l) {
  return {{"code", l.code}, {"label", l.label}};
}

// Unlike the other records, variants go out under capitalised keys, so the page must read Code and
// Name.
jsonfile::Fields jsonFields(variant& v) {
  return {{"Code", v.Code}, {"Name", v.Name}};
}

// Gives the order and names of the whole state object; each nested record is written through its
// own jsonFields overload above.
jsonfile::Fields jsonFields(appState& s) {
  return {{"app", s.app},
          {"version", s.version},
          {"support", s.support},
          {"status", s.status},
          {"settings", s.settings},
          {"languages", s.languages},
          {"variants", s.variants},
          {"undoKeys", s.undoKeys},
          {"dateFormats", s.dateFormats},
          {"timeFormats", s.timeFormats},
          {"whitelist", s.whitelist},
          {"replacements", s.replacements},
          {"replacementsVersion", s.replacementsVersion},
          {"excluded", s.excluded},
          {"excludedVersion", s.excludedVersion},
          {"syncProblem", s.syncProblem},
          {"login", s.login}};
}

// Fills first the values that need no store lock (product, counters, shell flags, variants, sample
// formats, undo keys), then takes stateMu once so settings, recent fixes, replacements, exclusions
// and their versions all come from the same moment.
appState Service::currentState() {
  appState st;
  st.app = app::kProduct;
  st.version = app::kVersion;
  st.support = app::supportAddress;
  st.status.watching = shell_.watching.load();
  st.status.fixes = shell_.fixCount.load();
  st.status.sysSpellfix = shell_.ui.systemSpellfixOn();
  if (shell_.appEngine) st.whitelist = shell_.appEngine->Whitelist();
  st.login = shell_.loginItemEnabled();
  for (const auto& v : variantTable)
    st.variants.push_back({std::string(v.code), std::string(v.name)});
  // One reading of the clock, so every offered form shows the same moment.
  expand::Moment now{std::chrono::time_point_cast<std::chrono::milliseconds>(shell_.now()), ""};
  // Each pattern is paired with its sample rendered at that shared moment, so the page can show
  // the pattern and its result side by side.
  for (auto p : dateFormatTable) st.dateFormats.push_back({std::string(p), expand::Format(now, p)});
  for (auto p : timeFormatTable) st.timeFormats.push_back({std::string(p), expand::Format(now, p)});
  for (const auto& u : storage::undoKeys) {
    // An undo key whose mod is zero has no double tap, so it gets a fixed label instead of the tap
    // wording.
    st.undoKeys.push_back({std::string(u.code), u.mod == 0
                                                    ? "No double tap (Ctrl+Option+Z only)"
                                                    : "Tap " + std::string(u.label) + " twice"});
  }

  std::lock_guard lock(shell_.store.stateMu);
  st.settings = shell_.store.settings;
  // Taken from the copied settings, so the status flag and the settings shown cannot disagree.
  st.status.enabled = st.settings.Enabled;
  for (const auto& f : shell_.recentFixes) st.status.recent.push_back({f.From, f.To, f.At});
  for (const auto& r : shell_.store.loadedReplacements)
    st.replacements.push_back({r.Trigger, r.Result});
  st.replacementsVersion = shell_.store.replacementsVersion;
  // The list as loaded, not the file read afresh: a save names this version.
  st.excluded = shell_.store.excludedNames;
  st.excludedVersion = shell_.store.excludedVersion;
  st.syncProblem = shell_.store.syncProblem;
  for (const auto& l : storage::languageTable)
    st.languages.push_back(
        {std::string(l.code), std::string(l.name), l.tested, shell_.hasLanguage(l.code)});
  return st;
}

base::Status Service::setOne(std::string_view key, const jsonfile::Raw& value) {
  const base::Error refused{std::string(kCannotChange)};
  // Decode by the key before any lock is taken. A missing value and null
  // are refused like any other wrong type; so is an array or object, at its
  // first element, before more of it is built: no setting takes one.
  auto parsed = jsonfile::Parse(value.text, {.maxValues = 1});
  if (!parsed.ok()) return refused;
  const jsonfile::Value& v = *parsed;
  // These five keys accept only a JSON boolean; a string such as "true" is refused here.
  const bool isFlagKey = key == "login" || key == "enabled" || key == "sound" ||
                         key == "convertSpelling" || key == "openWindowAtStart";
  if (isFlagKey && v.kind() != jsonfile::Value::Kind::Bool) return refused;
  int64_t number = 0;
  if (key == "minLength") {
    const std::string& lit = v.text();
    // Only integer literals pass: "5.0" and "5e0" are refused even though their value would be in
    // range.
    if (!v.isNumber() || lit.find_first_of(".eE") != std::string::npos) return refused;
    // Any integer literal; a long one is out of range all the same.
    if (lit.size() > 3) return refused;
    number = std::stoll(lit);
    if (number < 3 || number > 8) return refused;
  } else if (!isFlagKey && !v.isString()) {
    return refused;
  }
  // The login item lives outside the store, so it is set without stateMu and its status is
  // returned directly, with no settings save.
  if (key == "login") return shell_.setLoginItem(v.flag());

  bool reconfigure = false;
  base::Status saved;
  {
    std::lock_guard lock(shell_.store.stateMu);
    storage::Settings& s = shell_.store.settings;
    // A copy from before the change, handed to the save; every refusal below returns before its
    // branch assigns anything, so a refused value leaves the settings untouched.
    const storage::Settings was = s;
    const std::string& text = v.text();
    if (key == "enabled") {
      s.Enabled = v.flag();
    } else if (key == "sound") {
      s.Sound = v.flag();
    } else if (key == "convertSpelling") {
      s.ConvertSpelling = v.flag();
      // Keys that set reconfigure change how the engine matches text, so the engine is configured
      // again after the lock is released.
      reconfigure = true;
    } else if (key == "openWindowAtStart") {
      s.OpenWindow = v.flag();
    } else if (key == "minLength") {
      s.MinLength = number;
      reconfigure = true;
    } else if (key == "undoKey") {
      // A negative index means the name is not among the offered undo keys.
      if (storage::undoKeyIndex(text) < 0) return refused;
      s.UndoKey = text;
    } else if (key == "dateFormat" || key == "timeFormat") {
      std::string_view trimmed = base::TrimSpace(text);
      // Surrounding spaces are dropped before checking: "  dd/MM  " is stored as "dd/MM", while an
      // all-space value or one over 60 characters after trimming is refused.
      if (trimmed.empty() || trimmed.size() > 60) return refused;
      (key == "dateFormat" ? s.DateFormat : s.TimeFormat) = std::string(trimmed);
    } else if (key == "lineBreakKey") {
      if (text != "return" && text != "shift-return") return refused;
      s.LineBreakKey = text;
      reconfigure = true;
    } else if (key == "englishVariant") {
      // Only a code listed in variantTable is accepted, the same table sent to the page as its
      // choices.
      bool offered = std::any_of(variantTable.begin(), variantTable.end(),
                                 [&](const VariantRow& r) { return r.code == text; });
      if (!offered) return refused;
      s.EnglishVariant = text;
      reconfigure = true;
    } else {
      return refused;
    }
    saved = shell_.store.saveSettingsOrUndo(was);
  }
  // configureEngine takes stateMu itself.
  if (reconfigure && !saved) shell_.configureEngine();
  return saved;
}

}  // namespace service
