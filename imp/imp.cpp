#include "imp/imp.h"

#include <exception>
#include <unordered_map>

#include "base/files.h"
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
      std::string text = decodeText(bytes);
      if (text.find('\0') != std::string::npos) return errNotImportable;
      r = readText(text, ext);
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

// --- decoding ----------------------------------------------------------------

std::string decodeUTF16(std::string_view bytes, bool bigEndian) {
  return base::FromUtf16Bytes(bytes, bigEndian);
}

std::string decodeText(std::string_view bytes) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
  } else if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
    return decodeUTF16(bytes.substr(2), false);
  } else if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
    return decodeUTF16(bytes.substr(2), true);
  } else if (bytes.size() >= 4 && byte(1) == 0 && byte(3) == 0 && byte(0) != 0) {
    return decodeUTF16(bytes, false);
  }
  if (base::ValidUtf8(bytes)) return std::string(bytes);
  return base::FromLatin1(bytes);
}

std::string DecodeText(std::string_view bytes) {
  return decodeText(bytes);
}

int countMatch(const std::vector<std::string_view>& lines, const RE2& pattern) {
  int n = 0;
  for (std::string_view l : lines) {
    if (RE2::PartialMatch(l, pattern)) ++n;
  }
  return n;
}

// --- choosing a reader for text ------------------------------------------------

base::Result<Result> readText(std::string_view text, std::string_view ext) {
  size_t lead = text.find_first_not_of(" \t\r\n");
  std::string_view trimmed = lead == std::string_view::npos ? "" : text.substr(lead);
  std::string joined = base::ReplaceAll(text, "\r\n", "\n");
  std::vector<std::string_view> lines = base::Split(joined, "\n");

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
  if (ext == ".ahk" || countMatch(lines, pat.hotstringPattern) > 0) return readAHK(lines);
  if (ext == ".yml" || ext == ".yaml" ||
      (countMatch(lines, pat.triggerLinePattern) > 0 &&
       countMatch(lines, pat.replaceLinePattern) > 0)) {
    return readEspanso(lines);
  }

  // The plain-list test: trigger=text lines, in the program's own style.
  int64_t n = 0, eq = 0;
  for (std::string_view line : lines) {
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
  std::vector<Row> rows = readCSV(text, *d);
  return fromRows(std::nullopt, rows, *d == '\t' ? "Tab-separated file" : "CSV file");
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

void Result::clean() {
  std::vector<Pair> kept;
  std::unordered_map<std::string, size_t> seen;
  for (Pair& p : Pairs) {
    std::string trigger = cleanTrigger(p.Trigger);
    std::string text = cleanText(p.Result);
    if (trigger.empty() || base::IsBlank(text) || text.size() > kMaxTextBytes ||
        trigger.size() > kMaxTriggerBytes) {
      ++Skipped;
      continue;
    }
    std::string key = base::ToLower(trigger);
    auto it = seen.find(key);
    if (it != seen.end()) {
      kept.at(it->second).Result = std::move(text);
      continue;
    }
    seen.emplace(std::move(key), kept.size());
    kept.push_back({std::move(trigger), std::move(text)});
  }
  Pairs = std::move(kept);
  Special = 0;
  for (const Pair& p : Pairs) {
    if (RE2::PartialMatch(p.Result, patterns().foreignFillInPattern)) ++Special;
  }
}

}  // namespace imp
