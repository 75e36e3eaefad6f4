// Tables and record trees: delimited text, JSON documents and property lists
// whose records are snippets.
#include <map>
#include <set>

#include "base/unicode.h"
#include "imp/internal.h"
#include "imp/plist.h"
#include "jsonfile/json.h"

namespace imp {

namespace {

const std::vector<std::string_view> triggerKeys = {
    "shortcut",  "abbreviation", "abbrev",    "abbr",   "keyword", "trigger",
    "shortform", "short",        "hotstring", "typed",  "type",    "whatyoutype",
    "from",      "wrong",        "key",       "replace"};
const std::vector<std::string_view> textKeys = {
    "phrase", "plaintext", "content", "expansion", "snippet",    "replacement",
    "result", "with",      "text",    "expanded",  "whatyouget", "to",
    "right",  "output",    "body",    "value",     "replace"};
const std::vector<std::string_view> labelKeys = {"label",  "name",  "title", "description", "group",
                                                 "folder", "notes", "id",    "uid",         "type"};

bool listed(const std::vector<std::string_view>& names, std::string_view n) {
  for (std::string_view k : names) {
    if (k == n) return true;
  }
  return false;
}

}  // namespace

// --- the table reader ------------------------------------------------------------

namespace {

// Lines as the table reader takes them: each with its line feed, CR LF
// turned into LF, and a CR at the very end of the text dropped.
class CsvLines {
 public:
  explicit CsvLines(std::string_view s) : s_(s) {}
  bool next(std::string& line) {
    line.clear();
    if (pos_ >= s_.size()) return false;
    size_t nl = s_.find('\n', pos_);
    if (nl == std::string_view::npos) {
      line.assign(s_.substr(pos_));
      pos_ = s_.size();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    } else {
      line.assign(s_.substr(pos_, nl - pos_ + 1));
      pos_ = nl + 1;
    }
    size_t n = line.size();
    if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') line.erase(n - 2, 1);
    return true;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

// Blank lines are skipped; a field is quoted only when its first character
// is a double quote; inside one, "" is a quote, a quote before the
// delimiter or the line end closes it, and any other quote is taken as it
// stands; a quoted field may run over several lines, and to the end of the
// text when it is never closed.
std::vector<Row> readCSV(std::string_view text, char delim) {
  std::vector<Row> rows;
  CsvLines in(text);
  std::string line;
  while (true) {
    bool got;
    do {
      got = in.next(line);
    } while (got && (line.empty() || line == "\n"));
    if (!got) break;

    Row rec;
    size_t i = 0;
    bool recordDone = false;
    while (!recordDone) {
      std::string_view rest = std::string_view(line).substr(i);
      if (rest.empty() || rest[0] != '"') {
        size_t c = rest.find(delim);
        if (c != std::string_view::npos) {
          rec.emplace_back(rest.substr(0, c));
          i += c + 1;
          continue;
        }
        if (rest.ends_with('\n')) rest.remove_suffix(1);
        rec.emplace_back(rest);
        break;
      }
      std::string field;
      ++i;
      while (true) {
        rest = std::string_view(line).substr(i);
        size_t q = rest.find('"');
        if (q != std::string_view::npos) {
          field.append(rest.substr(0, q));
          i += q + 1;
          rest = std::string_view(line).substr(i);
          if (!rest.empty() && rest[0] == '"') {
            field += '"';
            ++i;
          } else if (!rest.empty() && rest[0] == delim) {
            ++i;
            break;  // the next field
          } else if (rest.empty() || rest == "\n") {
            recordDone = true;
            break;
          } else {
            field += '"';  // a bare quote
          }
        } else if (!rest.empty()) {
          field.append(rest);
          in.next(line);
          i = 0;
        } else {
          recordDone = true;  // the text ends inside the quotes
          break;
        }
      }
      rec.push_back(std::move(field));
    }
    rows.push_back(std::move(rec));
  }
  return rows;
}

std::optional<char> sniffDelim(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t pos = 0;
  while (pieces.size() < 39) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) break;
    pieces.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  pieces.push_back(text.substr(pos));
  if (pieces.size() > 30) pieces.resize(30);
  std::string sample;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) sample += '\n';
    sample.append(pieces[i]);
  }

  std::optional<char> choice;
  int64_t best = 0;
  for (char c : {',', '\t', ';', '|'}) {
    std::vector<Row> rows = readCSV(sample, c);
    if (rows.empty()) continue;
    int64_t w = static_cast<int64_t>(rows.front().size());
    int64_t same = 0;
    for (const Row& r : rows) {
      if (static_cast<int64_t>(r.size()) == w) ++same;
    }
    int64_t n = static_cast<int64_t>(rows.size());
    if (w <= 1 || 10 * same < 9 * n) continue;
    int64_t score = 100 * w + same;
    if (score > best) {
      best = score;
      choice = c;
    }
  }
  return choice;
}

// --- columns -----------------------------------------------------------------------

std::string norm(std::string_view name) {
  std::string s = base::ToLower(base::TrimSpace(name));
  size_t dot = s.rfind('.');
  if (dot != std::string::npos) s.erase(0, dot + 1);
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '_' && c != '-') out += c;
  }
  return out;
}

int find(const std::vector<std::string>& columns, const std::vector<std::string_view>& names,
         int skip) {
  std::vector<std::string> normed;
  normed.reserve(columns.size());
  for (const std::string& c : columns) normed.push_back(norm(c));
  for (std::string_view name : names) {
    for (size_t j = 0; j < normed.size(); ++j) {
      if (static_cast<int>(j) == skip) continue;
      if (normed[j] == name) return static_cast<int>(j);
    }
  }
  return -1;
}

namespace {

struct ColumnStat {
  int64_t total = 0, spaces = 0, filled = 0;
};

// The rows of a delimited table.
struct DenseRows {
  const std::vector<Row>& rows;
  size_t size() const { return rows.size(); }
  template <class F>
  void cells(size_t r, F f) const {
    const Row& row = rows.at(r);
    for (size_t j = 0; j < row.size(); ++j) f(j, std::string_view(row[j]));
  }
  std::string_view cell(size_t r, int j) const {
    const Row& row = rows.at(r);
    return static_cast<size_t>(j) < row.size() ? std::string_view(row[static_cast<size_t>(j)])
                                               : std::string_view();
  }
};

// Records of a tree, each holding only the columns it has: a tree whose
// records all have different member names would make a dense table of
// records times names.
struct SparseRows {
  const std::vector<std::map<std::string, std::string>>& records;
  const Row& header;  // sorted
  size_t size() const { return records.size(); }
  template <class F>
  void cells(size_t r, F f) const {
    for (const auto& [name, text] : records.at(r)) {
      auto it = std::lower_bound(header.begin(), header.end(), name);
      f(static_cast<size_t>(it - header.begin()), std::string_view(text));
    }
  }
  std::string_view cell(size_t r, int j) const {
    const auto& rec = records.at(r);
    auto it = rec.find(header.at(static_cast<size_t>(j)));
    return it == rec.end() ? std::string_view() : std::string_view(it->second);
  }
};

// Chooses the trigger and text columns (by name, then by content) and makes
// one pair per data row, from row `first` on.
template <class Rows>
base::Result<Result> pairsFromColumns(const std::optional<Row>& header, const Rows& rows,
                                      size_t first, size_t widest, std::string_view format) {
  int ti = -1, xi = -1;
  if (header) {
    ti = find(*header, triggerKeys, -1);
    xi = find(*header, textKeys, ti);
    if (ti >= 0 && xi < 0 && norm(header->at(static_cast<size_t>(ti))) == "replace") {
      xi = ti;
      ti = -1;
    }
  }

  if (ti < 0 || xi < 0) {
    // A cell a row does not have counts as empty: it adds nothing.
    std::vector<ColumnStat> st(widest);
    for (size_t r = first; r < rows.size(); ++r) {
      rows.cells(r, [&](size_t j, std::string_view raw) {
        std::string_view c = base::TrimSpace(raw);
        ColumnStat& s = st.at(j);
        s.total += static_cast<int64_t>(c.size());
        if (c.find_first_of(" \n") != std::string_view::npos) ++s.spaces;
        if (!c.empty()) ++s.filled;
      });
    }
    if (xi < 0) {
      for (size_t j = 0; j < widest; ++j) {
        if (static_cast<int>(j) == ti) continue;
        if (xi < 0 || st.at(j).total > st.at(static_cast<size_t>(xi)).total)
          xi = static_cast<int>(j);
      }
    }
    if (ti < 0 && xi == 0 && st.at(0).total * 3 <= st.at(1).total * 4 &&
        st.at(0).spaces <= st.at(1).spaces) {
      xi = 1;
    }
    if (ti < 0) {
      double dataRows = static_cast<double>(rows.size() - first);
      double bestScore = 0;
      for (size_t j = 0; j < widest; ++j) {
        if (static_cast<int>(j) == xi || st.at(j).filled == 0) continue;
        double filled = static_cast<double>(st.at(j).filled);
        double score = filled / dataRows - static_cast<double>(st.at(j).spaces) / filled -
                       (static_cast<double>(st.at(j).total) / filled) / 200 -
                       static_cast<double>(j) / 1000;
        if (ti < 0 || score > bestScore) {
          ti = static_cast<int>(j);
          bestScore = score;
        }
      }
    }
  }
  if (ti < 0 || xi < 0) return errNoShortForms;

  Result res;
  res.Format = std::string(format);
  for (size_t r = first; r < rows.size(); ++r) {
    res.Pairs.push_back({std::string(rows.cell(r, ti)), std::string(rows.cell(r, xi))});
  }
  return res;
}

const base::Error errOneColumn{
    "That file has one column only. Two are needed: what you type, and what you get."};

}  // namespace

base::Result<Result> fromRows(const std::optional<Row>& givenHeader, const std::vector<Row>& rows,
                              std::string_view format) {
  if (rows.empty()) return errNoShortForms;
  size_t widest = 0;
  for (const Row& r : rows) widest = std::max(widest, r.size());
  if (widest < 2) return errOneColumn;

  std::optional<Row> header = givenHeader;
  size_t first = 0;  // the first data row
  if (!header) {
    int64_t hits = 0;
    for (const std::string& cell : rows.front()) {
      std::string n = norm(cell);
      for (const auto* keys : {&triggerKeys, &textKeys, &labelKeys}) {
        for (std::string_view k : *keys) {
          if (n == k) ++hits;
        }
      }
    }
    if (hits >= 2 && rows.size() >= 2) {
      header = rows.front();
      first = 1;
    }
  }
  return pairsFromColumns(header, DenseRows{rows}, first, widest, format);
}

// --- record trees ------------------------------------------------------------------

namespace {

// The two kinds of tree, seen alike: tables (objects) and lists of values,
// whose scalars are texts, JSON numbers as their text, and integers.
template <class V>
struct Tree;

template <>
struct Tree<PlistValue> {
  static bool isList(const PlistValue& v) { return v.kind == PlistValue::Kind::List; }
  static bool isTable(const PlistValue& v) { return v.kind == PlistValue::Kind::Table; }
  static const std::vector<PlistValue>& items(const PlistValue& v) { return v.list; }
  template <class F>
  static void members(const PlistValue& v, F f) {
    for (const PlistEntry& e : v.table) f(e.key, e.value);
  }
  static std::optional<std::string> scalar(const PlistValue& v) {
    if (v.kind == PlistValue::Kind::Text) return v.text;
    if (v.kind == PlistValue::Kind::Integer) return std::to_string(v.integer);
    return std::nullopt;
  }
  static bool switchedOff(const PlistValue& table) {
    const PlistValue* on = table.find("on");
    return on && on->kind == PlistValue::Kind::Integer && on->integer == 0;
  }
};

template <>
struct Tree<jsonfile::Value> {
  using V = jsonfile::Value;
  static bool isList(const V& v) { return v.isArray(); }
  static bool isTable(const V& v) { return v.isObject(); }
  static const std::vector<V>& items(const V& v) { return v.items(); }
  template <class F>
  static void members(const V& v, F f) {
    for (const V::Member& m : v.members()) f(m.name, m.value);
  }
  static std::optional<std::string> scalar(const V& v) {
    if (v.isString() || v.isNumber()) return v.text();
    return std::nullopt;
  }
  static bool switchedOff(const V&) { return false; }  // JSON has no integers
};

template <class V>
bool snippetLike(const V& table) {
  std::optional<std::string> tk;
  Tree<V>::members(table, [&](const std::string& name, const V&) {
    std::string n = norm(name);
    if (!tk && (listed(triggerKeys, n) || n == "triggers")) tk = name;
  });
  if (!tk) return false;
  bool text = false;
  Tree<V>::members(table, [&](const std::string& name, const V&) {
    if (name != *tk && listed(textKeys, norm(name))) text = true;
  });
  return text;
}

template <class V>
struct Walk {
  const V* best = nullptr;
  int64_t bestScore = -1;

  void walkTree(const V& v, int depth) {
    if (depth > 12) return;
    if (Tree<V>::isList(v)) {
      const auto& items = Tree<V>::items(v);
      int64_t n = 0, c = 0;
      for (const V& e : items) {
        if (!Tree<V>::isTable(e)) continue;
        ++n;
        if (snippetLike(e)) ++c;
      }
      int64_t size = static_cast<int64_t>(items.size());
      if (n > 0 && size <= 2 * n &&
          (c > bestScore ||
           (c == bestScore && best && size > static_cast<int64_t>(Tree<V>::items(*best).size())))) {
        best = &v;
        bestScore = c;
      }
      for (const V& e : items) walkTree(e, depth + 1);
    } else if (Tree<V>::isTable(v)) {
      Tree<V>::members(v, [&](const std::string&, const V& m) { walkTree(m, depth + 1); });
    }
  }
};

template <class V>
base::Result<Result> fromTree(const V& top, std::string_view format) {
  Walk<V> w;
  w.walkTree(top, 0);
  if (!w.best) return errNoShortForms;

  std::vector<std::map<std::string, std::string>> records;
  std::set<std::string> names;
  for (const V& e : Tree<V>::items(*w.best)) {
    if (!Tree<V>::isTable(e) || Tree<V>::switchedOff(e)) continue;
    std::map<std::string, std::string> rec;
    Tree<V>::members(e, [&](const std::string& k, const V& v) {
      if (auto s = Tree<V>::scalar(v)) {
        rec[k] = std::move(*s);
      } else if (Tree<V>::isTable(v)) {
        Tree<V>::members(v, [&](const std::string& m, const V& mv) {
          if (auto ms = Tree<V>::scalar(mv)) rec[k + "." + m] = std::move(*ms);
        });
      } else if (Tree<V>::isList(v) && norm(k) == "triggers" && !Tree<V>::items(v).empty()) {
        if (auto first = Tree<V>::scalar(Tree<V>::items(v).front())) rec["trigger"] = *first;
      }
    });
    for (const auto& [k, _] : rec) names.insert(k);
    records.push_back(std::move(rec));
  }

  // Every record has a cell for every name, so the widest row is the
  // number of names.
  Row header(names.begin(), names.end());
  if (records.empty()) return errNoShortForms;
  if (header.size() < 2) return errOneColumn;

  auto has = [&](const char* a, const char* b) { return names.count(a) && names.count(b); };
  std::string fmt(format);
  if (has("abbreviation", "plainText")) {
    fmt = "TextExpander file";
  } else if (has("shortcut", "phrase")) {
    fmt = "Mac Text Replacements file";
  } else if (has("replace", "with")) {
    fmt = "Mac Text Replacements";
  } else if (has("keyword", "snippet")) {
    fmt = "Beeftext file";
  } else if (has("keyword", "text")) {
    fmt = "Raycast snippets";
  }
  auto r = pairsFromColumns(std::optional<Row>(header), SparseRows{records, header}, 0,
                            header.size(), fmt);
  if (r.ok() && fmt == "TextExpander file") {
    for (Pair& p : r->Pairs) p.Result = fromTextExpander(p.Result);
  }
  return r;
}

}  // namespace

base::Result<Result> readTree(std::string_view data, bool plist) {
  if (plist) {
    auto v = readPlist(data);
    if (!v.ok()) return base::Error{"That file could not be read."};
    return fromTree(*v, "Property list");
  }
  auto v = jsonfile::Parse(data, {.firstValueOnly = true});
  if (!v.ok()) return base::Error{"That JSON file could not be read."};
  // A flat object of texts: each member is a pair.
  if (v->isObject() && !v->members().empty()) {
    bool flat = true;
    for (const auto& m : v->members()) flat = flat && m.value.isString();
    if (flat) {
      Result r;
      r.Format = "JSON file";
      for (const auto& m : v->members()) r.Pairs.push_back({m.name, m.value.text()});
      return r;
    }
  }
  return fromTree(*v, "JSON file");
}

// --- TextExpander macros ---------------------------------------------------------

namespace {

std::string macroToPlaceholder(std::string_view m) {
  if (m == "%clipboard") return "{clipboard}";
  if (m == "%|") return "{cursor}";
  static const std::map<char, std::string_view> textExpanderDateTokens = {
      {'Y', "YYYY"}, {'y', "YY"}, {'m', "MM"},  {'d', "DD"},   {'e', "D"},
      {'B', "MMMM"}, {'S', "ss"}, {'b', "MMM"}, {'A', "dddd"}, {'a', "ddd"},
      {'H', "HH"},   {'I', "hh"}, {'M', "mm"},  {'p', "A"}};
  if (m.size() == 2) {
    auto it = textExpanderDateTokens.find(m[1]);
    if (it != textExpanderDateTokens.end()) return "{date:" + std::string(it->second) + "}";
  }
  return std::string(m);
}

}  // namespace

std::string fromTextExpander(std::string_view text) {
  const RE2& re = patterns().textExpanderMacroPattern;
  std::string out;
  size_t pos = 0;
  re2::StringPiece m;
  while (pos <= text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    size_t at = static_cast<size_t>(m.data() - text.data());
    out.append(text.substr(pos, at - pos));
    out += macroToPlaceholder(std::string_view(m));
    pos = at + m.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace imp
