// The program's JSON conventions, in one place.
//
// Reading a generic document: numbers keep the text they were written with,
// objects become maps (a repeated name: the last one wins).
//
// Reading a record: a record type declares its fields once, in order, with
// a free function found by argument-dependent lookup,
//
//   jsonfile::Fields jsonFields(Settings& s) {
//     return {{"enabled", s.Enabled},
//             {"syncBookmark", s.SyncBookmark, jsonfile::kOmitEmpty}, ...};
//   }
//
// and the same declaration serves Decode and Encode. Member names match a
// field by exact name first, else without regard to case; unknown members
// are ignored; a repeated name: the last one wins; null leaves a text, flag,
// number or record unchanged and empties a list; an integer field takes only
// an integer literal in range. An optional integer is set only by such a
// literal and stays unset without its member; null is refused there, as it
// would read as no member at all. A list field may carry a bound
// (Field::atMost): a longer list stops the read at the element past it,
// with an error TooManyElements tells from the others. A list of texts may
// keep only the elements its reader wants (Field::keepOnly), so that those
// it would drop cost nothing kept.
//
// Writing: two-space indentation (or compact), record members in declared
// order, map keys sorted by bytes, "<", ">", "&", U+2028 and U+2029 escaped,
// invalid UTF-8 written as \ufffd, no line end after the last brace.
//
// Strings read may hold invalid UTF-8 or lone surrogate escapes: each such
// byte or unit reads as U+FFFD, as everywhere in the program's text.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace jsonfile {

// Arrays and objects nested deeper than this are refused: the input may be
// hostile, and every reader here recurses.
inline constexpr int kMaxDepth = 1000;

struct ParseOptions {
  // Read only the first value; what follows it is not looked at. Otherwise
  // anything but white space after the value is an error.
  bool firstValueOnly = false;
  // Arrays keep their first element and every element that is an array or
  // an object; later scalars are only counted (Value::length). For readers
  // that look for records: a long array of numbers then costs no memory.
  bool skimArrays = false;
  // At most this many values are kept (0: no limit); a document that needs
  // more is an error. Each costs far more than the few bytes it may take in
  // the text, so readers of outside files bound their memory with it.
  size_t maxValues = 0;
};

// A generic document value.
class Value {
 public:
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };
  struct Member;

  Value() = default;
  static Value Null();
  static Value Bool(bool b);
  static Value Number(std::string literal);
  static Value String(std::string s);
  static Value Array(std::vector<Value> items);
  // Members sorted by name and made unique (the last of equal names wins).
  static Value Object(std::vector<Member> members);

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool isString() const { return kind_ == Kind::String; }
  bool isNumber() const { return kind_ == Kind::Number; }
  bool isArray() const { return kind_ == Kind::Array; }
  bool isObject() const { return kind_ == Kind::Object; }

  bool flag() const { return flag_; }
  // A string's text, or a number's literal text; empty for other kinds.
  const std::string& text() const;
  // An array's elements; empty for other kinds.
  const std::vector<Value>& items() const;
  // An array's number of elements as written, those left out by skimming
  // included.
  size_t length() const { return items().size() + skimmed_; }
  // An object's members in ascending byte order of their names, no name
  // twice; empty for other kinds.
  const std::vector<Member>& members() const;
  // The member of that exact name, or null.
  const Value* find(std::string_view name) const;

  bool operator==(const Value&) const;

 private:
  friend class Parser;
  Kind kind_ = Kind::Null;
  bool flag_ = false;
  uint32_t skimmed_ = 0;  // fits beside the two above, so a value is no larger
  std::variant<std::monostate, std::string, std::vector<Value>, std::vector<Member>> data_;
};

struct Value::Member {
  std::string name;
  Value value;
  bool operator==(const Member&) const = default;
};

inline Value Value::Null() {
  return Value();
}

// Reads one generic document.
base::Result<Value> Parse(std::string_view text, ParseOptions options = {});

// A member kept as the JSON text it was written with, undecoded.
struct Raw {
  std::string text;
  bool operator==(const Raw&) const = default;
};

enum Omit : uint8_t {
  kKeep,       // always written
  kOmitEmpty,  // left out when empty, false or 0
};

class Field;
using Fields = std::vector<Field>;

// A type whose fields are declared by `Fields jsonFields(T&)`.
template <class T>
concept Record = requires(T& t) {
  { jsonFields(t) } -> std::same_as<Fields>;
};

// One declared field: a JSON name bound to a member of a record. The name
// must outlive the field (a literal, as a rule).
class Field {
 public:
  Field(std::string_view name, std::string& v, Omit omit = kKeep)
      : name_(name), omit_(omit), kind_(Kind::Text), ptr_(&v) {}
  Field(std::string_view name, bool& v, Omit omit = kKeep)
      : name_(name), omit_(omit), kind_(Kind::Flag), ptr_(&v) {}
  Field(std::string_view name, int64_t& v, Omit omit = kKeep)
      : name_(name), omit_(omit), kind_(Kind::Int64), ptr_(&v) {}
  Field(std::string_view name, int& v, Omit omit = kKeep)
      : name_(name), omit_(omit), kind_(Kind::Int), ptr_(&v) {}
  // Never written while unset.
  Field(std::string_view name, std::optional<int64_t>& v, Omit omit = kKeep)
      : name_(name), omit_(omit), kind_(Kind::OptInt64), ptr_(&v) {}
  Field(std::string_view name, std::vector<std::string>& v, Omit omit = kKeep)
      : name_(name), omit_(omit), kind_(Kind::TextList), ptr_(&v) {}
  Field(std::string_view name, Raw& v, Omit omit = kKeep)
      : name_(name), omit_(omit), kind_(Kind::Raw), ptr_(&v) {}
  template <Record T>
  Field(std::string_view name, T& v, Omit omit = kKeep)
      : name_(name), omit_(omit), kind_(Kind::Record), ptr_(&v), ops_(&RecordOps<T>::ops) {}
  template <Record T>
  Field(std::string_view name, std::vector<T>& v, Omit omit = kKeep)
      : name_(name), omit_(omit), kind_(Kind::RecordList), ptr_(&v), ops_(&ListOps<T>::ops) {}

  std::string_view name() const { return name_; }

  // A list field reads at most n elements: a document with more is an error,
  // found before any element past the bound is built.
  Field& atMost(size_t n) & {
    maxItems_ = n;
    return *this;
  }
  Field&& atMost(size_t n) && { return std::move(atMost(n)); }
  // A list of texts keeps only the elements `keep` takes, each seen as it is
  // read (null as the empty text); the others are let go at once and not
  // counted against the bound.
  Field& keepOnly(std::function<bool(std::string_view)> keep) & {
    keep_ = std::move(keep);
    return *this;
  }
  Field&& keepOnly(std::function<bool(std::string_view)> keep) && {
    return std::move(keepOnly(std::move(keep)));
  }

 private:
  friend class Codec;
  enum class Kind : uint8_t { Text, Flag, Int64, Int, OptInt64, TextList, Raw, Record, RecordList };
  // What the codec needs of a record or a list of records it cannot see.
  struct Ops {
    Fields (*fields)(void* record);
    size_t (*size)(void* list);
    void* (*at)(void* list, size_t i);
    void (*clear)(void* list);
    void* (*append)(void* list);  // a fresh, default-made element
  };
  template <class T>
  struct RecordOps {
    static constexpr Ops ops{[](void* r) { return jsonFields(*static_cast<T*>(r)); }, nullptr,
                             nullptr, nullptr, nullptr};
  };
  template <class T>
  struct ListOps {
    using L = std::vector<T>;
    static constexpr Ops ops{[](void* r) { return jsonFields(*static_cast<T*>(r)); },
                             [](void* l) { return static_cast<L*>(l)->size(); },
                             [](void* l, size_t i) -> void* { return &static_cast<L*>(l)->at(i); },
                             [](void* l) { static_cast<L*>(l)->clear(); },
                             [](void* l) -> void* { return &static_cast<L*>(l)->emplace_back(); }};
  };

  std::string_view name_;
  Omit omit_;
  Kind kind_;
  void* ptr_;
  const Ops* ops_ = nullptr;
  size_t maxItems_ = SIZE_MAX;
  std::function<bool(std::string_view)> keep_;
};

enum class Style : uint8_t {
  Indented,  // two spaces a level, one member or element a line
  Compact,   // one line, no spaces
};

// Reads a document into the declared fields, changing them as it goes (see
// Decode for the all-or-nothing form). A document that is only null
// changes nothing; any other value but an object is an error.
base::Status DecodeFields(std::string_view text, const Fields& fields, ParseOptions options = {});

// Whether a decode failed on a list longer than its field's bound.
bool TooManyElements(const base::Error& err);

// Reads a document into a record: on success the record holds the result,
// on an error it is exactly as it was.
template <Record T>
base::Status Decode(std::string_view text, T& target, ParseOptions options = {}) {
  T copy = target;
  if (auto err = DecodeFields(text, jsonFields(copy), options)) return err;
  target = std::move(copy);
  return std::nullopt;
}

std::string EncodeFields(const Fields& fields, Style style = Style::Indented);

template <Record T>
std::string Encode(const T& value, Style style = Style::Indented) {
  // The writer only reads through the bindings.
  return EncodeFields(jsonFields(const_cast<T&>(value)), style);
}

std::string Encode(const Value& value, Style style = Style::Indented);

// A JSON string literal for s, with the escapes above.
std::string Quote(std::string_view s);

}  // namespace jsonfile
