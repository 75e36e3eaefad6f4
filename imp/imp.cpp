#include "imp/imp.h"

#include <algorithm>
#include <exception>
#include <unordered_map>

#include "base/files.h"
#include "base/text.h"
#include "base/unicode.h"
#include "imp/internal.h"

namespace imp {

namespace {

RE2::Options patternOptions() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

}  // namespace

const Patterns& patterns() {
  static const Patterns p{
      {R"(%(fill\w*|snippet|key|date)[:%]|%(clipboard|\|)|\{\{[^{}\n]+\}\}|\{(Enter|Tab|Left|Right|Up|Down|Backspace|Space|Raw|Text)\}|\$\|\$|\{\{?(snippet|key|keys|input|isnippet|query)[:}])",
       patternOptions()},
      {R"(%(clipboard|\||[YymdeBbAaHIMSp]))", patternOptions()},
      {R"(^\s*:([^:\s]*):(.+?)::(.*)$)", patternOptions()},
      {R"(^\s*(?:-\s+)?triggers?:\s*(.*)$)", patternOptions()},
      {R"(^(\s*)(?:-\s+)?replace:\s*(.*)$)", patternOptions()},
  };
  return p;
}

namespace {
// Compiled as the program starts, before any import.
[[maybe_unused]] const Patterns& compiledAtStart = patterns();

// The lower-cased extension of the last path element, with its dot.
std::string extension(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return "";
  return base::ToLower(base.substr(dot));
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.ends_with(suffix);
}

base::Result<Result> readPath(const std::string& path, std::string& content) {
  auto st = base::Stat(path);
  if (!st.ok() || !st->exists) return base::Error{"That file could not be opened."};
  if (st->isDir) {
    if (endsWith(base::ToLower(path), ".textexpander")) {
      return readPath(base::JoinPath(path, "group_.xml"), content);
    }
    return base::Error{"Choose a file, not a folder."};
  }
  if (static_cast<uint64_t>(st->size) > kMaxFileBytes) {
    return base::Error{"That file is too large to import."};
  }
  // One open: the limit is checked again on what was read, since the file
  // may have changed since its status was taken.
  auto bytes = base::ReadFileBounded(path, kMaxFileBytes);
  if (!bytes.ok()) return base::Error{"That file could not be read."};
  if (bytes->size() > kMaxFileBytes) return base::Error{"That file is too large to import."};
  content = std::move(*bytes);
  return readContent(path, content);
}

}  // namespace

base::Result<Result> readContent(std::string_view path, std::string_view bytes) {
  try {
    std::string ext = extension(path);
    auto begins = [&](std::string_view magic) { return bytes.starts_with(magic); };
    base::Result<Result> r = errDamaged;
    if (begins(std::string_view("PK\x03\x04", 4))) {
      r = readAlfred(bytes);
    } else if (begins("SQLite format 3")) {
      return base::Error{
          "That is another app's database, which cannot be read directly. Use that app's Export, "
          "then import the exported file."};
    } else if (begins("bplist0")) {
      r = readTree(bytes, true);
    } else {
      std::string store;
      base::TextReading text = base::ReadText(bytes, store);
      // NULs mean a file that is not text; any other flaw still gives the
      // best reading there is, and an import never writes the file.
      if (text.flaw == base::TextFlaw::nul) return errNotImportable;
      r = readText(text.text, ext);
    }
    if (!r.ok()) return r;
    r->clean();
    if (r->Pairs.empty()) return errNoShortForms;
    return r;
  } catch (const std::exception&) {
    return errDamaged;
  } catch (...) {
    return errDamaged;
  }
}

base::Result<Result> Read(const std::string& path, std::string& content) {
  content.clear();
  try {
    return readPath(path, content);
  } catch (...) {
    return errDamaged;
  }
}

base::Result<Result> Read(const std::string& path) {
  std::string content;
  return Read(path, content);
}

std::string DecodeText(std::string_view bytes) {
  std::string store;
  std::string_view text = base::ReadText(bytes, store).text;
  if (text.data() == store.data()) return store;
  return std::string(text);
}

int countMatch(Lines lines, const RE2& pattern, std::string_view mustHold) {
  int n = 0;
  std::string_view l;
  while (lines.next(l)) {
    if (l.find(mustHold) == std::string_view::npos) continue;
    if (RE2::PartialMatch(l, pattern)) ++n;
  }
  return n;
}

// --- choosing a reader for text ------------------------------------------------

base::Result<Result> readText(std::string_view text, std::string_view ext) {
  size_t lead = text.find_first_not_of(" \t\r\n");
  std::string_view trimmed = lead == std::string_view::npos ? "" : text.substr(lead);
  // Copied only when there is a CR LF to join.
  std::string joinedStore;
  std::string_view joined = text;
  if (text.find("\r\n") != std::string_view::npos) {
    joinedStore = base::ReplaceAll(text, "\r\n", "\n");
    joined = joinedStore;
  }
  const Lines lines(joined);

  if (trimmed.starts_with("<")) {
    if (trimmed.substr(0, 600).find("<plist") != std::string_view::npos) {
      return readTree(text, true);
    }
    return errNotImportable;
  }
  bool tableExt = ext == ".csv" || ext == ".tsv";
  if (!tableExt && ext != ".txt" && (trimmed.starts_with("[") || trimmed.starts_with("{"))) {
    auto r = readTree(text, false);
    if (r.ok() || ext == ".json") return r;
  }
  const Patterns& pat = patterns();
  if (ext == ".ahk" || countMatch(lines, pat.hotstringPattern, "::") > 0) return readAHK(lines);
  if (ext == ".yml" || ext == ".yaml" ||
      (countMatch(lines, pat.triggerLinePattern, "trigger") > 0 &&
       countMatch(lines, pat.replaceLinePattern, "replace:") > 0)) {
    return readEspanso(lines);
  }

  // The plain-list test: trigger=text lines, in the program's own style.
  int64_t n = 0, eq = 0;
  Lines each = lines;
  for (std::string_view line; each.next(line);) {
    std::string_view t = base::TrimSpace(line);
    if (t.empty() || t.starts_with("#")) continue;
    ++n;
    size_t at = line.find('=');
    if (at != std::string_view::npos && at > 0 &&
        line.substr(0, at).find_first_of(",;\t\"") == std::string_view::npos) {
      ++eq;
    }
  }
  if (n > 0 && 10 * eq >= 8 * n && !tableExt) return errPlainText;

  std::optional<char> d = sniffDelim(text);
  if (!d) {
    if (eq > 0) return errPlainText;
    return base::Error{
        "No short forms were found in that file. A CSV file needs two columns: what you type, and "
        "what you get."};
  }
  // The lenient table reader reports no faults of its own, so every text
  // yields rows (perhaps none) and "could not be read as a table" never
  // arises here.
  return readTable(text, *d, *d == '\t' ? "Tab-separated file" : "CSV file");
}

// --- clean-up --------------------------------------------------------------------

namespace {

std::string cleanTrigger(std::string_view t) {
  std::string noNul;
  noNul.reserve(t.size());
  for (char c : t) {
    if (c != '\0') noNul += c;
  }
  std::string out;
  for (std::string_view piece : base::SplitFields(noNul)) {
    if (!out.empty()) out += ' ';
    out.append(piece);
  }
  return out;
}

std::string cleanText(std::string_view t) {
  // Most texts need nothing done, and tidying runs over them more than once.
  if (t.find_first_of("\r{") == std::string_view::npos && !t.starts_with('\n') &&
      !t.ends_with('\n') && base::ValidUtf8(t)) {
    return std::string(t);
  }
  std::string s = base::NormalizeLineBreaks(t);
  size_t b = s.find_first_not_of('\n');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of('\n');
  std::string_view core = std::string_view(s).substr(b, e - b + 1);

  std::string r;
  r.reserve(core.size());
  for (size_t i = 0; i < core.size();) {
    if (core.substr(i).starts_with("{clip}")) {
      r += "{clipboard}";
      i += 6;
    } else if (core.substr(i).starts_with("{^}")) {
      r += "{cursor}";
      i += 3;
    } else {
      r += core[i++];
    }
  }
  if (base::ValidUtf8(r)) return r;
  std::string valid;
  valid.reserve(r.size());
  for (size_t i = 0; i < r.size();) {
    base::Decoded d = base::DecodeAt(r, i);
    if (!(d.cp == base::kReplacementChar && d.len == 1)) valid.append(r, i, d.len);
    i += d.len;
  }
  return valid;
}

}  // namespace

void tidyPairs(Result& r) {
  std::vector<Pair>& pairs = r.Pairs;
  // Each pair tidied where it stands; an unusable one is marked by an empty
  // trigger, which no usable pair has.
  for (Pair& p : pairs) {
    p.Trigger = cleanTrigger(p.Trigger);
    p.Result = cleanText(p.Result);
    if (p.Trigger.empty() || base::IsBlank(p.Result) || p.Result.size() > kMaxTextBytes ||
        p.Trigger.size() > kMaxTriggerBytes) {
      ++r.Skipped;
      p.Trigger.clear();
    }
  }

  // Repeats found by sorting the lower-cased triggers' hashes with their
  // places: 16 bytes a pair rather than a table of lower-cased copies.
  std::vector<std::pair<uint64_t, uint32_t>> order;
  order.reserve(pairs.size());
  std::hash<std::string> hash;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (!pairs[i].Trigger.empty()) {
      order.emplace_back(hash(base::ToLower(pairs[i].Trigger)), static_cast<uint32_t>(i));
    }
  }
  std::sort(order.begin(), order.end());
  std::vector<uint32_t> group;
  for (size_t a = 0; a < order.size();) {
    size_t b = a;
    while (b < order.size() && order[b].first == order[a].first) ++b;
    if (b - a > 1) {
      // Places in ascending order; the same hash may still hold other
      // triggers, taken apart one trigger at a time.
      group.clear();
      for (size_t k = a; k < b; ++k) group.push_back(order[k].second);
      while (!group.empty()) {
        std::string key = base::ToLower(pairs[group.front()].Trigger);
        uint32_t keep = group.front(), last = keep;
        std::vector<uint32_t> others;
        for (size_t k = 1; k < group.size(); ++k) {
          uint32_t at = group[k];
          if (base::ToLower(pairs[at].Trigger) != key) {
            others.push_back(at);
            continue;
          }
          last = at;
          pairs[at].Trigger.clear();  // a repeat: only its text counts
        }
        // The first place keeps its trigger as spelled there and takes the
        // text of the last repeat.
        if (last != keep) pairs[keep].Result = std::move(pairs[last].Result);
        group = std::move(others);
      }
    }
    a = b;
  }

  size_t w = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (pairs[i].Trigger.empty()) continue;
    if (w != i) pairs[w] = std::move(pairs[i]);
    ++w;
  }
  pairs.resize(w);
}

void Result::clean() {
  tidyPairs(*this);
  Special = 0;
  for (const Pair& p : Pairs) {
    if (RE2::PartialMatch(p.Result, patterns().foreignFillInPattern)) ++Special;
  }
}

}  // namespace imp
