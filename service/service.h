// The settings window service: serves the settings page and the JSON
// interface through which the page reads the whole application state and
// changes settings, languages, lists, excluded applications and sync.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "jsonfile/json.h"
#include "service/http.h"
#include "storage/settings.h"

namespace app {
class Shell;
}

namespace service {

// --- The request record -------------------------------------------------------

// A replacement as the page sends and receives it.
struct Entry {
  std::string t;  // what is typed
  std::string r;  // what it becomes
  bool operator==(const Entry&) const = default;
};
jsonfile::Fields jsonFields(Entry& e);

// The one record every POST body is decoded into.
struct apiRequest {
  std::string Key;
  jsonfile::Raw Value;
  std::string Code;
  bool On = false;
  std::string Word;
  std::string What;
  std::string Tpl;
  std::vector<Entry> List;
  std::vector<std::string> Apps;
  // The version of the list the page changed (replacementsVersion for the
  // replacements); unset when the caller names none.
  std::optional<int64_t> Version;
};
jsonfile::Fields jsonFields(apiRequest& r);

// --- The application state ------------------------------------------------------

struct shownFix {
  std::string from, to, at;
};
jsonfile::Fields jsonFields(shownFix& f);

struct statusRecord {
  bool watching = false;
  bool enabled = false;
  int64_t fixes = 0;
  bool sysSpellfix = false;
  std::vector<shownFix> recent;
};
jsonfile::Fields jsonFields(statusRecord& s);

struct langState {
  std::string code, name;
  bool tested = false, on = false;
};
jsonfile::Fields jsonFields(langState& l);

struct labelled {
  std::string code, label;
};
jsonfile::Fields jsonFields(labelled& l);

struct variant {
  std::string Code, Name;
};
jsonfile::Fields jsonFields(variant& v);

struct appState {
  std::string app, version, support;
  statusRecord status;
  storage::Settings settings;
  std::vector<langState> languages;
  std::vector<variant> variants;
  std::vector<labelled> undoKeys, dateFormats, timeFormats;
  std::vector<std::string> whitelist;
  std::vector<Entry> replacements;
  int64_t replacementsVersion = 0;
  std::vector<std::string> excluded;
  int64_t excludedVersion = 0;
  std::string syncProblem;
  bool login = false;
};
jsonfile::Fields jsonFields(appState& s);

struct VariantRow {
  std::string_view code, name;
};
inline constexpr std::array<VariantRow, 7> variantTable{{
    {"en-GB", "British"},
    {"en-US", "American"},
    {"en-AU", "Australian"},
    {"en-CA", "Canadian"},
    {"en-IN", "Indian"},
    {"en-NZ", "New Zealand"},
    {"en-ZA", "South African"},
}};
inline constexpr std::array<std::string_view, 8> dateFormatTable{
    "D MMMM YYYY", "MMMM D, YYYY", "DD-MM-YYYY", "DD/MM/YYYY",
    "MM/DD/YYYY",  "YYYY-MM-DD",   "D MMM YYYY", "dddd, D MMMM YYYY",
};
inline constexpr std::array<std::string_view, 4> timeFormatTable{"h:mm A", "HH:mm", "h:mm a",
                                                                 "hh:mm A"};

inline constexpr std::string_view kCannotChange = "That setting could not be changed.";
inline constexpr std::string_view kUnreadable = "The request could not be read.";

// --- The service ------------------------------------------------------------------

// Works on the process's one shell (and through it the store, the engine and
// the bridge). Every handler may run on several connection threads at once.
class Service {
 public:
  explicit Service(app::Shell& shell);
  ~Service();

  // Opens the listener, makes the key and starts serving; answers the
  // window address.
  base::Result<std::string> start();
  // Tests and benchmarks only: the program's service lives as long as the process.
  void stop();
  Server& server() { return *server_; }

  Response servePage(Request& req);
  Response api(Request& req);

  appState currentState();
  base::Status setOne(std::string_view key, const jsonfile::Raw& value);
  std::string preview(std::string_view tpl);
  // The reply to every request but the preview: message, ok and the state now.
  std::string reply(std::string_view msg, const base::Status& err);

 private:
  struct Outcome {
    std::string msg;
    base::Status err;
  };
  Outcome dispatch(std::string_view path, apiRequest&& req, bool& found);
  Outcome doAction(std::string_view what);
  base::Status validateAndSave(std::vector<Entry> list, std::optional<int64_t> version);

  app::Shell& shell_;
  std::unique_ptr<Server> server_;
};

// Starts the process's one service; answers the settings window address
// ("http://" + address + "/?k=" + key).
base::Result<std::string> startServer(app::Shell& shell);

}  // namespace service
