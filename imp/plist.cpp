/*
 * Reads a property list, XML or binary, into a PlistValue tree. readPlist chooses the binary
 * reader by the "bplist0" prefix. Otherwise XmlTokenizer turns the text into tokens, which
 * XmlReader builds into values recursively; BinaryReader follows the offsets listed in the file's
 * trailer. Each reader holds one Budget that caps how many values and bytes a read may produce,
 * and caps the nesting depth. Both pass every table through finishTable, so that PlistValue::find
 * can binary-search its keys. plistDate writes binary dates as ISO 8601 text.
 */
#include "imp/plist.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "base/unicode.h"

namespace imp {

// A binary search, which finds the right entry only because finishTable has left table sorted and
// free of repeated keys. The result is nullptr for a key not present.
const PlistValue* PlistValue::find(std::string_view key) const {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const PlistEntry& e, std::string_view k) { return e.key < k; });
  if (it == table.end() || it->key != key) return nullptr;
  return &it->value;
}

namespace {

// Sorts a table's entries by key; of equal keys the one added last stays.
void finishTable(std::vector<PlistEntry>& t) {
  // A stable sort keeps entries with equal keys in the order they were added, so the last of each
  // run is the one added last. For example b=1, a=2, b=3 becomes a=2, b=3.
  std::stable_sort(t.begin(), t.end(),
                   [](const PlistEntry& a, const PlistEntry& b) { return a.key < b.key; });
  std::vector<PlistEntry> out;
  out.reserve(t.size());
  // An entry is kept only when the next one has a different key, which leaves the last of each run
  // of equal keys.
  for (size_t i = 0; i < t.size(); ++i) {
    if (i + 1 < t.size() && t[i + 1].key == t[i].key) continue;
    out.push_back(std::move(t[i]));
  }
  t = std::move(out);
}

// What one read may still produce.
struct Budget {
  // Each value costs one from values, and its text or data costs its length from bytes.
  int64_t values = kMaxPlistValues;
  int64_t bytes = kMaxPlistBytes;
  // Fails once either count goes below zero. Every reader returns at once when take fails, so the
  // read ends there.
  bool take(int64_t nBytes) {
    if (--values < 0) return false;
    bytes -= nBytes;
    return bytes >= 0;
  }
};

// --- XML -------------------------------------------------------------------

struct XmlToken {
  // Other marks a declaration, comment or directive, which the readers pass over. Eof is given
  // only when no element is left open.
  enum class Type : uint8_t { Start, End, Text, Other, Eof };
  Type type = Type::Eof;
  std::string name;  // local name of a start or end element
  std::string text;  // character data
};

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The name without its namespace prefix.
std::string localName(std::string_view raw) {
  // A colon at either end is kept as part of the name, so "a:b" becomes "b" while ":b" and "a:"
  // stay whole.
  size_t colon = raw.find(':');
  if (colon != std::string_view::npos && colon > 0 && colon + 1 < raw.size()) {
    return std::string(raw.substr(colon + 1));
  }
  return std::string(raw);
}

// The value of a pseudo-attribute of the XML declaration, or empty.
std::string procInstParam(std::string_view content, std::string_view param) {
  // The name must begin the content or follow white space, so "version" inside "xversion" is
  // passed over. For content ` version="1.0" encoding='UTF-8'`, asking for "version" gives "1.0".
  // A value that is not quoted, or has no closing quote, gives empty.
  size_t i = 0;
  while (true) {
    size_t at = content.find(param, i);
    if (at == std::string_view::npos) return "";
    i = at + param.size();
    if (at > 0 && !isSpace(content[at - 1])) continue;
    size_t j = i;
    while (j < content.size() && isSpace(content[j])) ++j;
    if (j >= content.size() || content[j] != '=') continue;
    ++j;
    while (j < content.size() && isSpace(content[j])) ++j;
    if (j >= content.size() || (content[j] != '"' && content[j] != '\'')) return "";
    char q = content[j];
    size_t end = content.find(q, j + 1);
    if (end == std::string_view::npos) return "";
    return std::string(content.substr(j + 1, end - j - 1));
  }
}

// A lenient XML 1.0 tokenizer: an unknown or malformed entity reference
// stays as literal text, and an end tag that does not match the open
// element closes open elements until it does, as if their end tags had been
// there. The document must be UTF-8; an end of input inside an element, or
// an end tag with nothing open, is an error.
class XmlTokenizer {
 public:
  explicit XmlTokenizer(std::string_view s) : s_(s) {}

  // Each call gives exactly one token or fails. The pending self-closing and mismatched end tags
  // come first, because they stand for end tags that were not written at this point of the input.
  bool next(XmlToken& t) {
    t.name.clear();
    t.text.clear();
    if (selfClose_) {
      selfClose_ = false;
      return emitEnd(t);
    }
    // The end tag that did not match is tried again against the next open element. With plist,
    // dict and string open, "</dict>" first gives the end of string, then on this call the end of
    // dict. A name matching no open element closes all of them, then fails.
    if (pendingClose_) {
      std::string name = std::move(*pendingClose_);
      pendingClose_.reset();
      return closeElement(t, name);
    }
    // The end of the input is an Eof token only when every element is closed; inside an element it
    // fails.
    if (pos_ >= s_.size()) {
      if (!stack_.empty()) return false;  // the input ends inside an element
      t.type = XmlToken::Type::Eof;
      return true;
    }
    if (s_[pos_] != '<') return text(t);
    std::string_view rest = s_.substr(pos_);
    if (rest.starts_with("<?")) return procInst(t);
    if (rest.starts_with("<!--")) return skipTo("-->", t);
    // 9 is the length of "<![CDATA[". Its content is taken as written, entities and all, with only
    // its line breaks normalised.
    if (rest.starts_with("<![CDATA[")) {
      size_t end = s_.find("]]>", pos_ + 9);
      if (end == std::string_view::npos) return false;
      t.type = XmlToken::Type::Text;
      t.text = base::NormalizeLineBreaks(s_.substr(pos_ + 9, end - pos_ - 9));
      pos_ = end + 3;
      return true;
    }
    if (rest.starts_with("<!")) return directive(t);
    // A space is allowed before the ">" of an end tag, but nothing else is.
    if (rest.starts_with("</")) {
      pos_ += 2;
      std::string raw = readName();
      if (raw.empty()) return false;
      while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
      if (pos_ >= s_.size() || s_[pos_] != '>') return false;
      ++pos_;
      return closeElement(t, localName(raw));
    }
    return startElement(t);
  }

 private:
  // Any byte not in the list counts, UTF-8 bytes included, so a name ends only at white space, a
  // delimiter or a control character.
  static bool nameChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return !(isSpace(c) || c == '/' || c == '>' || c == '<' || c == '=' || c == '"' || c == '\'' ||
             u < 0x20);
  }
  // A name may start with a letter, "_", ":" or any byte of 0x80 and up. A tag starting otherwise,
  // such as "<1", makes readName give empty, and next fails.
  static bool nameStart(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || u >= 0x80;
  }

  std::string readName() {
    size_t start = pos_;
    if (pos_ >= s_.size() || !nameStart(s_[pos_])) return "";
    while (pos_ < s_.size() && nameChar(s_[pos_])) ++pos_;
    return std::string(s_.substr(start, pos_ - start));
  }

  bool emitEnd(XmlToken& t) {
    t.type = XmlToken::Type::End;
    t.name = stack_.back();
    stack_.pop_back();
    return true;
  }

  // A mismatched end tag closes the innermost element now and leaves its own name in pendingClose_
  // for the next call.
  bool closeElement(XmlToken& t, const std::string& name) {
    if (stack_.empty()) return false;  // nothing is open
    if (stack_.back() != name) pendingClose_ = name;
    return emitEnd(t);
  }

  // The name pushed on stack_ is the local name, so end tags written with a different prefix still
  // match.
  bool startElement(XmlToken& t) {
    ++pos_;
    std::string raw = readName();
    if (raw.empty()) return false;
    // Attributes are of no interest; only their quoting matters.
    while (true) {
      while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
      if (pos_ >= s_.size()) return false;
      char c = s_[pos_];
      if (c == '>') {
        ++pos_;
        break;
      }
      if (c == '/') {
        if (pos_ + 1 >= s_.size() || s_[pos_ + 1] != '>') return false;
        pos_ += 2;
        selfClose_ = true;
        break;
      }
      // A quoted value is jumped over in one step, so a ">" or "/" inside quotes does not end the
      // tag.
      if (c == '"' || c == '\'') {
        size_t end = s_.find(c, pos_ + 1);
        if (end == std::string_view::npos) return false;
        pos_ = end + 1;
        continue;
      }
      // An unquoted "<" inside a tag means it was never closed, and that fails the whole read.
      if (c == '<') return false;
      ++pos_;  // attribute names, "=" and unquoted values
    }
    t.type = XmlToken::Type::Start;
    t.name = localName(raw);
    stack_.push_back(t.name);
    return true;
  }

  // The XML declaration is checked: a version other than "1.0" or an encoding other than UTF-8, in
  // any letter case, fails. Other processing instructions are passed over unread.
  bool procInst(XmlToken& t) {
    size_t end = s_.find("?>", pos_ + 2);
    if (end == std::string_view::npos) return false;
    std::string_view body = s_.substr(pos_ + 2, end - pos_ - 2);
    pos_ = end + 2;
    size_t n = 0;
    while (n < body.size() && !isSpace(body[n])) ++n;
    if (body.substr(0, n) == "xml") {
      std::string ver = procInstParam(body.substr(n), "version");
      if (!ver.empty() && ver != "1.0") return false;
      std::string enc = procInstParam(body.substr(n), "encoding");
      if (!enc.empty() && !base::EqualFold(enc, "utf-8")) return false;
    }
    t.type = XmlToken::Type::Other;
    return true;
  }

  // The search starts past "<!", the shortest start of a comment.
  bool skipTo(std::string_view end, XmlToken& t) {
    size_t at = s_.find(end, pos_ + 2);
    if (at == std::string_view::npos) return false;
    pos_ = at + end.size();
    t.type = XmlToken::Type::Other;
    return true;
  }

  // <!DOCTYPE ...> and the like, with nested brackets, quotes and comments.
  bool directive(XmlToken& t) {
    // depth counts each unquoted "<" inside the directive, such as the declarations of an internal
    // subset, so that only the ">" at depth 0 ends it.
    pos_ += 2;
    int depth = 0;
    char quote = 0;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (quote) {
        if (c == quote) quote = 0;
        ++pos_;
        continue;
      }
      // A comment inside the directive is skipped whole, so brackets and quotes in it are not
      // counted.
      if (s_.substr(pos_).starts_with("<!--")) {
        size_t end = s_.find("-->", pos_ + 4);
        if (end == std::string_view::npos) return false;
        pos_ = end + 3;
        continue;
      }
      ++pos_;
      if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '<') {
        ++depth;
      } else if (c == '>') {
        if (depth == 0) {
          t.type = XmlToken::Type::Other;
          return true;
        }
        --depth;
      }
    }
    return false;
  }

  // The characters a document may hold, and so refer to.
  static bool xmlChar(uint32_t c) {
    // NUL, other control characters, surrogates, 0xFFFE, 0xFFFF and anything past 0x10FFFF are
    // refused, and such a reference stays literal text.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
  }

  // An entity reference at pos_ ("&" seen): its character, or none when it
  // is unknown or malformed (then the "&" is plain text).
  std::optional<std::string> entity() {
    // No reference is longer than this: looking further would make text
    // full of "&" cost the square of its length.
    constexpr size_t kLongest = 12;
    // The ";" must fall within kLongest bytes after the "&". Searching a prefix of s_ keeps find
    // from scanning the rest of a long text.
    size_t semi = s_.substr(0, pos_ + kLongest + 1).find(';', pos_ + 1);
    if (semi == std::string_view::npos) return std::nullopt;
    std::string_view name = s_.substr(pos_ + 1, semi - pos_ - 1);
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"apos", "'"}, {"quot", "\""}};
    for (auto [n, v] : kNamed) {
      if (name == n) {
        pos_ = semi + 1;
        return std::string(v);
      }
    }
    // A numeric reference is "#" and digits; "&#;" and unknown names are left as text.
    if (name.size() < 2 || name[0] != '#') return std::nullopt;
    int base = 10;
    std::string_view digits = name.substr(1);
    // Only a lower-case "x" marks hex. "&#X41;" is tried as decimal, fails, and stays literal,
    // while "&#x41;" gives "A".
    if (digits[0] == 'x') {
      base = 16;
      digits.remove_prefix(1);
    }
    uint32_t cp = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      return std::nullopt;
    }
    if (!xmlChar(cp)) return std::nullopt;
    pos_ = semi + 1;
    return base::ToUtf8(static_cast<char32_t>(cp));
  }

  // Line breaks written in the document are normalised; a carriage return
  // written as a character reference is kept.
  bool text(XmlToken& t) {
    // Text runs to the next "<". Each "&" is either replaced by its character or kept as a literal
    // "&" that is stepped past, so the loop always moves forward.
    std::string out;
    while (pos_ < s_.size() && s_[pos_] != '<') {
      size_t next = s_.find_first_of("<&", pos_);
      if (next == std::string_view::npos) next = s_.size();
      out += base::NormalizeLineBreaks(s_.substr(pos_, next - pos_));
      pos_ = next;
      if (pos_ < s_.size() && s_[pos_] == '&') {
        if (auto e = entity()) {
          out += *e;
        } else {
          out += '&';
          ++pos_;
        }
      }
    }
    t.type = XmlToken::Type::Text;
    t.text = std::move(out);
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  // The local names of the open elements, innermost last; it is what end tags are matched against.
  std::vector<std::string> stack_;
  bool selfClose_ = false;
  std::optional<std::string> pendingClose_;
};

class XmlReader {
 public:
  explicit XmlReader(std::string_view data) : tok_(data) {}

  // The loop passes over declarations, comments, text and the plist wrapper, and starts at the
  // first other element. A document with no such element fails at Eof.
  base::Result<PlistValue> root() {
    XmlToken t;
    while (true) {
      if (!tok_.next(t) || t.type == XmlToken::Type::Eof) return errBadPlist;
      if (t.type == XmlToken::Type::Start && t.name != "plist") break;
    }
    PlistValue v;
    if (!xmlPlistValue(t.name, v, 1)) return errBadPlist;
    return v;
  }

 private:
  // The value of the element just opened, read up to its end.
  bool xmlPlistValue(const std::string& name, PlistValue& out, int depth) {
    // The depth cap keeps deeply nested input from exhausting the stack.
    if (depth > kMaxXmlDepth) return false;
    XmlToken t;
    if (name == "dict" || name == "array") {
      bool dict = name == "dict";
      out.kind = dict ? PlistValue::Kind::Table : PlistValue::Kind::List;
      // The key of a dict carries over to each value that follows it until the next key element.
      std::string key;
      while (true) {
        if (!tok_.next(t) || t.type == XmlToken::Type::Eof) return false;
        if (t.type == XmlToken::Type::End) break;
        // Text between children, such as indentation, is ignored.
        if (t.type != XmlToken::Type::Start) continue;
        if (dict && t.name == "key") {
          if (!elementText(key)) return false;
          continue;
        }
        PlistValue v;
        if (!xmlPlistValue(t.name, v, depth + 1)) return false;
        if (dict) {
          // Entries are pushed as they come; finishTable then sorts them and keeps the last of any
          // repeated key.
          out.table.push_back({key, std::move(v)});
        } else {
          out.list.push_back(std::move(v));
        }
      }
      if (dict) finishTable(out.table);
      // A container costs one value and no bytes, charged after its children.
      return budget_.take(0);
    }
    // The element's text is read only to reach its end; it does not change the flag.
    if (name == "true" || name == "false") {
      out.kind = PlistValue::Kind::Flag;
      out.flag = name == "true";
      std::string ignored;
      return elementText(ignored) && budget_.take(0);
    }
    std::string text;
    if (!elementText(text)) return false;
    if (name == "integer") {
      out.kind = PlistValue::Kind::Integer;
      out.integer = parseInteger(base::TrimSpace(text));
    } else if (name == "real") {
      out.kind = PlistValue::Kind::Real;
      out.real = parseReal(base::TrimSpace(text));
    } else if (name == "data") {
      out.kind = PlistValue::Kind::Data;
      out.text = decodeBase64(text);
    } else {
      out.kind = PlistValue::Kind::Text;
      out.text = std::move(text);
    }
    return budget_.take(static_cast<int64_t>(out.text.size()));
  }

  // The character data of the current element up to its end; nested
  // elements are skipped with all they hold.
  bool elementText(std::string& out) {
    out.clear();
    int depth = 0;
    XmlToken t;
    while (true) {
      if (!tok_.next(t) || t.type == XmlToken::Type::Eof) return false;
      switch (t.type) {
        case XmlToken::Type::Start:
          ++depth;
          break;
        case XmlToken::Type::End:
          // An End at depth 0 is the element's own end tag, which is why nested elements only move
          // depth.
          if (depth == 0) return true;
          --depth;
          break;
        case XmlToken::Type::Text:
          // Text inside nested elements is not kept; only text directly inside the element is.
          if (depth == 0) out += t.text;
          break;
        default:
          break;
      }
    }
  }

  // A signed decimal; not a number gives 0, out of range the nearest limit.
  static int64_t parseInteger(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
      neg = s[0] == '-';
      s.remove_prefix(1);
    }
    if (s.empty()) return 0;
    uint64_t mag = 0;
    bool over = false;
    for (char c : s) {
      if (c < '0' || c > '9') return 0;
      // Once mag could overflow on the next digit, over is set and mag stops growing, while the
      // remaining digits are still checked. "99999999999999999999" gives INT64_MAX, and "12a"
      // gives 0.
      if (mag > (UINT64_MAX - 9) / 10) over = true;
      if (!over) mag = mag * 10 + static_cast<uint64_t>(c - '0');
    }
    if (neg) {
      // The magnitude of INT64_MIN, 2^63, is one more than INT64_MAX, so it cannot be negated as
      // an int64_t and is returned directly.
      if (over || mag > static_cast<uint64_t>(INT64_MAX) + 1) return INT64_MIN;
      return mag == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(mag);
    }
    if (over || mag > static_cast<uint64_t>(INT64_MAX)) return INT64_MAX;
    return static_cast<int64_t>(mag);
  }

  static double parseReal(std::string_view s) {
    // The "+" is removed here because std::from_chars does not accept a leading "+". Trailing
    // characters make the value 0.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return 0;
    return v;
  }

  // Standard base64 with padding, white space ignored; decoding stops at the
  // first fault, keeping the whole groups of four before it.
  static std::string decodeBase64(std::string_view s) {
    auto val = [](char c) -> int {
      if (c >= 'A' && c <= 'Z') return c - 'A';
      if (c >= 'a' && c <= 'z') return c - 'a' + 26;
      if (c >= '0' && c <= '9') return c - '0' + 52;
      if (c == '+') return 62;
      if (c == '/') return 63;
      return -1;
    };
    std::string clean;
    // White space is removed by whole UTF-8 characters, so wide spaces are dropped as well as
    // ASCII ones.
    for (size_t i = 0; i < s.size();) {
      base::Decoded d = base::DecodeAt(s, i);
      if (!base::IsSpace(d.cp)) clean.append(s, i, d.len);
      i += d.len;
    }
    std::string out;
    // Only whole groups of four are decoded; a shorter group at the end is dropped. "TWE=" gives
    // "Ma".
    for (size_t i = 0; i + 4 <= clean.size(); i += 4) {
      int a = val(clean.at(i)), b = val(clean.at(i + 1));
      if (a < 0 || b < 0) break;
      char c3 = clean.at(i + 2), c4 = clean.at(i + 3);
      out += static_cast<char>((a << 2) | (b >> 4));
      // "TQ==" gives "M". "TQ=x" gives nothing for that group, because the byte already added is
      // taken back.
      if (c3 == '=') {
        // "xx==" gives one byte and ends; broken padding gives nothing.
        if (c4 != '=') out.pop_back();
        break;
      }
      int c = val(c3);
      if (c < 0) {
        out.pop_back();
        break;
      }
      out += static_cast<char>(((b & 15) << 4) | (c >> 2));
      if (c4 == '=') break;
      int d = val(c4);
      if (d < 0) {
        // A bad fourth character removes both bytes of this group, so nothing of the group is
        // kept.
        out.resize(out.size() - 2);
        break;
      }
      out += static_cast<char>(((c & 3) << 6) | d);
    }
    return out;
  }

  XmlTokenizer tok_;
  Budget budget_;
};

// --- Binary ----------------------------------------------------------------

uint64_t beUint(std::string_view b) {
  // Only the last eight bytes survive the shifts, so a wider field keeps its low 64 bits.
  uint64_t v = 0;
  for (unsigned char c : b) v = (v << 8) | c;
  return v;
}

class BinaryReader {
 public:
  explicit BinaryReader(std::string_view d) : d_(d) {}

  base::Result<PlistValue> read() {
    // At least an 8-byte header and the 32-byte trailer.
    if (d_.size() < 40) return errBadPlist;
    std::string_view trailer = d_.substr(d_.size() - 32);
    // The trailer holds, in order, the width of an offset, the width of an object reference, the
    // object count, the top object's reference and where the offset table starts.
    offSize_ = static_cast<unsigned char>(trailer[6]);
    refSize_ = static_cast<unsigned char>(trailer[7]);
    numObjects_ = static_cast<int64_t>(beUint(trailer.substr(8, 8)));
    int64_t top = static_cast<int64_t>(beUint(trailer.substr(16, 8)));
    table_ = static_cast<int64_t>(beUint(trailer.substr(24, 8)));
    int64_t len = static_cast<int64_t>(d_.size());
    if (offSize_ < 1 || offSize_ > 8 || refSize_ < 1 || refSize_ > 8) return errBadPlist;
    // Objects lie after the 8-byte header, so the offset table cannot start inside it.
    if (numObjects_ <= 0 || numObjects_ > len || table_ < 8) return errBadPlist;
    // numObjects_ is at most the length, so the product cannot overflow.
    if (table_ > len - offSize_ * numObjects_) return errBadPlist;
    PlistValue v;
    if (!readObject(top, 0, v)) return errBadPlist;
    return v;
  }

 private:
  // n bytes at p lie between the header and the offset table.
  bool need(int64_t p, int64_t n) const {
    // Object bytes must lie before the offset table; every length is checked this way before
    // bytes() is called.
    return n >= 0 && p >= 0 && p <= table_ && n <= table_ - p;
  }

  std::string_view bytes(int64_t p, int64_t n) const {
    return d_.substr(static_cast<size_t>(p), static_cast<size_t>(n));
  }

  // The depth cap stops a list that refers to itself. An object referred to from many places is
  // read again each time, and the Budget is what bounds the total.
  bool readObject(int64_t ref, int depth, PlistValue& out) {
    if (ref < 0 || ref >= numObjects_ || depth > 60) return false;
    // read() checked that the whole offset table fits in the data, and ref is below numObjects_,
    // so this entry is in range.
    uint64_t off = beUint(bytes(table_ + ref * offSize_, offSize_));
    if (off < 8 || off >= static_cast<uint64_t>(table_)) return false;
    unsigned char marker = static_cast<unsigned char>(d_.at(off));
    // The marker's high four bits give the type and its low four bits give a size or count.
    int type = marker >> 4, info = marker & 15;
    int64_t p = static_cast<int64_t>(off) + 1;

    int64_t count = info;
    if ((type == 4 || type == 5 || type == 6 || type == 0xA || type == 0xC || type == 0xD) &&
        info == 15) {
      // For these types, a low nibble of 15 means the count follows as an integer object. The low
      // nibble of that object's marker gives its width as a power of two: a 0x10 byte followed by
      // 0x20 gives a count of 32.
      if (p >= table_) return false;
      int64_t width =
          int64_t{1} << (static_cast<unsigned char>(d_.at(static_cast<size_t>(p))) & 15);
      if (!need(p + 1, width)) return false;
      uint64_t c = beUint(bytes(p + 1, width));
      if (c > static_cast<uint64_t>(INT64_MAX)) return false;
      count = static_cast<int64_t>(c);
      p += 1 + width;
    }

    switch (type) {
      case 0:
        out.kind = PlistValue::Kind::Flag;
        // Only 0x09 reads as true; 0x08 and every other marker of type 0 read as false.
        out.flag = info == 9;
        return budget_.take(0);
      case 1:
      case 8: {
        // Type 1 has 2^info bytes, allowed up to 16, and type 8 has info + 1 bytes. The cast to
        // int64_t makes an eight-byte value with its top bit set negative.
        int64_t n = type == 1 ? int64_t{1} << info : info + 1;
        if (type == 1 && n > 16) return false;
        if (!need(p, n)) return false;
        out.kind = PlistValue::Kind::Integer;
        out.integer = static_cast<int64_t>(beUint(bytes(p, n)));
        return budget_.take(0);
      }
      case 2: {
        int64_t n = int64_t{1} << info;
        if (!need(p, n)) return false;
        uint64_t bits = beUint(bytes(p, n));
        out.kind = PlistValue::Kind::Real;
        // Only four-byte and eight-byte reals are read; any other width fails the read.
        if (n == 4) {
          out.real = std::bit_cast<float>(static_cast<uint32_t>(bits));
        } else if (n == 8) {
          out.real = std::bit_cast<double>(bits);
        } else {
          return false;
        }
        return budget_.take(0);
      }
      // The date is eight bytes of a double, counting seconds since 2001, and is kept as ISO text.
      case 3: {
        if (!need(p, 8)) return false;
        auto text = plistDate(std::bit_cast<double>(beUint(bytes(p, 8))));
        if (!text) return false;  // not a moment any calendar can show
        out.kind = PlistValue::Kind::Text;
        out.text = std::move(*text);
        return budget_.take(static_cast<int64_t>(out.text.size()));
      }
      case 4:
      case 5: {
        // The budget is charged before the bytes are copied, so an over-limit string is refused
        // without being made.
        if (!need(p, count)) return false;
        if (!budget_.take(count)) return false;
        out.kind = type == 4 ? PlistValue::Kind::Data : PlistValue::Kind::Text;
        out.text = std::string(bytes(p, count));
        return true;
      }
      // count is in UTF-16 units of two bytes each, read big-endian.
      case 6: {
        int64_t n;
        if (__builtin_mul_overflow(count, int64_t{2}, &n) || !need(p, n)) return false;
        if (!budget_.take(n)) return false;
        out.kind = PlistValue::Kind::Text;
        out.text = base::FromUtf16Bytes(bytes(p, n), true);
        return true;
      }
      // An array (0xA) and a set (0xC) are both read as a list, in the order of their references.
      case 0xA:
      case 0xC: {
        int64_t n;
        if (__builtin_mul_overflow(count, int64_t{refSize_}, &n) || !need(p, n)) return false;
        if (!budget_.take(0)) return false;
        out.kind = PlistValue::Kind::List;
        for (int64_t i = 0; i < count; ++i) {
          PlistValue& item = out.list.emplace_back();
          int64_t r = static_cast<int64_t>(beUint(bytes(p + i * refSize_, refSize_)));
          if (!readObject(r, depth + 1, item)) return false;
        }
        return true;
      }
      // A dict holds all of its key references first, then all of its value references, each run
      // count long.
      case 0xD: {
        int64_t n;
        if (__builtin_mul_overflow(count, int64_t{2} * refSize_, &n) || !need(p, n)) return false;
        if (!budget_.take(0)) return false;
        out.kind = PlistValue::Kind::Table;
        for (int64_t i = 0; i < count; ++i) {
          int64_t kr = static_cast<int64_t>(beUint(bytes(p + i * refSize_, refSize_)));
          int64_t vr = static_cast<int64_t>(beUint(bytes(p + (count + i) * refSize_, refSize_)));
          PlistValue key, value;
          if (!readObject(kr, depth + 1, key)) return false;
          if (!readObject(vr, depth + 1, value)) return false;
          // A pair whose key is not text is dropped after both of its objects have been read, so
          // they still cost the Budget.
          if (key.kind != PlistValue::Kind::Text) continue;
          out.table.push_back({std::move(key.text), std::move(value)});
        }
        finishTable(out.table);
        return true;
      }
      default:
        return false;
    }
  }

  std::string_view d_;
  // The widths, the object count and the table's offset, all taken from the trailer by read().
  int64_t offSize_ = 0, refSize_ = 0, numObjects_ = 0, table_ = 0;
  Budget budget_;
};

}  // namespace

// Only the whole seconds are shown. A value that is not finite, or falls outside years 0000 to
// 9999, gives none.
std::optional<std::string> plistDate(double seconds) {
  // 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z, in seconds since 2001.
  constexpr double kMin = -63145526400.0, kMax = 252423993599.0;
  if (!std::isfinite(seconds)) return std::nullopt;
  double whole = std::trunc(seconds);
  if (whole < kMin || whole > kMax) return std::nullopt;
  // The offset turns seconds since 2001 into seconds since 1970. For seconds = 0 this is exactly
  // 11,323 days, which is shown as "2001-01-01T00:00:00Z".
  int64_t unix = static_cast<int64_t>(whole) + 978307200;
  int64_t days = unix / 86400, secs = unix % 86400;
  // Division truncates toward zero, so a negative remainder moves back one day. One second before
  // 1970 becomes day -1 at 86,399 seconds, that is 1969-12-31T23:59:59Z.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  int64_t z = days + 719468;
  // Days are counted from a 1 March, so a leap day falls at the end of a counted year. The count
  // is split into 400-year eras of 146,097 days, rounding down for days before day zero.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // Months are counted from March, so January and February belong to the following calendar year.
  if (m <= 2) ++y;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60));
  return std::string(buf);
}

base::Result<PlistValue> readBPlist(std::string_view data) {
  return BinaryReader(data).read();
}

base::Result<PlistValue> readPlist(std::string_view data) {
  // Anything without the binary prefix is read as XML, which fails on data that is not an XML
  // property list.
  if (data.size() >= 7 && data.starts_with("bplist0")) return readBPlist(data);
  return XmlReader(data).root();
}

}  // namespace imp
