/*
 * Table tests for readAHK, readEspanso and yamlScalar. Each case's text goes through Lines to the
 * reader, and the pairs must match in order; the skipped count is also checked for AutoHotkey. The
 * readers are called directly, so no clean-up runs, and raw results such as empty triggers stay
 * visible.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/unicode.h"
#include "imp/internal.h"
#include "imp/test_util.h"

namespace imp {
namespace {

using ::testing::ElementsAreArray;

// Builds the Lines a reader takes from one whole text.
Lines linesOf(const std::string& text) {
  return Lines(text);
}

TEST(ReadAHK, Table) {
  struct Case {
    std::string text;
    std::vector<Pair> want;
    int64_t skipped;
  };
  // Cases cover options, comments, triggers holding colons, continuation sections, block comments
  // and the X option. A hotstring with no text and no section counts as skipped, while lines of
  // other shapes give nothing and are not counted.
  const Case cases[] = {
      {"::btw::by the way", {{"btw", "by the way"}}, 0},
      {":*C:btw::by the way", {{"btw", "by the way"}}, 0},
      {"  :?*:btw::  by the way  ", {{"btw", "by the way"}}, 0},
      {":*:sig:: Best regards ; signature", {{"sig", "Best regards"}}, 0},
      {"::semi::;not a comment", {{"semi", ";not a comment"}}, 0},
      {"::a:b::c::d", {{"a:b", "c::d"}}, 0},  // the trigger ends at the first "::"
      {"::addr::\n(\n1 Main Street\n  Springfield\n)\n::n::next",
       {{"addr", "1 Main Street\n  Springfield"}, {"n", "next"}},
       0},
      {"::open::\n  (  \nto the end\nof the file", {{"open", "to the end\nof the file"}}, 0},
      {"::cont::\n(\nline\n) ; end\nmore\n)", {{"cont", "line\n) ; end\nmore"}}, 0},
      {"::empty::\n(\n)", {{"empty", ""}}, 0},
      {"::x::\nnot a paren", {}, 1},
      {"::x::", {}, 1},
      {"::esc::a`nb`tc 50`; ``n `x", {{"esc", "a\nb\tc 50; `n `x"}}, 0},
      {"#Hotstring EndChars -()\n^!n::Run notepad\n; comment\nbtw::no", {}, 0},
      // Block comments: from a "/*" line through the next "*/" line.
      {"::teh::the\n  /* ambiguous\n::teh::XX\n::x::\n  */ ::in::comment\n::btw::by the way",
       {{"teh", "the"}, {"btw", "by the way"}},
       0},
      {"::a::b\n/*\n::c::d\n*/\n/*\n::e::f", {{"a", "b"}}, 0},  // the file ends inside one
      {"::addr::\n(\n/* text\n)\n::n::next", {{"addr", "/* text"}, {"n", "next"}}, 0},
      {"*/\n::a::b", {{"a", "b"}}, 0},
      // The X option runs its text as code.
      {":X:emaila::Send, % Config.private[\"EMAIL\"]", {}, 1},
      {":*C?:btw::by the way\n:*x:now::Send A_Now\n:B0X:e::Run y\n:O:ok::fine",
       {{"btw", "by the way"}, {"ok", "fine"}},
       2},
      {":X:long::\n(\n::inner::text\n)\n::after::yes", {{"after", "yes"}}, 1},
  };
  // SCOPED_TRACE labels any failure with the case's input text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result r = readAHK(linesOf(c.text));
    EXPECT_EQ(r.Format, "AutoHotkey hotstrings");
    EXPECT_THAT(r.Pairs, ElementsAreArray(c.want));
    EXPECT_EQ(r.Skipped, c.skipped);
  }
}

TEST(ReadEspanso, Table) {
  struct Case {
    std::string text;
    std::vector<Pair> want;
  };
  // A trigger list with empty items keeps an empty trigger. Block scalars keep indent beyond that
  // of their first line and drop trailing blank lines.
  const Case cases[] = {
      {"- trigger: \":sig\"\n  replace: \"Best regards\"", {{":sig", "Best regards"}}},
      {"  - triggers: [\":hi\", \":hello\"]\n    replace: Hello",
       {{":hi", "Hello"}, {":hello", "Hello"}}},
      {"- triggers: [[a,,b]]\n  replace: x", {{"a", "x"}, {"", "x"}, {"b", "x"}}},
      {"  - triggers:\n      - :a\n      - \":b\"\n    replace: x", {{":a", "x"}, {":b", "x"}}},
      // A list item that is itself a trigger line ends the list.
      {"- triggers:\n  - trigger: :c\n  replace: x", {{":c", "x"}}},
      {"  - trigger: :addr\n    replace: |\n      1 Main Street\n\n        Springfield\n\n\n  - "
       "trigger: :n\n    replace: next",
       {{":addr", "1 Main Street\n\n  Springfield"}, {":n", "next"}}},
      {"- trigger: :f\n  replace: >\n    one\n    two\n  replace: ignored", {{":f", "one two"}}},
      {"- trigger: :k\n  replace: |+\n    kept\n\n", {{":k", "kept"}}},
      {"- trigger: :e\n  replace: |\n", {{":e", ""}}},
      {"- trigger: :c\n  replace: 'Hi $|$ there'", {{":c", "Hi {cursor} there"}}},
      {"- trigger: :p\n  replace: plain text # note", {{":p", "plain text"}}},
      {"- trigger: :q\n  replace: 'it''s'", {{":q", "it's"}}},
      {"  replace: orphan\n- trigger: :t", {}},
      {"- trigger: :a\n- trigger: :b\n  replace: x", {{":b", "x"}}},
      {"- trigger: :once\n  replace: a\n  replace: b", {{":once", "a"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result r = readEspanso(linesOf(c.text));
    EXPECT_EQ(r.Format, "espanso matches");
    EXPECT_THAT(r.Pairs, ElementsAreArray(c.want));
  }
}

TEST(YamlScalar, Table) {
  struct Case {
    std::string in, want;
  };
  // Malformed double-quoted text comes back raw between its quotes, and a lone quote is not a
  // quoted scalar. " #" ends a plain scalar, but not a quoted one, nor a "#" with no space before
  // it.
  const Case cases[] = {
      {"  plain  ", "plain"},
      {"\"a\\tb\\n\\\\ \\\" \\u00e9 \\U0001F600 \\x41 \\101\"",
       "a\tb\n\\ \" \u00e9 \U0001F600 A A"},
      {"\"bad \\q escape\"", "bad \\q escape"},
      {"\"inner \" quote\"", "inner \" quote"},
      {"\"\\ud800\"", "\\ud800"},
      {"\"", "\""},
      {"'it''s'", "it's"},
      {"'a \" b'", "a \" b"},
      {"text # comment", "text"},
      {"text#not a comment", "text#not a comment"},
      {"\"quoted # kept\"", "quoted # kept"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(yamlScalar(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace imp
