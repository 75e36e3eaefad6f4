// Property lists, binary and XML, read into a tree of plain values. A
// reader only: nothing is ever written in either form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace imp {

struct PlistEntry;

struct PlistValue {
  enum class Kind : uint8_t { Flag, Integer, Real, Text, Data, List, Table };
  Kind kind = Kind::Flag;
  bool flag = false;
  int64_t integer = 0;
  double real = 0;
  std::string text;  // Text, and the bytes of Data
  std::vector<PlistValue> list;
  std::vector<PlistEntry> table;  // sorted by key, no key twice

  // The entry of that exact key in a table, or null.
  const PlistValue* find(std::string_view key) const;
};

struct PlistEntry {
  std::string key;
  PlistValue value;
};

// The one error of every parse failure; never shown to the user.
inline const base::Error errBadPlist{"this settings file could not be read"};

// Binary lists may share objects, so a small file can describe an enormous
// tree: the values and the bytes of text a read may produce are bounded.
inline constexpr int64_t kMaxPlistValues = 1'000'000;
inline constexpr int64_t kMaxPlistBytes = 128 << 20;
// XML elements nested deeper than this are refused (binary lists stop at 60).
inline constexpr int kMaxXmlDepth = 1000;

base::Result<PlistValue> readPlist(std::string_view data);
base::Result<PlistValue> readBPlist(std::string_view data);

// Seconds since 2001-01-01 00:00:00 UTC as RFC 3339 text with whole seconds
// (the fraction cut toward zero); none for a value that is not finite or
// falls outside the years 0 to 9999, which have no such text.
std::optional<std::string> plistDate(double seconds);

}  // namespace imp
