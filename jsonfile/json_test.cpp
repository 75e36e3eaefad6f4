/*
 * Tests for the JSON reader and writer declared in json.h: generic parsing (kept number text,
 * sorted members, string decoding, malformed input and the three ParseOptions), a randomized
 * grammar comparison against nlohmann::json when QMD_HAVE_NLOHMANN is defined, decoding into
 * records through their jsonFields declarations, and encoding. The record types in the middle
 * (Pair, Inner, Rec, Kelvin, Counted, Bounded) are shared by several tests. Decode returns a
 * status that is empty on success, so ASSERT_FALSE(Decode(...)) asserts a successful read.
 * Counted::made is static state that the bound tests reset before each case.
 */
#include "jsonfile/json.h"

#include <gtest/gtest.h>

#include <random>

#ifdef QMD_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace jsonfile {
namespace {

// --- generic documents -------------------------------------------------------

TEST(Parse, NumbersKeepTheirText) {
  // Each literal is one that an integer or double conversion would change: trailing zero, negative
  // zero, exponent form, and a value far beyond int64_t.
  auto v = Parse(R"({"a": 1.50, "b": -0, "c": 1E+2, "d": 123456789012345678901234567890})");
  ASSERT_TRUE(v.ok()) << v.error().message;
  EXPECT_EQ(v->find("a")->text(), "1.50");
  EXPECT_EQ(v->find("b")->text(), "-0");
  EXPECT_EQ(v->find("c")->text(), "1E+2");
  EXPECT_EQ(v->find("d")->text(), "123456789012345678901234567890");
  EXPECT_TRUE(v->find("a")->isNumber());
}

TEST(Parse, ObjectsBecomeSortedMapsAndTheLastRepeatWins) {
  // The two "b" members merge, so three remain; byte order puts "A" (0x41) before "a" (0x61).
  auto v = Parse(R"({"b": 1, "a": "x", "b": 2, "A": true})");
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v->members().size(), 3u);
  EXPECT_EQ(v->members()[0].name, "A");
  EXPECT_EQ(v->members()[1].name, "a");
  EXPECT_EQ(v->members()[2].name, "b");
  EXPECT_EQ(v->find("b")->text(), "2");
  EXPECT_EQ(v->find("c"), nullptr);
}

TEST(Parse, Strings) {
  struct Case {
    std::string in, want;
  };
  // Each malformed unit becomes U+FFFD, written in UTF-8 as EF BF BD: a high surrogate not
  // followed by a low one, a low one with nothing before it, and a stray byte.
  const Case cases[] = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "é€"},
      {R"("\ud83d\ude00")", "😀"},
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},  // lone high surrogate
      {R"("\ude00\ud83d\u0041")",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "A"},
      {"\"a\xE9z\"", "a\xEF\xBF\xBDz"},  // invalid UTF-8 byte
      {"\"\xF0\x9F\x98\x80\"", "😀"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.error().message;
    EXPECT_EQ(v->text(), c.want) << c.in;
  }
}

TEST(Parse, RefusesMalformedDocuments) {
  const char* bad[] = {
      "",       " ",       "{",     "[1,]",  "{\"a\"}", "{\"a\":1,}", "01",          "1.",
      "-",      ".5",      "+1",    "1e",    "tru",     "nul",        "[1 2]",       "{'a':1}",
      "\"\t\"", "\"\\x\"", "\"abc", "[1] x", "{} {}",   "{\"a\" 1}",  "[\"\\u12\"]", "NaN",
  };
  for (const char* in : bad) EXPECT_FALSE(Parse(in).ok()) << in;
}

TEST(Parse, FirstValueOnlyIgnoresWhatFollows) {
  EXPECT_TRUE(Parse("[1] x", {.firstValueOnly = true}).ok());
  EXPECT_TRUE(Parse("{} {}", {.firstValueOnly = true}).ok());
  // The option drops only what follows a complete value: an unfinished first value is still an
  // error.
  EXPECT_FALSE(Parse("[1 x", {.firstValueOnly = true}).ok());
  EXPECT_TRUE(Parse(" [1] \r\n\t").ok());
}

TEST(Parse, SkimmedArraysKeepTheirFirstElementAndEveryContainer) {
  // Trace: 1 is kept as the first element, [2, 3] and {"b": 4} as containers, and "a", null and 5
  // are only counted, so three items and a length of six.
  auto v = Parse(R"([1, [2, 3], "a", {"b": 4}, null, 5])", {.skimArrays = true});
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v->items().size(), 3u);
  EXPECT_EQ(v->length(), 6u);
  EXPECT_EQ(v->items()[0].text(), "1");
  EXPECT_EQ(v->items()[1].length(), 2u);  // [2, 3]: its first kept, 3 counted
  EXPECT_EQ(v->items()[1].items().size(), 1u);
  EXPECT_TRUE(v->items()[2].isObject());
  EXPECT_EQ(Parse("[1, 2]")->length(), 2u);
  // Skimmed elements are still checked for syntax.
  EXPECT_FALSE(Parse("[1, 2 x]", {.skimArrays = true}).ok());
}

TEST(Parse, BoundsTheValuesKept) {
  // Containers count as values: the array and two objects make three, and a third object makes
  // four.
  EXPECT_TRUE(Parse("[{}, {}]", {.maxValues = 3}).ok());
  auto over = Parse("[{}, {}, {}]", {.maxValues = 3});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message, "too many values");
  // Skimmed scalars are not kept: only the one being read counts.
  EXPECT_TRUE(Parse("[1, 2, 3, 4, 5]", {.skimArrays = true, .maxValues = 3}).ok());
  // Without skimming, the array and its three numbers make four values, one over the bound.
  EXPECT_FALSE(Parse("[1, 2, 3]", {.maxValues = 3}).ok());
}

TEST(Parse, BoundsTheNesting) {
  // Exactly kMaxDepth levels are accepted; one more level around them is refused.
  std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(Parse(ok).ok());
  std::string deep = "[" + ok + "]";
  auto v = Parse(deep);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message, "nesting too deep");
  // Unclosed, far beyond the bound: refused, not a stack overflow.
  EXPECT_FALSE(Parse(std::string(1 << 20, '[')).ok());
  // About a million opening braces, nested objects never closed.
  EXPECT_FALSE(Parse(std::string(1 << 20, '{').replace(0, 0, "")).ok());
}

#ifdef QMD_HAVE_NLOHMANN
// The grammar agrees with a well-kept parser on ASCII input without \u
// escapes (where this reader is deliberately more lenient).
TEST(Parse, AgreesWithReferenceParserOnGrammar) {
  const std::string seeds[] = {
      R"({"a": [1, 2.5e-3, -0, true, false, null], "b": {"c": "d\n"}})",
      R"([[], {}, "", 0, 10, -1.0E+9])",
      R"("x")",
      R"(  {"k" : [ {"t":"a","r":"b"} ] }  )",
  };
  const std::string alphabet = "{}[],:\"\\ 0123456789.-+eEtrufalsn\tx";
  // A fixed seed makes every run try the same mutated strings.
  std::mt19937 rng(12345);
  int tried = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string s = seeds[rng() % std::size(seeds)];
    // One to four edits per round, each a deletion, an insertion or a replacement at a random
    // position, drawn from an alphabet of JSON tokens.
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // On an empty string only an insertion at position 0 changes anything.
      size_t at = s.empty() ? 0 : rng() % s.size();
      switch (rng() % 3) {
        case 0:
          if (!s.empty()) s.erase(at, 1);
          break;
        case 1:
          s.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        default:
          if (!s.empty()) s[at] = alphabet[rng() % alphabet.size()];
      }
    }
    if (s.find("\\u") != std::string::npos) continue;
    ++tried;
    bool ours = Parse(s).ok();
    bool ref = nlohmann::json::accept(s);
    ASSERT_EQ(ours, ref) << s;
  }
  EXPECT_GT(tried, 10000);
}
#endif

// --- records -----------------------------------------------------------------

struct Pair {
  std::string t, r;
  bool operator==(const Pair&) const = default;
};
Fields jsonFields(Pair& p) {
  return {{"t", p.t}, {"r", p.r}};
}

struct Inner {
  std::string code;
  bool on = false;
};
Fields jsonFields(Inner& i) {
  return {{"code", i.code}, {"on", i.on}};
}

// The defaults are not empty, so a test can tell a field a decode left alone from one it set.
struct Rec {
  bool enabled = true;
  std::vector<std::string> languages{"en"};
  std::string variant = "en-GB";
  int64_t minLength = 5;
  int small = 1;
  std::string bookmark;
  bool autoDone = false;
  Inner inner;
  std::vector<Pair> list;
  Raw value;
  std::string Name, name;  // two fields that differ only in case
};
// Declared order is the order of writing; the three kOmitEmpty fields are left out of the output
// while empty or false.
Fields jsonFields(Rec& r) {
  return {{"enabled", r.enabled},
          {"languages", r.languages},
          {"englishVariant", r.variant},
          {"minLength", r.minLength},
          {"small", r.small},
          {"syncBookmark", r.bookmark, kOmitEmpty},
          {"syncAutoDone", r.autoDone, kOmitEmpty},
          {"inner", r.inner},
          {"list", r.list},
          {"value", r.value, kOmitEmpty},
          {"Name", r.Name},
          {"name", r.name}};
}

// One int field whose name starts with k, for the folding check further on.
struct Kelvin {
  int kind = 0;
};
Fields jsonFields(Kelvin& k) {
  return {{"kind", k.kind}};
}

TEST(Decode, MatchingRules) {
  Rec r;
  // "ENABLED", "EnglishVariant" and "LANGUAGES" match by folding; the unknown member is skipped
  // with its nested content; "minlength" and "minLength" both land on minLength, and the later
  // one, 6, wins.
  ASSERT_FALSE(Decode(R"({"ENABLED": false, "EnglishVariant": "en-US", "unknown": {"x": [1]},
                          "minlength": 7, "minLength": 6, "LANGUAGES": ["de", "fr"]})",
                      r));
  EXPECT_FALSE(r.enabled);
  EXPECT_EQ(r.variant, "en-US");
  EXPECT_EQ(r.minLength, 6);  // the last of the two wins
  EXPECT_EQ(r.languages, (std::vector<std::string>{"de", "fr"}));

  // An exact name goes to its own field; another case to the first that folds.
  Rec n;
  ASSERT_FALSE(Decode(R"({"name": "lower", "Name": "upper"})", n));
  EXPECT_EQ(n.name, "lower");
  EXPECT_EQ(n.Name, "upper");
  Rec m;
  // "NAME" matches neither field exactly, so it folds to the field declared first, "Name".
  ASSERT_FALSE(Decode(R"({"NAME": "x"})", m));
  EXPECT_EQ(m.Name, "x");
  EXPECT_EQ(m.name, "");
  // Simple case folding beyond ASCII: the Kelvin sign folds to k.
  Kelvin kel;
  ASSERT_FALSE(Decode("{\"\xE2\x84\xAAind\": 3}", kel));
  EXPECT_EQ(kel.kind, 3);
}

TEST(Decode, NullLeavesScalarsAndEmptiesLists) {
  Rec r;
  r.list = {{"a", "b"}};
  // null changes no text, flag, integer or nested record but empties both lists; "inner" null is
  // accepted and leaves Inner as it was.
  ASSERT_FALSE(Decode(R"({"enabled": null, "englishVariant": null, "minLength": null,
                          "languages": null, "list": null, "inner": null})",
                      r));
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.variant, "en-GB");
  EXPECT_EQ(r.minLength, 5);
  EXPECT_TRUE(r.languages.empty());
  EXPECT_TRUE(r.list.empty());

  Rec top;
  top.variant = "x";
  // A document that is only null succeeds and touches nothing.
  EXPECT_FALSE(Decode("null", top));
  EXPECT_EQ(top.variant, "x");
}

TEST(Decode, NestedRecordsListsAndRaw) {
  Rec r;
  r.inner.code = "keep";
  // A null list element becomes a default Pair; in the last element "R" folds to r and "extra" is
  // ignored.
  ASSERT_FALSE(Decode(R"({"inner": {"On": true}, "list": [{"t": "omw", "r": "on my way"}, null,
                          {"R": "x", "extra": 1}], "value": { "a" : [1, 2] }})",
                      r));
  EXPECT_EQ(r.inner.code, "keep");  // merged, not replaced
  EXPECT_TRUE(r.inner.on);
  EXPECT_EQ(r.list, (std::vector<Pair>{{"omw", "on my way"}, {"", ""}, {"", "x"}}));
  // Raw keeps the member's text byte for byte, inner spaces included.
  EXPECT_EQ(r.value.text, R"({ "a" : [1, 2] })");
}

TEST(Decode, Errors) {
  struct Case {
    const char* doc;
    const char* error;
  };
  // The range cases sit one past the limit: 9223372036854775808 is INT64_MAX + 1 and 2147483648 is
  // INT32_MAX + 1. The offsets count bytes from 0: the x stands at 18 and the closing brace at 22.
  const Case cases[] = {
      {R"({"minLength": 5.0})", R"(value of "minLength" is not an integer)"},
      {R"({"minLength": 1e2})", R"(value of "minLength" is not an integer)"},
      {R"({"minLength": "6"})", R"(value of "minLength" is not an integer)"},
      {R"({"minLength": 9223372036854775808})", R"(value of "minLength" is out of range)"},
      {R"({"small": 2147483648})", R"(value of "small" is out of range)"},
      {R"({"enabled": "true"})", R"(value of "enabled" is not a flag)"},
      {R"({"enabled": 1})", R"(value of "enabled" is not a flag)"},
      {R"({"englishVariant": ["x"]})", R"(value of "englishVariant" is not a text)"},
      {R"({"englishVariant": {}})", R"(value of "englishVariant" is not a text)"},
      {R"({"languages": "en"})", R"(value of "languages" is not a list)"},
      {R"({"languages": [1]})", R"(value of "languages" is not a list of texts)"},
      {R"({"list": [1]})", R"(value of "list" is not a list of objects)"},
      {R"({"inner": []})", R"(value of "inner" is not an object)"},
      {R"([])", "the document is not an object"},
      {R"(5)", "the document is not an object"},
      {R"({"enabled": true} x)", "invalid character after top-level value at offset 18"},
      {R"({"enabled": true)", "unexpected end of input"},
      // A syntax fault is reported even after a type fault.
      {R"({"enabled": "x", "a": })", "invalid number at offset 22"},
  };
  for (const auto& c : cases) {
    Rec r;
    // Presetting a non-default value lets each case check that Decode's copy kept the failed read
    // from reaching the record.
    r.minLength = 4;
    auto err = Decode(c.doc, r);
    ASSERT_TRUE(err) << c.doc;
    EXPECT_EQ(err->message, c.error) << c.doc;
    EXPECT_EQ(r.minLength, 4) << "a failed decode changed the record: " << c.doc;
  }
  Rec r;
  // "-0" is an integer literal and reads as 0; INT32_MIN fits the int field.
  EXPECT_FALSE(Decode(R"({"minLength": -0, "small": -2147483648})", r));
  EXPECT_EQ(r.minLength, 0);
  EXPECT_EQ(r.small, -2147483648);
}

TEST(Decode, FirstValueOnly) {
  Rec r;
  EXPECT_FALSE(Decode(R"({"englishVariant": "en-CA"}{garbage)", r, {.firstValueOnly = true}));
  EXPECT_EQ(r.variant, "en-CA");
  // Even with firstValueOnly, a text with no value at all is an error.
  EXPECT_TRUE(Decode("", r, {.firstValueOnly = true}));
}

// Counts the elements a decode builds.
struct Counted {
  static inline int made = 0;
  std::string t;
  Counted() { ++made; }
};
Fields jsonFields(Counted& c) {
  return {{"t", c.t}};
}

struct Bounded {
  std::vector<Counted> list;
  std::vector<std::string> texts;
  std::optional<int64_t> version;
};
Fields jsonFields(Bounded& b) {
  // atMost on a temporary Field takes the rvalue overload, so the bounded field moves into the
  // list.
  return {
      Field("list", b.list).atMost(2), Field("texts", b.texts).atMost(1), {"version", b.version}};
}

TEST(Decode, ListsPastTheirBoundStopTheRead) {
  Bounded b;
  // Lists exactly at their bounds decode without error.
  ASSERT_FALSE(Decode(R"({"list": [{"t": "a"}, {}], "texts": ["x"]})", b));
  EXPECT_EQ(b.list.size(), 2u);
  EXPECT_EQ(b.texts, std::vector<std::string>{"x"});

  struct Case {
    const char* doc;
    bool tooMany;
  };
  const Case cases[] = {
      {R"({"list": [{}, {}, {}, {}, {}]})", true},
      {R"({"list": [null, null, null]})", true},
      {R"({"texts": ["a", "b"]})", true},
      // The first fault met is the one told: a type ahead of the bound,
      // damage anywhere.
      {R"({"list": [{}, 1, {}]})", false},
      {R"({"list": [{}, {}, {}], "texts": x})", false},
  };
  for (const auto& c : cases) {
    Counted::made = 0;
    Bounded r;
    auto err = Decode(c.doc, r);
    ASSERT_TRUE(err) << c.doc;
    EXPECT_EQ(TooManyElements(*err), c.tooMany) << c.doc << ": " << err->message;
    if (c.tooMany) {
      // Two elements at most: the third, past the bound, must never be made.
      EXPECT_LE(Counted::made, 2) << "an element past the bound was built";
    }
  }
  // b still holds the two elements from the first decode; the failure leaves them as they were.
  auto err = Decode(R"({"list": [{}, {}, {}]})", b);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, R"(value of "list" has more than the 2 elements allowed)");
  EXPECT_EQ(b.list.size(), 2u) << "a failed decode changed the record";
}

TEST(Decode, ListsOfTextsKeepOnlyWhatTheirReaderTakes) {
  struct Picky {
    std::vector<std::string> names;
  };
  std::vector<std::string> seen;
  auto fields = [&](Picky& p) {
    // keep records every text it is shown and takes only the non-empty ones.
    return Fields{Field("names", p.names).atMost(2).keepOnly([&](std::string_view t) {
      seen.emplace_back(t);
      return !t.empty();
    })};
  };
  struct Case {
    const char* doc;
    std::vector<std::string> seen, kept;
    bool tooMany = false;
  };
  const Case cases[] = {
      // Those not kept are not counted against the bound; null reads as "".
      {R"({"names": ["", "a", null, "", "b", ""]})", {"", "a", "", "", "b", ""}, {"a", "b"}},
      {R"({"names": ["a", "", "b", "c"]})", {"a", "", "b", "c"}, {}, true},
      {R"({"names": null})", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    // Starting with "before" shows that a read list replaces the old content rather than adding to
    // it.
    Picky p{{"before"}};
    seen.clear();
    // DecodeFields writes as it goes, so the test sees the list as the failed read left it; Picky
    // has no jsonFields, so the lambda builds its fields.
    auto err = DecodeFields(c.doc, fields(p));
    EXPECT_EQ(seen, c.seen);
    if (c.tooMany) {
      ASSERT_TRUE(err);
      EXPECT_TRUE(TooManyElements(*err)) << err->message;
      // After the overflow the list holds neither "before" nor any element read.
      EXPECT_TRUE(p.names.empty());
      continue;
    }
    ASSERT_FALSE(err) << err->message;
    EXPECT_EQ(p.names, c.kept);
  }
}

TEST(Decode, OptionalIntegerIsSetOnlyByAnInteger) {
  Bounded b;
  // Without its member the optional stays unset, even though another member was read.
  ASSERT_FALSE(Decode(R"({"texts": []})", b));
  EXPECT_EQ(b.version, std::nullopt);
  // "VERSION" reaches the field by case folding.
  ASSERT_FALSE(Decode(R"({"VERSION": -2})", b));
  EXPECT_EQ(b.version, -2);
  // Null would read as no member at all.
  for (const char* doc : {R"({"version": null})", R"({"version": "3"})", R"({"version": 1.5})",
                          R"({"version": true})"}) {
    auto err = Decode(doc, b);
    ASSERT_TRUE(err) << doc;
    EXPECT_EQ(err->message, R"(value of "version" is not an integer)");
  }
  // Every refused document left the earlier value, since Decode works on a copy.
  EXPECT_EQ(b.version, -2);
  // Written only when set.
  EXPECT_EQ(Encode(b, Style::Compact), R"({"list":[],"texts":[],"version":-2})");
  // Both lists are kKeep, so they are written even when empty; only the unset optional is left
  // out.
  EXPECT_EQ(Encode(Bounded{}, Style::Compact), R"({"list":[],"texts":[]})");
}

// --- writing -----------------------------------------------------------------

TEST(Encode, IndentedRecordInDeclaredOrderWithOmissions) {
  Rec r;
  r.list = {{"a<b", "c"}};
  EXPECT_EQ(Encode(r), R"({
  "enabled": true,
  "languages": [
    "en"
  ],
  "englishVariant": "en-GB",
  "minLength": 5,
  "small": 1,
  "inner": {
    "code": "",
    "on": false
  },
  "list": [
    {
      "t": "a\u003cb",
      "r": "c"
    }
  ],
  "Name": "",
  "name": ""
})");
  r.bookmark = "bm";
  r.autoDone = true;
  r.languages.clear();
  r.list.clear();
  // Raw text is written as it stands, so it must already be valid JSON.
  r.value.text = R"({"x":1})";
  std::string out = Encode(r, Style::Compact);
  EXPECT_EQ(out,
            R"({"enabled":true,"languages":[],"englishVariant":"en-GB","minLength":5,"small":1,)"
            R"("syncBookmark":"bm","syncAutoDone":true,"inner":{"code":"","on":false},"list":[],)"
            R"("value":{"x":1},"Name":"","name":""})");
}

TEST(Encode, RoundTripsThroughDecode) {
  Rec a;
  a.enabled = false;
  a.languages = {"de", "x\"y"};
  a.minLength = -7;
  a.bookmark = "b\n";
  a.list = {{"t1", "r1"}, {"t2", "line\r\nbreak"}};
  Rec b;
  // The quote, newline and CR LF in the texts must survive escaping and unescaping.
  ASSERT_FALSE(Decode(Encode(a), b));
  EXPECT_EQ(Encode(b), Encode(a));
  EXPECT_EQ(b.list, a.list);
}

TEST(Encode, StringEscapes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"back\\slash /", R"("back\\slash /")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80 \x7f", "\"caf\xC3\xA9 \xF0\x9F\x98\x80 \x7f\""},
      {"bad\xE9\xFF!", R"("bad\ufffd\ufffd!")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is invalid
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Encode, GenericValuesSortKeys) {
  auto v = Parse(R"({"b": [1, {"z": null, "a": false}], "a": {}, "c": []})");
  ASSERT_TRUE(v.ok());
  // Members are sorted at every level, whatever their order in the text; empty containers are
  // written as {} and [] even when indented.
  EXPECT_EQ(Encode(*v), R"({
  "a": {},
  "b": [
    1,
    {
      "a": false,
      "z": null
    }
  ],
  "c": []
})");
  EXPECT_EQ(Encode(*v, Style::Compact), R"({"a":{},"b":[1,{"a":false,"z":null}],"c":[]})");
}

}  // namespace
}  // namespace jsonfile
