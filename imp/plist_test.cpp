/*
 * Tests pin down how readPlist and readBPlist turn XML and binary property lists into PlistValue
 * trees, and how plistDate turns seconds into text. XML cases pass literal documents to readPlist
 * through two helpers that record a failure and still return a value. Binary cases assemble files
 * with BPlist: add returns an int index for each object, later objects refer to earlier ones by
 * that index, and build takes the index of the top object. Failure cases check that each rejected
 * input reports errBadPlist, and the depth and sharing cases exercise the bounds declared beside
 * the readers.
 */
#include "imp/plist.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "imp/bplist_builder.h"

namespace imp {
namespace {

using Kind = PlistValue::Kind;

// --- XML ---------------------------------------------------------------------------

PlistValue xml(std::string_view doc) {
  // A failed read is recorded with EXPECT rather than ASSERT so the test keeps running; it then
  // gets a default PlistValue, a false Flag, whose fields are safe to read.
  auto v = readPlist(doc);
  EXPECT_TRUE(v.ok()) << doc;
  return v.ok() ? *v : PlistValue{};
}

// The text is returned even when the kind is wrong, so a mismatch is reported once here and the
// caller's comparison also fails.
std::string xmlText(std::string_view element) {
  PlistValue v = xml(element);
  EXPECT_EQ(v.kind, Kind::Text) << element;
  return v.text;
}

// The DOCTYPE's internal subset holds an entity whose value contains "<y>", which must be skipped
// rather than read as an element. The unknown element foo yields its text.
TEST(XmlPlist, Structure) {
  PlistValue v = xml(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd" [
  <!ENTITY x "<y>">
]>
<!-- exported -->
<plist version="1.0">
<dict>
  <key>list</key>
  <array><string>a</string><integer>7</integer><true/><false></false><key>k</key><foo>bar</foo></array>
  <key>twice</key><string>first</string><string>second</string>
  <key>real</key><real> 2.5 </real>
  <key>data</key><data>
    aGVs
    bG8=
  </data>
  <key>date</key><date>2024-05-06T07:08:09Z</date>
</dict>
</plist>)");
  ASSERT_EQ(v.kind, Kind::Table);
  const PlistValue* list = v.find("list");
  ASSERT_TRUE(list && list->kind == Kind::List);
  ASSERT_EQ(list->list.size(), 6u);
  EXPECT_EQ(list->list[0].text, "a");
  EXPECT_EQ(list->list[1].integer, 7);
  EXPECT_TRUE(list->list[2].flag);
  EXPECT_EQ(list->list[3].kind, Kind::Flag);
  EXPECT_FALSE(list->list[3].flag);
  EXPECT_EQ(list->list[4].text, "k");  // a key outside a table is text
  EXPECT_EQ(list->list[5].text, "bar");
  // Both strings follow the one key, so the later value replaces the earlier, and the table keeps
  // a single entry for that key.
  EXPECT_EQ(v.find("twice")->text, "second");
  // White space around a real is ignored.
  EXPECT_EQ(v.find("real")->real, 2.5);
  // Line breaks and indentation inside data are dropped before the base64 is decoded.
  EXPECT_EQ(v.find("data")->text, "hello");
  // A date is kept as its text, not converted to a number.
  EXPECT_EQ(v.find("date")->text, "2024-05-06T07:08:09Z");

  // The root need not be wrapped in "plist"; a value without a key goes
  // under the empty key.
  PlistValue bare = xml("<dict><string>orphan</string><key>a</key><string>x</string></dict>");
  EXPECT_EQ(bare.find("")->text, "orphan");
  EXPECT_EQ(bare.find("a")->text, "x");
}

TEST(XmlPlist, Text) {
  EXPECT_EQ(xmlText("<string>a &amp; b &lt;&gt; &quot;&apos; &#65;&#x42;</string>"),
            "a & b <> \"' AB");
  // Unknown and malformed entity references stay as they are.
  EXPECT_EQ(xmlText("<string>salt & pepper &copy; &#xD800; &#; &amp</string>"),
            "salt & pepper &copy; &#xD800; &#; &amp");
  // Elements nested inside a string are skipped together with their content, so only the string's
  // own characters remain.
  EXPECT_EQ(xmlText("<string>a<b>skipped <c/> too</b>c</string>"), "ac");
  EXPECT_EQ(xmlText("<string>a<!-- x -->b<?pi x?>c</string>"), "abc");
  EXPECT_EQ(xmlText("<string><![CDATA[<&>]]></string>"), "<&>");
  // Both CR LF and a lone CR become a single LF, as in XML line-end handling.
  EXPECT_EQ(xmlText("<string>a\r\nb\rc</string>"), "a\nb\nc");
  EXPECT_EQ(xmlText("<string/>"), "");
  // A quoted attribute value may contain '>' without ending the tag, and an attribute with no
  // value is accepted.
  EXPECT_EQ(xmlText("<string attr='>' other=\"x\" bare>v</string>"), "v");
  // A namespace prefix on the element name does not stop it being read as a string.
  EXPECT_EQ(xmlText("<ns:string>v</ns:string>"), "v");
  // A reference to a character XML does not allow is malformed: kept as text.
  EXPECT_EQ(xmlText("<string>&#1;&#x1F;&#xFFFE;&#xFFFF; &#9;&#xD;&#xE000;</string>"),
            "&#1;&#x1F;&#xFFFE;&#xFFFF; \t\r\uE000");
  // A reference is looked for only as far as the longest can reach; the
  // text of a query string keeps its "&".
  EXPECT_EQ(xmlText("<string>&#x000000041;&#x0000000041;</string>"), "A&#x0000000041;");
  // A lone "&", or "&&", that does not begin a complete reference stays literal. In "&amp;;" only
  // the first ";" ends the reference, so the second is kept.
  EXPECT_EQ(xmlText("<string>a=1&b=2&&c=&amp;;</string>"), "a=1&b=2&&c=&;");
}

// Integers allow surrounding white space and a leading sign. Trailing letters, an empty value or a
// hex prefix give 0, and values past the int64 range clamp to INT64_MAX or INT64_MIN rather than
// failing.
TEST(XmlPlist, Numbers) {
  struct Case {
    const char* text;
    int64_t want;
  };
  const Case cases[] = {{"12 ", 12},
                        {" -12\n", -12},
                        {"+5", 5},
                        {"12a", 0},
                        {"", 0},
                        {"0x10", 0},
                        {"9223372036854775807", INT64_MAX},
                        {"9223372036854775808", INT64_MAX},
                        {"99999999999999999999999", INT64_MAX},
                        {"-9223372036854775808", INT64_MIN},
                        {"-99999999999999999999999", INT64_MIN}};
  for (const auto& c : cases) {
    PlistValue v = xml(std::string("<integer>") + c.text + "</integer>");
    EXPECT_EQ(v.integer, c.want) << c.text;
  }
  EXPECT_EQ(xml("<real>1e3</real>").real, 1000.0);
  EXPECT_EQ(xml("<real>abc</real>").real, 0.0);
  // Decoding yields "hello" from the first padded group, and nothing after the invalid characters
  // reaches the result.
  EXPECT_EQ(xml("<data>aGVsbG8=!!!!d29ybGQ=</data>").text, "hello");
  // Every kind of white space is removed before decoding.
  EXPECT_EQ(xml("<data>aGVs\u00A0bG8\u3000=</data>").text, "hello");
  // A group of four with broken padding decodes to nothing.
  EXPECT_EQ(xml("<data>aGVsbA=x</data>").text, "hel");
  // With correct "==" padding the same final group yields its one byte, giving "hell" where the
  // broken padding above gave "hel".
  EXPECT_EQ(xml("<data>aGVsbA==</data>").text, "hell");
}

TEST(XmlPlist, EndTags) {
  // An end tag that does not match closes what is open until it does.
  PlistValue v = xml("<dict><key>a</key><string>x</foo><key>b</key></dict>");
  // "</foo>" matches nothing open, so it closes both the string and the dict. The key b that
  // follows therefore lies after the root and is never read.
  EXPECT_EQ(v.find("a")->text, "x");
  EXPECT_EQ(v.find("b"), nullptr);
  // The string left open is closed by the array's end tag, and its text is still kept.
  PlistValue arr = xml("<array><string>x</array>");
  ASSERT_EQ(arr.list.size(), 1u);
  EXPECT_EQ(arr.list[0].text, "x");
  // Nothing after the root value is read.
  EXPECT_EQ(xml("<string>x</string></nothing><<<").text, "x");
}

// Only UTF-8 documents of version 1.0 are accepted. A document that ends with elements still open
// fails, unlike the mismatched end tags above, which are tolerated.
TEST(XmlPlist, Failures) {
  const char* bad[] = {
      "",
      "just text",
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><string>x</string></plist>",
      "<?xml version=\"1.1\"?><plist><string>x</string></plist>",
      "<plist><dict><key>a</key><string>x</string>",  // ends inside an element
      "<plist><string>x",
      "</foo><string>x</string>",  // an end tag with nothing open
      "<plist><string>x</string",
      "<plist><!-- unclosed",
      "<plist>< string>x</string></plist>",
      "<plist><string a=\"x></string></plist>",
  };
  for (const char* doc : bad) {
    auto v = readPlist(doc);
    ASSERT_FALSE(v.ok()) << doc;
    EXPECT_EQ(v.error(), errBadPlist);
  }
}

// Exactly kMaxXmlDepth nested arrays are read. Far deeper nesting is refused.
TEST(XmlPlist, DepthIsBounded) {
  std::string ok;
  for (int i = 0; i < kMaxXmlDepth; ++i) ok += "<array>";
  for (int i = 0; i < kMaxXmlDepth; ++i) ok += "</array>";
  EXPECT_TRUE(readPlist(ok).ok());
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<array>";
  EXPECT_FALSE(readPlist(deep).ok());
}

// --- binary ----------------------------------------------------------------------------

TEST(BinaryPlist, Values) {
  BPlist b;
  int s = b.add(BPlist::ascii("hello"));
  int u = b.add(BPlist::utf16(u"h\u00e9\U0001F600"));
  // A lone high surrogate cannot be converted, so it becomes U+FFFD while the character after it
  // is kept.
  int lone = b.add(BPlist::utf16(std::u16string(1, u'\xD800') + u"x"));
  // A one-byte integer is read as unsigned: 0xFF gives 255, not -1.
  int i255 = b.add(std::string("\x10\xFF", 2));
  // An eight-byte integer is read as signed, so all bits set gives -1.
  int minus1 = b.add("\x13" + std::string(8, '\xFF'));
  int i16 = b.add("\x14" + std::string(8, '\x7F') + std::string("\0\0\0\0\0\0\0\x2A", 8));
  int f32 = b.add("\x22" + BPlist::be(std::bit_cast<uint32_t>(1.5f), 4));
  int f64 = b.add("\x23" + BPlist::be(std::bit_cast<uint64_t>(-2.25), 8));
  int date = b.add(BPlist::date(736672089.7));
  // A UID is read big-endian into an Integer, so bytes 01 02 give 0x102.
  int uid = b.add(std::string("\x81\x01\x02", 3));
  // Of true, false, null and fill, only true reads as a set flag; the other three read as false
  // flags.
  int yes = b.add("\x09"), no = b.add("\x08"), null = b.add(std::string(1, '\0')),
      fill = b.add("\x0F");
  int data = b.add(
      "\x43"
      "abc");
  // A set becomes a List, the same as an array.
  int set = b.add(BPlist::refs('\xC0', {s, yes}));
  // This integer object is used as the last key, and a non-text key causes its entry to be left
  // out.
  int seven = b.add(std::string("\x10\x07", 2));
  // dict takes the key references and the value references as two parallel lists, pairing the n-th
  // key with the n-th value.
  int top = b.add(BPlist::dict(
      {s, u, b.add(BPlist::ascii("lone")), b.add(BPlist::ascii("i255")), b.add(BPlist::ascii("m1")),
       b.add(BPlist::ascii("i16")), b.add(BPlist::ascii("f32")), b.add(BPlist::ascii("f64")),
       b.add(BPlist::ascii("date")), b.add(BPlist::ascii("uid")), b.add(BPlist::ascii("flags")),
       b.add(BPlist::ascii("data")), b.add(BPlist::ascii("set")), seven},
      {s, u, lone, i255, minus1, i16, f32, f64, date, uid,
       b.add(BPlist::refs('\xA0', {yes, no, null, fill})), data, set, yes}));
  auto v = readPlist(b.build(top));
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v->kind, Kind::Table);
  EXPECT_EQ(v->find("hello")->text, "hello");
  EXPECT_EQ(v->find("h\u00e9\U0001F600")->text, "h\u00e9\U0001F600");
  EXPECT_EQ(v->find("lone")->text, "\uFFFDx");
  EXPECT_EQ(v->find("i255")->integer, 255);
  EXPECT_EQ(v->find("m1")->integer, -1);
  EXPECT_EQ(v->find("i16")->integer, 42);  // only the last 8 bytes count
  EXPECT_EQ(v->find("f32")->real, 1.5);
  EXPECT_EQ(v->find("f64")->real, -2.25);
  EXPECT_EQ(v->find("date")->text, "2024-05-06T07:08:09Z");
  EXPECT_EQ(v->find("uid")->kind, Kind::Integer);
  EXPECT_EQ(v->find("uid")->integer, 0x102);
  const PlistValue* flags = v->find("flags");
  ASSERT_EQ(flags->list.size(), 4u);
  EXPECT_TRUE(flags->list[0].flag);
  for (int k = 1; k < 4; ++k) EXPECT_FALSE(flags->list[k].flag);
  EXPECT_EQ(v->find("data")->kind, Kind::Data);
  EXPECT_EQ(v->find("data")->text, "abc");
  EXPECT_EQ(v->find("set")->list.size(), 2u);
  EXPECT_EQ(v->table.size(), 13u);  // the entry with an integer key is left out
}

// A 300-byte text needs an explicit two-byte length after the 0x5F marker. Every combination of
// reference width (1, 2, 8) and offset width (2, 4, 8) must decode the same text.
TEST(BinaryPlist, LongCountsAndWideSizes) {
  std::string text(300, 'x');
  for (int ref : {1, 2, 8}) {
    BPlist b;
    int s = b.add("\x5F\x11" + BPlist::be(300, 2) + text);
    int top = b.add(BPlist::refs('\xA0', {s}, ref));
    for (int off : {2, 4, 8}) {  // the objects lie past byte 255
      auto v = readPlist(b.build(top, off, ref));
      ASSERT_TRUE(v.ok()) << off << " " << ref;
      EXPECT_EQ(v->list.at(0).text, text);
    }
  }
}

TEST(BinaryPlist, Dates) {
  EXPECT_EQ(plistDate(0), "2001-01-01T00:00:00Z");
  // The fraction is cut toward zero, so 0.9 and -0.9 both give the epoch, and -1.5 becomes -1, one
  // second earlier.
  EXPECT_EQ(plistDate(0.9), "2001-01-01T00:00:00Z");
  EXPECT_EQ(plistDate(-0.9), "2001-01-01T00:00:00Z");
  EXPECT_EQ(plistDate(-1.5), "2000-12-31T23:59:59Z");
  EXPECT_EQ(plistDate(-26481600), "2000-02-29T12:00:00Z");
  EXPECT_EQ(plistDate(-63113904000.0), "0001-01-01T00:00:00Z");
  EXPECT_EQ(plistDate(252423993599.5), "9999-12-31T23:59:59Z");
  EXPECT_EQ(plistDate(252423993600.0), std::nullopt);
  EXPECT_EQ(plistDate(-63113904001.0), "0000-12-31T23:59:59Z");
  EXPECT_EQ(plistDate(-63145526400.0), "0000-01-01T00:00:00Z");  // the earliest four-digit year
  EXPECT_EQ(plistDate(-63145526401.0), std::nullopt);
  EXPECT_EQ(plistDate(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
  EXPECT_EQ(plistDate(std::numeric_limits<double>::infinity()), std::nullopt);
  EXPECT_EQ(plistDate(-1e300), std::nullopt);

  // A binary date that plistDate cannot format makes the whole read fail; it is not skipped.
  BPlist b;
  int top = b.add(BPlist::date(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(readPlist(b.build(top)).ok());
}

TEST(BinaryPlist, Depth) {
  // Depths 0 to 60 are read; one more level fails.
  for (int levels : {60, 61}) {
    BPlist b;
    int inner = b.add(BPlist::ascii("leaf"));
    for (int i = 0; i < levels; ++i) inner = b.add(BPlist::refs('\xA0', {inner}));
    EXPECT_EQ(readPlist(b.build(inner)).ok(), levels == 60) << levels;
  }
  // An array that holds itself ends at the depth bound.
  BPlist self;
  // Object 0 is this array itself, being the first object added, so it refers to itself.
  int top = self.add(BPlist::refs('\xA0', {0}));
  EXPECT_FALSE(readPlist(self.build(top)).ok());
}

TEST(BinaryPlist, SharedObjectsCannotExplode) {
  // Each array holds the one below twice: 2^40 values from 41 objects.
  BPlist b;
  int inner = b.add(BPlist::ascii("x"));
  // Doubling at each of 40 levels gives 2^40 leaves, far above kMaxPlistValues, so the read must
  // fail even though the file is small.
  for (int i = 0; i < 40; ++i) inner = b.add(BPlist::refs('\xA0', {inner, inner}));
  EXPECT_FALSE(readPlist(b.build(inner)).ok());
  // One large text shared many times.
  BPlist t;
  // The 1 MiB text referenced 200 times would produce 200 MiB, more than the 128 MiB of
  // kMaxPlistBytes.
  int big = t.add("\x5F\x12" + BPlist::be(1 << 20, 4) + std::string(1 << 20, 'y'));
  std::vector<int> refs(200, big);
  int list = t.add(BPlist::refs('\xA0', refs, 2));
  EXPECT_FALSE(readPlist(t.build(list, 4, 2)).ok());
}

TEST(BinaryPlist, DamagedFiles) {
  BPlist b;
  int s = b.add(BPlist::ascii("ok"));
  std::string good = b.build(s);
  ASSERT_TRUE(readPlist(good).ok());
  // As these cases use it, the trailer holds the offset width at t + 6, the reference width at t +
  // 7, and three big-endian 8-byte fields at t + 8, t + 16 and t + 24: object count, top object
  // and offset table start.
  const size_t t = good.size() - 32;  // the trailer
  auto with = [&](size_t at, std::string bytes) {
    std::string d = good;
    d.replace(at, bytes.size(), bytes);
    return d;
  };
  std::vector<std::pair<std::string, std::string>> cases = {
      {"short", good.substr(0, 39)},
      {"offset size 0", with(t + 6, std::string(1, '\0'))},
      {"offset size 9", with(t + 6, "\x09")},
      {"ref size 0", with(t + 7, std::string(1, '\0'))},
      {"no objects", with(t + 8, std::string(8, '\0'))},
      {"count top bit", with(t + 8, "\x80" + std::string(6, '\0') + "\x01")},
      {"more objects than bytes", with(t + 8, BPlist::be(good.size() + 1, 8))},
      {"table below 8", with(t + 24, BPlist::be(7, 8))},
      {"table past end", with(t + 24, BPlist::be(good.size(), 8))},
      {"table offset huge", with(t + 24, "\x7F" + std::string(7, '\xFF'))},
      {"table offset negative", with(t + 24, std::string(8, '\xFF'))},
      {"top ref out of range", with(t + 16, BPlist::be(5, 8))},
      {"top ref negative", with(t + 16, std::string(8, '\xFF'))},
  };
  // Object types with high nibble 7, 9, B, E or F are refused.
  for (char type : {'\x70', '\x90', '\xB0', '\xE0', '\xF0'}) {
    BPlist u;
    cases.push_back({"type " + std::to_string(static_cast<unsigned char>(type) >> 4),
                     u.build(u.add(std::string(1, type)))});
  }
  {
    BPlist o;  // text whose length runs past the objects
    cases.push_back({"long text", o.build(o.add("\x5F\x10\xFF"
                                                "abc"))});
    BPlist c;  // a count of 2^63 - 1 references
    cases.push_back({"huge count", c.build(c.add("\xAF\x13\x7F" + std::string(7, '\xFF')))});
    BPlist w;  // a count whose size byte says 2^15 bytes
    cases.push_back({"wide count", w.build(w.add("\x5F\x1F"))});
    BPlist i;  // a 32-byte integer
    cases.push_back({"int 32 bytes", i.build(i.add("\x15" + std::string(32, '\x01')))});
    BPlist r;  // a 2-byte real
    cases.push_back({"real 2 bytes", r.build(r.add(std::string("\x21\0\0", 3)))});
    BPlist d;  // a key reference out of range
    cases.push_back({"bad key ref", d.build(d.add(BPlist::dict({9}, {0})))});
  }
  std::string intoTable = good;  // an object offset pointing at the table
  // The byte before the trailer is the last offset table entry. Setting it to t - 1 makes an
  // object offset point inside the offset table itself.
  intoTable[t - 1] = static_cast<char>(t - 1);
  cases.push_back({"object in table", intoTable});
  for (const auto& [name, data] : cases) {
    // readBPlist is called directly, so damaged binary files are judged without readPlist first
    // choosing the format.
    auto v = readBPlist(data);
    ASSERT_FALSE(v.ok()) << name;
    EXPECT_EQ(v.error(), errBadPlist) << name;
  }
}

}  // namespace
}  // namespace imp
