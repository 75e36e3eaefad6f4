#include "service/service.h"

#include <re2/re2.h>

#include <map>
#include <memory>
#include <thread>

#include "app/app.h"
#include "base/unicode.h"
#include "engine/engine.h"
#include "engine/lists.h"
#include "expand/expand.h"
#include "service/settings_page.h"
#include "storage/store.h"

namespace service {

jsonfile::Fields jsonFields(Entry& e) {
  return {{"t", e.t}, {"r", e.r}};
}

namespace {

constexpr std::string_view kSyncPrompt =
    "Choose a folder in your cloud drive (iCloud Drive, OneDrive, Dropbox…). Pick the same folder "
    "on your other computers.";
constexpr std::string_view kMaxEntries = "That is more than 5,000 replacements.";
constexpr size_t kMaxReplacements = 5000;
constexpr size_t kMaxTrigger = 60;
constexpr size_t kMaxResult = 4000;
// The most names "excluded_apps.txt" can hold: one byte and a line end each.
constexpr size_t kMaxApps = storage::kMaxExcludedBytes / 3;
// The longest part of an app's name a refusal shows, in characters.
constexpr size_t kShownName = 80;

// The app names a list keeps, told apart as the list's file tells them:
// trimmed, without regard to letter case. A table of their places in the
// list and a hash of each, so that a name costs a few bytes here rather
// than a copy of it, and a name is looked at again only when its hash is
// the same as another's.
class KeptNames {
 public:
  explicit KeptNames(const std::vector<std::string>& kept) : kept_(kept) {}

  // Whether the name is kept: not blank once trimmed, and the first of its
  // name. A kept name is the next one the list takes.
  bool take(std::string_view name) {
    std::string_view trimmed = base::TrimSpace(name);
    if (trimmed.empty()) return false;
    // The list began again (its member given twice).
    if (kept_.size() < hashes_.size()) {
      slots_.clear();
      hashes_.clear();
    }
    if ((hashes_.size() + 1) * 2 > slots_.size()) grow();
    const uint32_t h = hash(trimmed);
    for (size_t i = h;; ++i) {
      uint32_t& slot = slots_[i & (slots_.size() - 1)];
      if (slot == kFree) {
        slot = static_cast<uint32_t>(hashes_.size());
        hashes_.push_back(h);
        return true;
      }
      if (hashes_[slot] == h &&
          base::ToLower(base::TrimSpace(kept_[slot])) == base::ToLower(trimmed)) {
        return false;
      }
    }
  }

 private:
  static constexpr uint32_t kFree = UINT32_MAX;

  // FNV-1a over the name's characters in lower case, one at a time, so that
  // no lower-case copy is made unless two hashes are the same.
  static uint32_t hash(std::string_view name) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < name.size();) {
      char32_t c = static_cast<unsigned char>(name[i]);
      if (c < 0x80) {
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        ++i;
      } else {
        base::Decoded d = base::DecodeAt(name, i);
        c = base::ToLower(d.cp);
        i += d.len;
      }
      h = (h ^ static_cast<uint32_t>(c)) * 16777619u;
    }
    return h;
  }

  void grow() {
    slots_.assign(std::max<size_t>(64, slots_.size() * 2), kFree);
    for (uint32_t place = 0; place < hashes_.size(); ++place) {
      size_t i = hashes_[place];
      while (slots_[i & (slots_.size() - 1)] != kFree) ++i;
      slots_[i & (slots_.size() - 1)] = place;
    }
  }

  const std::vector<std::string>& kept_;
  std::vector<uint32_t> slots_;   // places in the list; kFree where none
  std::vector<uint32_t> hashes_;  // of each kept name's key, by place
};

// Takes the app names the list's file would keep; the rest, empty names and
// nulls above all, are let go as they are read, so that a list of them
// costs no more than its body.
std::function<bool(std::string_view)> savedNamesOnly(const std::vector<std::string>& kept) {
  return [names = std::make_shared<KeptNames>(kept)](std::string_view name) {
    return names->take(name);
  };
}

// A name is saved trimmed, one a line: within it a line break would read
// back as two names, and no control character belongs in a name.
base::Status refuseBadName(std::string_view name) {
  std::string_view saved = base::TrimSpace(name);
  bool bad = false;
  size_t shown = saved.size(), chars = 0;
  for (size_t i = 0; i < saved.size(); ++chars) {
    if (chars == kShownName) shown = i;
    base::Decoded d = base::DecodeAt(saved, i);
    bad |= base::IsControl(d.cp);
    i += d.len;
  }
  if (!bad) return std::nullopt;
  std::string part(saved.substr(0, shown));
  if (shown < saved.size()) part += "…";
  return base::Error{"The app name " + base::Quote(part) +
                         " holds a line break or another control character, so nothing was saved.",
                     0, base::ErrorKind::sentence};
}

}  // namespace

jsonfile::Fields jsonFields(apiRequest& r) {
  // Each entry costs many times the few bytes of "{}," it may take in the
  // body, so a longer list is refused before it is built.
  return {{"key", r.Key},
          {"value", r.Value},
          {"code", r.Code},
          {"on", r.On},
          {"word", r.Word},
          {"what", r.What},
          {"tpl", r.Tpl},
          jsonfile::Field("list", r.List).atMost(kMaxReplacements),
          jsonfile::Field("apps", r.Apps).atMost(kMaxApps).keepOnly(savedNamesOnly(r.Apps)),
          {"version", r.Version}};
}

namespace {

const std::vector<std::pair<std::string, std::string>> kJsonHeaders = {
    {"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}};

// Reads a POST body into the one request record, for every route alike.
// The body is let go once read, so a save holds only what it keeps.
base::Status readRequest(Request& req, apiRequest& out) {
  const base::Error unreadable{std::string(kUnreadable)};
  std::optional<std::string> body = req.readBody();
  if (!body) return unreadable;
  if (auto err = jsonfile::Decode(*body, out, jsonfile::ParseOptions{.firstValueOnly = true})) {
    if (!jsonfile::TooManyElements(*err)) return unreadable;
    if (req.path == "/api/replacements") return base::Error{std::string(kMaxEntries)};
    if (req.path == "/api/excluded") {
      return storage::tooLargeToSave("This list of apps", storage::kMaxExcludedBytes);
    }
    return unreadable;
  }
  // A version names a list the page was shown: a whole number, never below 0.
  if (out.Version && *out.Version < 0) return unreadable;
  return std::nullopt;
}

std::string trimTrailingSpaces(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

struct Reply {
  std::string msg;
  bool ok = false;
  appState state;
};

jsonfile::Fields jsonFields(Reply& r) {
  return {{"msg", r.msg}, {"ok", r.ok}, {"state", r.state}};
}

struct PreviewAnswer {
  bool ok = true;
  std::string text;
};

jsonfile::Fields jsonFields(PreviewAnswer& p) {
  return {{"ok", p.ok}, {"text", p.text}};
}

}  // namespace

Service::Service(app::Shell& shell) : shell_(shell) {}

Service::~Service() {
  stop();
}

base::Result<std::string> Service::start() {
  server_ = std::make_unique<Server>([this](Request& r) { return servePage(r); },
                                     [this](Request& r) { return api(r); });
  // Nothing may answer the address if the server could not start.
  auto err = server_->listen();
  if (!err) err = server_->serve();
  if (err) {
    server_.reset();
    return *err;
  }
  return "http://" + server_->addr() + "/?k=" + server_->key();
}

void Service::stop() {
  if (server_) server_->stop();
}

Response Service::servePage(Request& req) {
  if (req.path != "/" || !sameSecret(queryValue(req.query, "k"), server_->key()) ||
      req.host != server_->addr()) {
    return notAvailable(403);
  }
  return {200,
          {{"Content-Type", "text/html; charset=utf-8"},
           {"Cache-Control", "no-store"},
           {"Content-Security-Policy",
            "default-src 'self' 'unsafe-inline'; img-src data:; connect-src 'self'"}},
          std::string(settingsPage)};
}

Response Service::api(Request& req) {
  // Host and key first: nothing else is looked at, and no body is read,
  // for a client that does not know both.
  if (req.host != server_->addr() || !sameSecret(req.key, server_->key())) return notAvailable(403);
  auto json = [](std::string body) { return Response{200, kJsonHeaders, std::move(body)}; };
  if (req.method == "GET" && req.path == "/api/state") return json(reply("", std::nullopt));
  if (req.method != "POST") return notAvailable(405);

  apiRequest request;
  if (auto err = readRequest(req, request)) return json(reply("", err));
  if (req.path == "/api/preview") return json(preview(request.Tpl));
  bool found = true;
  Outcome out = dispatch(req.path, std::move(request), found);
  if (!found) return notAvailable(404);
  return json(reply(out.msg, out.err));
}

Service::Outcome Service::dispatch(std::string_view path, apiRequest&& req, bool& found) {
  engine::Engine& eng = *shell_.appEngine;
  storage::Store& store = shell_.store;
  if (path == "/api/set") return {"", setOne(req.Key, req.Value)};
  if (path == "/api/language") return {"", shell_.setLanguage(req.Code, req.On)};
  if (path == "/api/excluded") {
    for (const auto& name : req.Apps) {
      if (auto err = refuseBadName(name)) return {"", err};
    }
    return {"", store.saveExcluded(eng, req.Apps, req.Version)};
  }
  if (path == "/api/whitelist/add") {
    auto added = store.addWhitelistWord(eng, req.Word);
    if (!added.ok()) return {"", added.error()};
    if (!*added) {
      return {"", base::Error{"\"" + std::string(base::TrimSpace(req.Word)) +
                              "\" is already on the whitelist, or is not a single word."}};
    }
    return {};
  }
  if (path == "/api/whitelist/remove") return {"", store.removeWhitelistWord(eng, req.Word)};
  if (path == "/api/replacements") {
    if (auto err = validateAndSave(std::move(req.List), req.Version)) return {"", err};
    return {"Saved.", std::nullopt};
  }
  if (path == "/api/do") return doAction(req.What);
  found = false;
  return {};
}

base::Status Service::validateAndSave(std::vector<Entry> list, std::optional<int64_t> version) {
  if (list.size() > kMaxReplacements) return base::Error{std::string(kMaxEntries)};
  std::vector<engine::Replacement> out;
  out.reserve(list.size());
  // The one lower-cased trigger of each form without its trailing spaces: a
  // second trigger of the same form is either a twin or the same one again.
  std::map<std::string, std::string, std::less<>> byTrimmed;
  for (auto& e : list) {
    // The form that is saved: marked spaces made real, leading spaces gone.
    std::string t = base::ReplaceAll(e.t, "˽", " ");
    t.erase(0, t.find_first_not_of(' '));
    e.t.clear();
    e.t.shrink_to_fit();
    std::string lower = base::ToLower(t);
    // Made for a message only: a trigger past its bound may be megabytes.
    auto shown = [&t] {
      return base::ReplaceAll(engine::MarkSpaces(t), std::string_view("\0", 1), "␀");
    };
    if (base::IsBlank(lower)) return base::Error{"A replacement has nothing in \"What you type\"."};
    if (lower.find_first_of("=#\t\r\n") != std::string::npos) {
      return base::Error{"\"What you type\" cannot contain = or #: " + shown()};
    }
    // The list file cannot keep a NUL: it would not read back as saved.
    if (lower.find('\0') != std::string::npos) {
      return base::Error{
          "\"What you type\" holds a NUL character, which the list file cannot keep: " + shown()};
    }
    if (base::CountChars(lower) > kMaxTrigger) {
      return base::Error{"\"What you type\" is longer than 60 characters: " + shown()};
    }
    if (base::IsBlank(e.r)) {
      return base::Error{"\"" + shown() + "\" has nothing in \"What you get\"."};
    }
    std::string trimmed = trimTrailingSpaces(lower);
    if (auto it = byTrimmed.find(trimmed); it != byTrimmed.end()) {
      if (it->second == lower) return base::Error{"\"" + shown() + "\" is in the list twice."};
      return base::Error{"\"" + shown() + "\" and \"" + engine::MarkSpaces(it->second) +
                         "\" differ only in the spaces at the end, so only one of them could "
                         "ever work. Keep one."};
    }
    if (base::CountChars(e.r) > kMaxResult) {
      return base::Error{"\"" + shown() + "\" is longer than 4,000 characters."};
    }
    if (e.r.find('\0') != std::string::npos) {
      return base::Error{"\"" + shown() +
                         "\" holds a NUL character in \"What you get\", which the list file cannot "
                         "keep."};
    }
    byTrimmed.emplace(std::move(trimmed), lower);
    out.push_back({std::move(t), std::move(e.r)});
  }
  return shell_.store.saveEditedReplacements(*shell_.appEngine, out, version);
}

Service::Outcome Service::doAction(std::string_view what) {
  engine::Engine& eng = *shell_.appEngine;
  if (what == "feature") {
    shell_.featureRequest();
    return {};
  }
  if (what == "stopSync") {
    return {"Syncing is off. Your lists are kept on this computer.", shell_.store.disableSync(eng)};
  }
  if (what == "chooseSync") {
    auto folder = shell_.ui.chooseFolder(kSyncPrompt);
    if (!folder) return {};
    if (auto err = shell_.store.enableSync(eng, *folder)) return {"", err};
    return {"Syncing is on. Choose the same folder on your other computers.", std::nullopt};
  }
  if (what == "permission") {
    // The help waits on a message window; the reply does not.
    try {
      std::thread([&shell = shell_] { shell.permissionHelp(); }).detach();
    } catch (...) {
    }
    return {};
  }
  if (what == "keyboardSettings") {
    shell_.ui.openKeyboardTextSettings();
    return {};
  }
  if (what == "exportWhitelist") return {shell_.exportWhitelist(), std::nullopt};
  if (what == "importWhitelist") return {shell_.importWhitelist(), std::nullopt};
  if (what == "exportReplacements") return {shell_.exportReplacements(), std::nullopt};
  if (what == "importReplacements") return {shell_.importReplacements(), std::nullopt};
  if (what == "importMacReplacements") return {shell_.importMacReplacements(), std::nullopt};
  return {"", base::Error{"unknown action"}};
}

std::string Service::preview(std::string_view tpl) {
  // Space and tab keywords show as visible symbols, not as the blank they type.
  std::string shown;
  re2::StringPiece input(tpl.data(), tpl.size());
  re2::StringPiece match;
  size_t pos = 0;
  while (pos <= tpl.size() &&
         shell_.spaceTabPattern.Match(input, pos, tpl.size(), RE2::UNANCHORED, &match, 1)) {
    size_t at = static_cast<size_t>(match.data() - tpl.data());
    shown.append(tpl.substr(pos, at - pos));
    std::string_view m(match.data(), match.size());
    shown += base::EqualFold(m, "{tab}") ? "⇥" : "˽";
    pos = at + match.size();
    if (match.empty()) break;
  }
  if (pos < tpl.size()) shown.append(tpl.substr(pos));
  std::string text = base::ReplaceAll(shell_.expandNow(shown), expand::cursorMark, "▮");
  PreviewAnswer answer{true, std::move(text)};
  return jsonfile::Encode(answer, jsonfile::Style::Compact) + "\n";
}

std::string Service::reply(std::string_view msg, const base::Status& err) {
  Reply r;
  r.msg = err ? err->message : std::string(msg);
  r.ok = !err;
  r.state = currentState();
  return jsonfile::Encode(r, jsonfile::Style::Compact) + "\n";
}

base::Result<std::string> startServer(app::Shell& shell) {
  // Never destroyed: connection threads may still be serving when the
  // process ends.
  static Service& service = *std::make_unique<Service>(shell).release();
  return service.start();
}

}  // namespace service
