// Tables and record trees: delimited text, JSON documents and property lists
// whose records are snippets.
#include <map>
#include <set>
#include <unordered_map>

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

// Lines as the table reader takes them: each without its line end (LF or
// CR LF; a CR at the very end of the text is dropped too), and whether it
// had one. Views into the text: nothing is copied.
class CsvLines {
 public:
  explicit CsvLines(std::string_view s) : s_(s) {}
  bool next(std::string_view& body, bool& nl) {
    if (pos_ >= s_.size()) return false;
    size_t end = s_.find('\n', pos_);
    nl = end != std::string_view::npos;
    if (!nl) end = s_.size();
    body = s_.substr(pos_, end - pos_);
    pos_ = nl ? end + 1 : s_.size();
    if (body.ends_with('\r')) body.remove_suffix(1);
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
// text when it is never closed. Each cell is handed to `cell` as a view that
// lasts only for the call; `end` closes each record and answers whether to
// go on. One pass, and no more memory than the longest quoted cell.
// The first `c` in s, or npos: a few bytes by hand before the library
// search, since cells are mostly short and a call per cell costs more than
// the cell.
size_t findShort(std::string_view s, char c) {
  size_t n = std::min<size_t>(s.size(), 16);
  for (size_t i = 0; i < n; ++i) {
    if (s[i] == c) return i;
  }
  return n < s.size() ? s.find(c, n) : std::string_view::npos;
}

template <class Cell, class End>
void scanCSV(std::string_view text, char delim, Cell cell, End end) {
  CsvLines in(text);
  std::string_view body;
  bool nl = false;
  std::string quoted;
  while (true) {
    bool got;
    do {
      got = in.next(body, nl);
    } while (got && body.empty());
    if (!got) return;

    size_t i = 0;
    bool recordDone = false;
    while (!recordDone) {
      std::string_view rest = body.substr(i);
      if (rest.empty() || rest[0] != '"') {
        size_t c = findShort(rest, delim);
        if (c != std::string_view::npos) {
          cell(rest.substr(0, c));
          i += c + 1;
          continue;
        }
        cell(rest);
        break;
      }
      quoted.clear();
      ++i;
      while (true) {
        rest = body.substr(i);
        size_t q = rest.find('"');
        if (q != std::string_view::npos) {
          quoted.append(rest.substr(0, q));
          i += q + 1;
          rest = body.substr(i);
          if (!rest.empty() && rest[0] == '"') {
            quoted += '"';
            ++i;
          } else if (!rest.empty() && rest[0] == delim) {
            ++i;
            break;  // the next field
          } else if (rest.empty()) {
            recordDone = true;
            break;
          } else {
            quoted += '"';  // a bare quote
          }
        } else if (!rest.empty() || nl) {
          quoted.append(rest);
          if (nl) quoted += '\n';
          if (!in.next(body, nl)) body = {}, nl = false;
          i = 0;
        } else {
          recordDone = true;  // the text ends inside the quotes
          break;
        }
      }
      cell(std::string_view(quoted));
    }
    if (!end()) return;
  }
}

std::vector<Row> readCSV(std::string_view text, char delim) {
  std::vector<Row> rows;
  Row rec;
  scanCSV(
      text, delim, [&](std::string_view c) { rec.emplace_back(c); },
      [&] {
        rows.push_back(std::move(rec));
        rec.clear();
        return true;
      });
  return rows;
}

std::optional<char> sniffDelim(std::string_view text) {
  // The first 30 lines, as a view: joining the pieces again with line feeds
  // gives back the text up to the 30th line feed.
  size_t cut = 0;
  for (int n = 0; n < 30 && cut != std::string_view::npos; ++n) {
    cut = text.find('\n', n == 0 ? 0 : cut + 1);
  }
  std::string_view sample = text.substr(0, cut);

  std::optional<char> choice;
  int64_t best = 0;
  for (char c : {',', '\t', ';', '|'}) {
    // Only the width of each record counts: no cell is kept.
    int64_t w = -1, same = 0, n = 0, width = 0;
    scanCSV(
        sample, c, [&](std::string_view) { ++width; },
        [&] {
          if (w < 0) w = width;
          if (width == w) ++same;
          ++n;
          width = 0;
          return true;
        });
    if (n == 0) continue;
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

// Counts fit 32 bits, since no table holds more than the importer reads;
// small, since a wide table keeps one of these for each of many columns.
struct ColumnStat {
  uint32_t total = 0, spaces = 0, filled = 0;
  void add(std::string_view raw) {
    std::string_view c = base::TrimSpace(raw);
    total += static_cast<uint32_t>(c.size());
    if (c.find_first_of(" \n") != std::string_view::npos) ++spaces;
    if (!c.empty()) ++filled;
  }
};

// Fills in the columns that names did not give, from what the columns hold
// over `dataRows` rows. The statistics are handed over one column at a
// time, left to right, so that a reader that cannot hold them all may work
// them out a stretch of columns at a time.
class ByContent {
 public:
  ByContent(int ti, int xi, size_t dataRows)
      : ti_(ti), xi_(xi), rows_(static_cast<double>(dataRows)) {}

  void column(size_t j, const ColumnStat& s) {
    int col = static_cast<int>(j);
    if (j < 2) first_[j] = s;
    // The text column: the greatest total, the leftmost on a tie.
    if (xi_ < 0 && col != ti_ && (widest_ < 0 || s.total > widestTotal_)) {
      widest_ = col;
      widestTotal_ = s.total;
    }
    // The trigger column is the best score but the text column, which is
    // settled only after the last column: so the best two are kept, each
    // the leftmost of its score.
    if (ti_ < 0 && s.filled > 0) {
      double filled = static_cast<double>(s.filled);
      double score = filled / rows_ - static_cast<double>(s.spaces) / filled -
                     (static_cast<double>(s.total) / filled) / 200 - static_cast<double>(j) / 1000;
      if (best_[0].col < 0 || score > best_[0].score) {
        best_[1] = best_[0];
        best_[0] = {col, score};
      } else if (best_[1].col < 0 || score > best_[1].score) {
        best_[1] = {col, score};
      }
    }
  }

  void finish(int& ti, int& xi) const {
    ti = ti_;
    xi = xi_ >= 0 ? xi_ : widest_;
    if (ti < 0 && xi == 0 && int64_t{first_[0].total} * 3 <= int64_t{first_[1].total} * 4 &&
        first_[0].spaces <= first_[1].spaces) {
      xi = 1;
    }
    if (ti < 0) ti = best_[0].col != xi ? best_[0].col : best_[1].col;
  }

 private:
  struct Candidate {
    int col = -1;
    double score = 0;
  };
  int ti_, xi_;
  double rows_;
  ColumnStat first_[2];
  int widest_ = -1;
  uint32_t widestTotal_ = 0;
  Candidate best_[2];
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
      rows.cells(r, [&](size_t j, std::string_view raw) { st.at(j).add(raw); });
    }
    ByContent choose(ti, xi, rows.size() - first);
    for (size_t j = 0; j < st.size(); ++j) choose.column(j, st[j]);
    choose.finish(ti, xi);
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

struct KeyHits {
  int hits = 0;         // in how many of the three name lists it stands
  bool column = false;  // a trigger or text column name
};

// Every name of the three lists, looked up once per cell of a first row.
const std::unordered_map<std::string_view, KeyHits>& keyHits() {
  static const auto table = [] {
    std::unordered_map<std::string_view, KeyHits> t;
    for (const auto* keys : {&triggerKeys, &textKeys, &labelKeys}) {
      for (std::string_view k : *keys) {
        ++t[k].hits;
        if (keys != &labelKeys) t[k].column = true;
      }
    }
    return t;
  }();
  return table;
}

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
      if (auto it = keyHits().find(norm(cell)); it != keyHits().end()) hits += it->second.hits;
    }
    if (hits >= 2 && rows.size() >= 2) {
      header = rows.front();
      first = 1;
    }
  }
  return pairsFromColumns(header, DenseRows{rows}, first, widest, format);
}

base::Result<Result> readTable(std::string_view text, char delim, std::string_view format,
                               size_t chunk) {
  // Three passes over the text instead of a table in memory: one to size
  // the table and read the first row, one for the column statistics when
  // names do not settle the columns, one for the pairs. Only the first
  // row's recognised names and one statistic per column are kept.
  size_t records = 0, widest = 0, width = 0;
  int64_t hits = 0;
  // For each recognised name, the two leftmost columns of the first row
  // that bear it: enough to skip one column when seeking another.
  std::map<std::string, std::vector<int>, std::less<>> named;
  scanCSV(
      text, delim,
      [&](std::string_view cell) {
        if (records == 0 && !cell.empty()) {
          std::string n = norm(cell);
          if (auto it = keyHits().find(n); it != keyHits().end()) {
            hits += it->second.hits;
            if (it->second.column) {
              auto& at = named[n];
              if (at.size() < 2) at.push_back(static_cast<int>(width));
            }
          }
        }
        ++width;
      },
      [&] {
        ++records;
        widest = std::max(widest, width);
        width = 0;
        return true;
      });
  if (records == 0) return errNoShortForms;
  if (widest < 2) return errOneColumn;

  bool header = hits >= 2 && records >= 2;
  int ti = -1, xi = -1;
  if (header) {
    auto column = [&](const std::vector<std::string_view>& names, int skip) {
      for (std::string_view name : names) {
        auto it = named.find(name);
        if (it == named.end()) continue;
        for (int j : it->second) {
          if (j != skip) return std::make_pair(j, name);
        }
      }
      return std::make_pair(-1, std::string_view());
    };
    auto [t, tname] = column(triggerKeys, -1);
    ti = t;
    xi = column(textKeys, ti).first;
    if (ti >= 0 && xi < 0 && tname == "replace") {
      xi = ti;
      ti = -1;
    }
  }

  size_t first = header ? 1 : 0;
  if (ti < 0 || xi < 0) {
    // A stretch of columns per pass: a table as wide as its file would
    // otherwise need a statistic for every one of its cells.
    ByContent choose(ti, xi, records - first);
    for (size_t from = 0; from < widest; from += chunk) {
      std::vector<ColumnStat> st(std::min(chunk, widest - from));
      size_t r = 0, j = 0;
      scanCSV(
          text, delim,
          [&](std::string_view cell) {
            if (r >= first && j >= from && j - from < st.size()) st[j - from].add(cell);
            ++j;
          },
          [&] {
            ++r;
            j = 0;
            return true;
          });
      for (size_t k = 0; k < st.size(); ++k) choose.column(from + k, st[k]);
    }
    choose.finish(ti, xi);
  }
  if (ti < 0 || xi < 0) return errNoShortForms;

  Result res;
  res.Format = std::string(format);
  size_t r = 0, j = 0;
  Pair p;
  // A table of millions of tiny rows would be millions of pairs, far more
  // than its bytes.
  PairPile pile;
  scanCSV(
      text, delim,
      [&](std::string_view cell) {
        if (static_cast<int>(j) == ti) p.Trigger.assign(cell);
        if (static_cast<int>(j) == xi) p.Result.assign(cell);
        ++j;
      },
      [&] {
        if (r++ >= first) pile.add(res, std::move(p));
        p = Pair();
        j = 0;
        return true;
      });
  return res;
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
  static size_t length(const PlistValue& v) { return v.list.size(); }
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
  static size_t length(const V& v) { return v.length(); }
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
      int64_t size = static_cast<int64_t>(Tree<V>::length(v));
      if (n > 0 && size <= 2 * n &&
          (c > bestScore ||
           (c == bestScore && best && size > static_cast<int64_t>(Tree<V>::length(*best))))) {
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
  // Scalars in arrays are never records: only the first (a trigger list's
  // first trigger) is kept.
  // As many values as a property list may hold: "[{},{},...]" at the read
  // bound would otherwise cost some forty times the file.
  auto v = jsonfile::Parse(
      data, {.firstValueOnly = true, .skimArrays = true, .maxValues = kMaxPlistValues});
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
