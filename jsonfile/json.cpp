/*
 * Reads JSON text either into a generic Value tree or straight into caller-bound fields, and
 * writes both back out in an indented or compact style. Parser is a recursive-descent cursor over
 * a string_view that keeps a position and only the first error; building Values, syntax-only
 * skipping and Codec all drive it. DecodeFields first runs a Parser over the whole document with
 * skip, and only then lets Codec walk the same text against a Fields description, storing through
 * each field's typed pointer. Encode and EncodeFields share quoteTo, newline and container, so
 * both give the same layout.
 */
#include "jsonfile/json.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/unicode.h"

namespace jsonfile {

// --- Value -----------------------------------------------------------------

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.flag_ = b;
  return v;
}

Value Value::Number(std::string literal) {
  Value v;
  v.kind_ = Kind::Number;
  v.data_ = std::move(literal);
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  v.data_ = std::move(s);
  return v;
}

Value Value::Array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Array;
  v.data_ = std::move(items);
  return v;
}

Value Value::Object(std::vector<Member> members) {
  // Sorting makes find's binary search possible; for members a=1, b=2, a=3 the sort gives a=1,
  // a=3, b=2, and the loop keeps a=3 and b=2.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.name < b.name; });
  // Of equal names keep the last, which the stable sort left last in its run.
  std::vector<Member> unique;
  unique.reserve(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].name == members[i].name) continue;
    unique.push_back(std::move(members[i]));
  }
  Value v;
  v.kind_ = Kind::Object;
  v.data_ = std::move(unique);
  return v;
}

// Number and String both keep their text in data_, so a number's literal comes back as read; other
// kinds get a reference to a static empty string.
const std::string& Value::text() const {
  static const std::string empty;
  const auto* s = std::get_if<std::string>(&data_);
  return s ? *s : empty;
}

// A kind that holds no array gets a static empty list, not an error.
const std::vector<Value>& Value::items() const {
  static const std::vector<Value> empty;
  const auto* a = std::get_if<std::vector<Value>>(&data_);
  return a ? *a : empty;
}

const std::vector<Value::Member>& Value::members() const {
  static const std::vector<Member> empty;
  const auto* m = std::get_if<std::vector<Member>>(&data_);
  return m ? *m : empty;
}

// The binary search holds only because Object() stores members sorted by name with no repeats; a
// missing name gives nullptr.
const Value* Value::find(std::string_view name) const {
  const auto& ms = members();
  auto it = std::lower_bound(ms.begin(), ms.end(), name,
                             [](const Member& m, std::string_view n) { return m.name < n; });
  if (it == ms.end() || it->name != name) return nullptr;
  return &it->value;
}

// skimmed_ takes part, so an array with dropped items differs from one that kept the same items;
// numbers compare by literal text, so 1.0 and 1 differ.
bool Value::operator==(const Value& o) const {
  return kind_ == o.kind_ && flag_ == o.flag_ && skimmed_ == o.skimmed_ && data_ == o.data_;
}

// --- Reading ---------------------------------------------------------------

// A recursive-descent reader of RFC 8259 text. Every step checks the bounds
// of the input; the first error is kept and ends the read.
class Parser {
 public:
  // skim drops repeated scalar array items (see value); a maxValues of 0 sets no bound on how many
  // values are read.
  explicit Parser(std::string_view s, bool skim = false, size_t maxValues = 0)
      : s_(s), skim_(skim), maxValues_(maxValues) {}

  base::Error error() const { return base::Error{err_, 0, errKind_}; }
  bool failed() const { return !err_.empty(); }
  size_t pos() const { return pos_; }
  std::string_view slice(size_t from, size_t to) const { return s_.substr(from, to - from); }

  bool fail(std::string msg, base::ErrorKind kind = base::ErrorKind::phrase) {
    if (err_.empty()) {
      err_ = std::move(msg);
      errKind_ = kind;
    }
    return false;
  }
  // At the end of input every expectation fails the same way, as an unexpected end, rather than
  // naming an offset.
  bool failHere(std::string_view what) {
    if (pos_ >= s_.size()) return fail("unexpected end of input");
    return fail(std::string(what) + " at offset " + std::to_string(pos_));
  }

  void ws() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      // Only the four JSON white-space bytes are skipped; a form feed or any byte at or above 0x80
      // stops here.
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }
  bool atEnd() const { return pos_ >= s_.size(); }
  // Returning '\0' at the end lets each switch on peek() fall to its default, where the number
  // reader reports the end.
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

  // After the top value: only white space may follow.
  bool finish(const ParseOptions& opt) {
    // With firstValueOnly, whatever follows the first value is accepted unread.
    if (opt.firstValueOnly) return true;
    ws();
    if (!atEnd()) return failHere("invalid character after top-level value");
    return true;
  }

  bool literal(std::string_view word) {
    // substr clamps at the end, so a cut-off word such as "tru" compares unequal and fails without
    // reading past the input.
    if (s_.substr(pos_, word.size()) != word) return failHere("invalid literal");
    pos_ += word.size();
    return true;
  }

  // A number's literal text, checked against the grammar.
  bool number(std::string_view& out) {
    // Follows the JSON grammar: an optional minus, a lone 0 or digits not starting with 0, then an
    // optional fraction and exponent that each need a digit. For "012" it stops after the 0,
    // leaving "12" for the caller to reject; "1." and "-" fail.
    size_t start = pos_;
    auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
    if (peek() == '-') ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else if (digit()) {
      while (digit()) ++pos_;
    } else {
      return failHere("invalid number");
    }
    if (peek() == '.') {
      ++pos_;
      if (!digit()) return failHere("invalid number");
      while (digit()) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!digit()) return failHere("invalid number");
      while (digit()) ++pos_;
    }
    // The view points into the input text, so it lives only as long as that text.
    out = s_.substr(start, pos_ - start);
    return true;
  }

  bool hex4(char32_t& out) {
    // The size check comes first so no digit is read past the end; pos_ moves only after all four
    // digits are good, most significant first, so "00e9" gives 0xE9.
    if (s_.size() - pos_ < 4) return failHere("invalid escape");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_ + i];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return failHere("invalid escape");
      out = out * 16 + static_cast<char32_t>(d);
    }
    pos_ += 4;
    return true;
  }

  bool string(std::string& out) {
    if (peek() != '"') return failHere("expected a string");
    ++pos_;
    out.clear();
    // Sized to the text up to the next quote, which is the whole string but
    // for escapes: a long string grown by doubling would hold up to twice
    // its size for as long as it is kept.
    if (size_t end = s_.find('"', pos_); end != std::string_view::npos) out.reserve(end - pos_);
    while (true) {
      // Plain ASCII is copied in runs with one append each; the loop stops for a quote, a
      // backslash, a control byte or a byte at or above 0x80, which are handled below.
      size_t run = pos_;
      while (run < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[run]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      out.append(s_.substr(pos_, run - pos_));
      pos_ = run;
      if (atEnd()) return fail("unexpected end of input");
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      // Raw bytes below 0x20 must be escaped inside JSON strings, so a literal tab or newline
      // fails here.
      if (c < 0x20) return failHere("control character in string");
      if (c >= 0x80) {
        // Invalid bytes read as U+FFFD, one each.
        base::Decoded d = base::DecodeAt(s_, pos_);
        base::AppendUtf8(out, d.cp);
        pos_ += d.len;
        continue;
      }
      ++pos_;  // the backslash
      if (atEnd()) return fail("unexpected end of input");
      char e = s_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t u = 0;
          if (!hex4(u)) return false;
          if (u >= 0xD800 && u <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
            size_t save = pos_;
            pos_ += 2;
            char32_t lo = 0;
            if (!hex4(lo)) return false;
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              pos_ = save;  // the next escape stands on its own
            }
          }
          base::AppendUtf8(out, u);  // a lone surrogate becomes U+FFFD
          break;
        }
        default:
          // Steps back onto the escape letter so the reported offset points at it.
          --pos_;
          return failHere("invalid escape");
      }
    }
  }

  bool enter(int& depth) {
    // Callers pass their own copy of depth, so the increment counts only this level and what it
    // contains; siblings start from the same depth.
    if (++depth > kMaxDepth) return fail("nesting too deep");
    return true;
  }

  // Reads and checks one value without keeping it.
  bool skip(int depth) {
    // Mirrors value() but builds nothing; member names still go through string() into one reused
    // buffer so their escapes are checked, and each scalar is checked against its grammar.
    ws();
    switch (peek()) {
      case '{': {
        if (!enter(depth)) return false;
        ++pos_;
        ws();
        if (peek() == '}') {
          ++pos_;
          return true;
        }
        std::string name;
        while (true) {
          ws();
          if (!string(name)) return false;
          ws();
          if (peek() != ':') return failHere("expected ':'");
          ++pos_;
          if (!skip(depth)) return false;
          ws();
          if (peek() == ',') {
            ++pos_;
            continue;
          }
          if (peek() == '}') {
            ++pos_;
            return true;
          }
          return failHere("expected ',' or '}'");
        }
      }
      case '[': {
        if (!enter(depth)) return false;
        ++pos_;
        ws();
        if (peek() == ']') {
          ++pos_;
          return true;
        }
        while (true) {
          if (!skip(depth)) return false;
          ws();
          if (peek() == ',') {
            ++pos_;
            continue;
          }
          if (peek() == ']') {
            ++pos_;
            return true;
          }
          return failHere("expected ',' or ']'");
        }
      }
      case '"': {
        std::string tmp;
        return string(tmp);
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      // Anything else, '\0' at the end included, is tried as a number, whose failure reports the
      // offset or the end.
      default: {
        std::string_view lit;
        return number(lit);
      }
    }
  }

  // Reads one generic value; objects become maps.
  bool value(Value& out, int depth) {
    // Each call counts one value before reading, so a limit of 3 accepts [1,2] (the array and two
    // items) but fails on [1,2,3].
    if (maxValues_ && ++values_ > maxValues_) return fail("too many values");
    ws();
    switch (peek()) {
      case '{': {
        if (!enter(depth)) return false;
        ++pos_;
        std::vector<Value::Member> members;
        ws();
        if (peek() == '}') {
          ++pos_;
          out = Value::Object(std::move(members));
          return true;
        }
        while (true) {
          ws();
          Value::Member m;
          if (!string(m.name)) return false;
          ws();
          if (peek() != ':') return failHere("expected ':'");
          ++pos_;
          if (!value(m.value, depth)) return false;
          members.push_back(std::move(m));
          ws();
          if (peek() == ',') {
            ++pos_;
            continue;
          }
          if (peek() == '}') {
            ++pos_;
            // Object() sorts and merges the members, so neither their order in the text nor their
            // repeats survive.
            out = Value::Object(std::move(members));
            return true;
          }
          return failHere("expected ',' or '}'");
        }
      }
      case '[': {
        if (!enter(depth)) return false;
        ++pos_;
        std::vector<Value> items;
        uint32_t skimmed = 0;
        ws();
        if (peek() == ']') {
          ++pos_;
          out = Value::Array(std::move(items));
          return true;
        }
        while (true) {
          // Each item is read in place at the back of the list.
          items.emplace_back();
          if (!value(items.back(), depth)) return false;
          Value::Kind k = items.back().kind();
          // With skim the first item and every array or object are kept, later scalars are only
          // counted: [1,2,[3],4] keeps 1 and [3] with skimmed 2. Past UINT32_MAX scalars are kept
          // again, and values_ is lowered so dropped items do not use up maxValues.
          if (skim_ && items.size() > 1 && k != Value::Kind::Array && k != Value::Kind::Object &&
              skimmed < UINT32_MAX) {
            items.pop_back();
            ++skimmed;
            --values_;
          }
          ws();
          if (peek() == ',') {
            ++pos_;
            continue;
          }
          if (peek() == ']') {
            ++pos_;
            out = Value::Array(std::move(items));
            out.skimmed_ = skimmed;
            return true;
          }
          return failHere("expected ',' or ']'");
        }
      }
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = Value::String(std::move(s));
        return true;
      }
      case 't':
        out = Value::Bool(true);
        return literal("true");
      case 'f':
        out = Value::Bool(false);
        return literal("false");
      case 'n':
        out = Value();
        return literal("null");
      default: {
        std::string_view lit;
        if (!number(lit)) return false;
        // The literal is kept as text, so no digits are lost to a floating-point type and Encode
        // writes it back unchanged.
        out = Value::Number(std::string(lit));
        return true;
      }
    }
  }

 private:
  std::string_view s_;
  bool skim_ = false;
  size_t maxValues_ = 0;
  size_t values_ = 0;  // kept so far, skimmed ones not counted
  size_t pos_ = 0;
  std::string err_;
  base::ErrorKind errKind_ = base::ErrorKind::phrase;
};

base::Result<Value> Parse(std::string_view text, ParseOptions options) {
  Parser p(text, options.skimArrays, options.maxValues);
  Value v;
  // Either failure returns the first error recorded; otherwise the whole value.
  if (!p.value(v, 0) || !p.finish(options)) return p.error();
  return v;
}

bool TooManyElements(const base::Error& err) {
  // Tells a list that passed its maxItems_ bound apart from other errors, by the kind the tooMany
  // step in Codec::list sets.
  return err.kind == base::ErrorKind::tooMany;
}

// Reads a checked document into bound fields.
class Codec {
 public:
  // The Parser runs with defaults: no skimming and no bound on values.
  explicit Codec(std::string_view text) : p_(text) {}

  base::Status decodeTop(const Fields& fields) {
    // A top-level null leaves every field as it was; any other non-object is refused. The ignored
    // literal results rely on DecodeFields having checked the syntax first.
    p_.ws();
    if (p_.peek() == 'n') {
      p_.literal("null");
    } else if (p_.peek() != '{') {
      return base::Error{"the document is not an object"};
    } else if (!object(fields, 0)) {
      return p_.error();
    }
    return std::nullopt;
  }

  static void encodeFields(std::string& out, const Fields& fields, Style style, int level);

 private:
  using Kind = Field::Kind;

  bool typeError(const Field& f, std::string_view what) {
    return p_.fail("value of " + base::Quote(f.name()) + " is not " + std::string(what));
  }

  static const Field* match(const Fields& fields, std::string_view name) {
    // Exact names win, then EqualFold allows a case-insensitive match: with fields "id" and "ID",
    // the key "ID" binds to "ID", while "Id" binds to whichever comes first in Fields.
    for (const Field& f : fields) {
      if (f.name() == name) return &f;
    }
    for (const Field& f : fields) {
      if (base::EqualFold(f.name(), name)) return &f;
    }
    return nullptr;
  }

  bool object(const Fields& fields, int depth) {
    // A name with no matching field has its value skipped; a repeated name is decoded again, so
    // for scalars and lists the last one wins.
    if (!p_.enter(depth)) return false;
    p_.ws();
    if (p_.peek() != '{') return p_.failHere("expected an object");
    p_.literal("{");
    p_.ws();
    if (p_.peek() == '}') return p_.literal("}");
    std::string name;
    while (true) {
      p_.ws();
      if (!p_.string(name)) return false;
      p_.ws();
      if (!p_.literal(":")) return false;
      const Field* f = match(fields, name);
      if (!(f ? field(*f, depth) : p_.skip(depth))) return false;
      p_.ws();
      if (p_.peek() == ',') {
        p_.literal(",");
        continue;
      }
      return p_.literal("}");
    }
  }

  bool isNull() {
    p_.ws();
    if (p_.peek() != 'n') return false;
    p_.literal("null");
    return true;
  }

  template <class Int>
  bool integer(const Field& f, Int& out) {
    p_.ws();
    char c = p_.peek();
    // A first byte that cannot start a number, such as a quote, gives a type error naming the
    // field instead of a grammar error.
    if (c != '-' && !(c >= '0' && c <= '9')) return typeError(f, "an integer");
    std::string_view lit;
    if (!p_.number(lit)) return false;
    if (lit.find_first_of(".eE") != std::string_view::npos) return typeError(f, "an integer");
    Int v{};
    auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), v);
    if (ec != std::errc() || end != lit.data() + lit.size()) {
      return p_.fail("value of " + base::Quote(f.name()) + " is out of range");
    }
    out = v;
    return true;
  }

  bool field(const Field& f, int depth) {
    // Dispatches on the bound kind and writes through ptr_ into the caller's storage. A Raw field
    // keeps the value's exact source text, inner white space included; null clears list fields, is
    // refused for OptInt64 and leaves every other kind untouched.
    if (f.kind_ == Kind::Raw) {
      p_.ws();
      size_t start = p_.pos();
      if (!p_.skip(depth)) return false;
      static_cast<Raw*>(f.ptr_)->text = std::string(p_.slice(start, p_.pos()));
      return true;
    }
    if (isNull()) {
      if (f.kind_ == Kind::OptInt64) return typeError(f, "an integer");
      if (f.kind_ == Kind::TextList || f.kind_ == Kind::RecordList) clearList(f);
      return true;
    }
    switch (f.kind_) {
      case Kind::Text:
        if (p_.peek() != '"') return typeError(f, "a text");
        // string() clears the target first, so the old text is replaced, not extended.
        return p_.string(*static_cast<std::string*>(f.ptr_));
      case Kind::Flag:
        if (p_.peek() == 't') {
          *static_cast<bool*>(f.ptr_) = true;
          return p_.literal("true");
        }
        if (p_.peek() == 'f') {
          *static_cast<bool*>(f.ptr_) = false;
          return p_.literal("false");
        }
        return typeError(f, "a flag");
      case Kind::Int64:
        return integer(f, *static_cast<int64_t*>(f.ptr_));
      case Kind::Int:
        return integer(f, *static_cast<int*>(f.ptr_));
      case Kind::OptInt64: {
        int64_t v = 0;
        if (!integer(f, v)) return false;
        *static_cast<std::optional<int64_t>*>(f.ptr_) = v;
        return true;
      }
      case Kind::Record:
        if (p_.peek() != '{') return typeError(f, "an object");
        // A nested record is filled field by field, so members absent from the text keep their
        // former values.
        return object(f.ops_->fields(f.ptr_), depth);
      case Kind::TextList:
      case Kind::RecordList:
        return list(f, depth);
      case Kind::Raw:
        break;
    }
    return false;
  }

  // Empties a list field of either kind.
  static void clearList(const Field& f) {
    // RecordList storage is opaque here and is reached only through ops_.
    if (f.kind_ == Kind::TextList) {
      static_cast<std::vector<std::string>*>(f.ptr_)->clear();
    } else {
      f.ops_->clear(f.ptr_);
    }
  }

  bool list(const Field& f, int depth) {
    // The target is emptied before the first item, so a decoded list never keeps earlier contents;
    // on overflow tooMany empties it again.
    if (p_.peek() != '[') return typeError(f, "a list");
    if (!p_.enter(depth)) return false;
    p_.literal("[");
    auto* texts = static_cast<std::vector<std::string>*>(f.ptr_);
    clearList(f);
    p_.ws();
    if (p_.peek() == ']') return p_.literal("]");
    auto tooMany = [&] {
      // Nothing past the bound is built, and what was is let go at once.
      clearList(f);
      return p_.fail("value of " + base::Quote(f.name()) + " has more than the " +
                         std::to_string(f.maxItems_) + " elements allowed",
                     base::ErrorKind::tooMany);
    };
    for (size_t n = 0;; ++n) {
      if (f.kind_ == Kind::TextList) {
        // Without a keep_ filter a full list fails before the next text is read; with one the
        // check waits until a text is kept, since a dropped text adds nothing. With maxItems_ 2
        // and every text kept, ["a","b","c"] fails on "c" either way.
        if (!f.keep_ && texts->size() == f.maxItems_) return tooMany();
        // Read into a place of its own, so that a text not kept never grows
        // the list.
        if (!isNull()) {
          if (p_.peek() != '"') return typeError(f, "a list of texts");
          if (!p_.string(text_)) return false;
        } else {
          // A null item counts as an empty text, which keep_ may still drop.
          text_.clear();
        }
        if (!f.keep_ || f.keep_(text_)) {
          if (texts->size() == f.maxItems_) return tooMany();
          texts->push_back(std::move(text_));
        }
        // Whether the text was moved out or dropped, assigning a fresh string releases any
        // capacity text_ still holds.
        text_ = std::string();
      } else {
        // n counts records appended, null items included, so the bound applies to the entries in
        // the text.
        if (n == f.maxItems_) return tooMany();
        void* rec = f.ops_->append(f.ptr_);
        // A null item stays as append made it.
        if (!isNull()) {
          if (p_.peek() != '{') return typeError(f, "a list of objects");
          if (!object(f.ops_->fields(rec), depth)) return false;
        }
      }
      p_.ws();
      if (p_.peek() == ',') {
        p_.literal(",");
        continue;
      }
      return p_.literal("]");
    }
  }

  Parser p_;
  std::string text_;  // a list's text being read
};

base::Status DecodeFields(std::string_view text, const Fields& fields, ParseOptions options) {
  // Syntax first, so that a damaged document reports its damage rather than
  // a type it happens to meet earlier.
  Parser check(text);
  if (!check.skip(0) || !check.finish(options)) return check.error();
  return Codec(text).decodeTop(fields);
}

// --- Writing ---------------------------------------------------------------

namespace {

void quoteTo(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          // "<", ">" and "&" too, so the text is safe inside HTML.
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    base::Decoded d = base::DecodeAt(s, i);
    // Only a byte DecodeAt could not decode (length 1) becomes the escape; a real U+FFFD is three
    // bytes long and is copied as is, so undecodable bytes never reach the output raw.
    if (d.cp == base::kReplacementChar && d.len == 1) {
      out += "\\ufffd";
    } else if (d.cp == 0x2028) {
      out += "\\u2028";
    } else if (d.cp == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(s.substr(i, d.len));
    }
    i += d.len;
  }
  out += '"';
}

void newline(std::string& out, Style style, int level) {
  // Compact writes nothing; indented writes a newline and two spaces per level, so level 2 indents
  // four spaces.
  if (style == Style::Compact) return;
  out += '\n';
  out.append(static_cast<size_t>(level) * 2, ' ');
}

void memberName(std::string& out, std::string_view name, Style style) {
  quoteTo(out, name);
  out += style == Style::Compact ? ":" : ": ";
}

// Writes a container whose n items `item` writes, one a line when indented.
template <class F>
void container(std::string& out, char open, char close, size_t n, Style style, int level, F item) {
  out += open;
  // An empty container stays on one line as [] or {} in either style.
  if (n == 0) {
    out += close;
    return;
  }
  // Items sit one level deeper than their brackets: two items at level 0 give "[\n  a,\n  b\n]"
  // indented and "[a,b]" compact.
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    newline(out, style, level + 1);
    item(i);
  }
  newline(out, style, level);
  out += close;
}

void encodeValue(std::string& out, const Value& v, Style style, int level) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "null";
      break;
    case Value::Kind::Bool:
      out += v.flag() ? "true" : "false";
      break;
    case Value::Kind::Number:
      out += v.text();
      break;
    case Value::Kind::String:
      quoteTo(out, v.text());
      break;
    case Value::Kind::Array: {
      const auto& items = v.items();
      container(out, '[', ']', items.size(), style, level,
                [&](size_t i) { encodeValue(out, items[i], style, level + 1); });
      break;
    }
    case Value::Kind::Object: {
      // Members come out in stored order, which Object() sorted by name.
      const auto& ms = v.members();
      container(out, '{', '}', ms.size(), style, level, [&](size_t i) {
        memberName(out, ms[i].name, style);
        encodeValue(out, ms[i].value, style, level + 1);
      });
      break;
    }
  }
}

}  // namespace

void Codec::encodeFields(std::string& out, const Fields& fields, Style style, int level) {
  auto omitted = [](const Field& f) {
    // Fields are written in Fields order; only those marked kOmitEmpty are dropped when zero,
    // false or empty, and a Record never is.
    if (f.omit_ != kOmitEmpty) return false;
    switch (f.kind_) {
      case Kind::Text:
        return static_cast<std::string*>(f.ptr_)->empty();
      case Kind::Flag:
        return !*static_cast<bool*>(f.ptr_);
      case Kind::Int64:
        return *static_cast<int64_t*>(f.ptr_) == 0;
      case Kind::Int:
        return *static_cast<int*>(f.ptr_) == 0;
      case Kind::OptInt64:
        // Comparing the optional with 0 is true only when it holds 0; an empty one is left to
        // unset.
        return *static_cast<std::optional<int64_t>*>(f.ptr_) == 0;
      case Kind::TextList:
        return static_cast<std::vector<std::string>*>(f.ptr_)->empty();
      case Kind::Raw:
        return static_cast<Raw*>(f.ptr_)->text.empty();
      case Kind::RecordList:
        return f.ops_->size(f.ptr_) == 0;
      case Kind::Record:
        return false;
    }
    return false;
  };
  auto unset = [](const Field& f) {
    // An empty OptInt64 is always left out, whatever its omit setting.
    return f.kind_ == Kind::OptInt64 && !*static_cast<std::optional<int64_t>*>(f.ptr_);
  };
  std::vector<const Field*> shown;
  for (const Field& f : fields) {
    if (!omitted(f) && !unset(f)) shown.push_back(&f);
  }
  container(out, '{', '}', shown.size(), style, level, [&](size_t i) {
    const Field& f = *shown[i];
    memberName(out, f.name(), style);
    switch (f.kind_) {
      case Kind::Text:
        quoteTo(out, *static_cast<std::string*>(f.ptr_));
        break;
      case Kind::Flag:
        out += *static_cast<bool*>(f.ptr_) ? "true" : "false";
        break;
      case Kind::Int64:
        out += std::to_string(*static_cast<int64_t*>(f.ptr_));
        break;
      case Kind::Int:
        out += std::to_string(*static_cast<int*>(f.ptr_));
        break;
      case Kind::OptInt64:
        out += std::to_string(**static_cast<std::optional<int64_t>*>(f.ptr_));
        break;
      case Kind::Raw: {
        const std::string& raw = static_cast<Raw*>(f.ptr_)->text;
        // An empty Raw is written as null so the member still has a value.
        out += raw.empty() ? "null" : raw;
        break;
      }
      case Kind::TextList: {
        const auto& texts = *static_cast<std::vector<std::string>*>(f.ptr_);
        container(out, '[', ']', texts.size(), style, level + 1,
                  [&](size_t j) { quoteTo(out, texts[j]); });
        break;
      }
      case Kind::Record:
        encodeFields(out, f.ops_->fields(f.ptr_), style, level + 1);
        break;
      case Kind::RecordList: {
        size_t n = f.ops_->size(f.ptr_);
        container(out, '[', ']', n, style, level + 1, [&](size_t j) {
          // The list's items start at level+2, so each record is encoded at that level and its
          // closing brace lines up with its opening one.
          encodeFields(out, f.ops_->fields(f.ops_->at(f.ptr_, j)), style, level + 2);
        });
        break;
      }
    }
  });
}

std::string EncodeFields(const Fields& fields, Style style) {
  std::string out;
  Codec::encodeFields(out, fields, style, 0);
  return out;
}

std::string Encode(const Value& value, Style style) {
  std::string out;
  encodeValue(out, value, style, 0);
  return out;
}

std::string Quote(std::string_view s) {
  std::string out;
  quoteTo(out, s);
  return out;
}

}  // namespace jsonfile
