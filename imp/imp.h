// The importer: turns one file that the user chose into short forms, what is
// typed and what it becomes. The file may be another text-replacement
// application's export, a property list, a JSON document, AutoHotkey
// hotstrings, espanso matches or a delimited table; its content, not its
// name alone, decides how it is read.
//
// Keeps no state, takes no lock and starts no task: safe from any task, and
// from several at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace imp {

// One imported short form.
struct Pair {
  std::string Trigger;  // what the user types
  std::string Result;   // what it becomes; may hold live parts such as "{cursor}"
  bool operator==(const Pair&) const = default;
};

// The outcome of importing one file.
struct Result {
  std::string Format;       // display name of the kind of file found
  std::vector<Pair> Pairs;  // in the order each trigger first appeared
  int64_t Skipped = 0;      // entries left out
  int64_t Special = 0;      // kept pairs that use another application's own fill-ins

  // Tidies triggers and texts, drops unusable entries and merges repeats.
  void clean();
};

// The importer's two shared errors; compare with ==, never show
// errPlainText: it tells the caller to read the file as its own list.
inline const base::Error errPlainText{"plain text"};
inline const base::Error errNoShortForms{"No short forms were found in that file."};

// Imports the file at path. Never returns a Result without pairs; every
// error but errPlainText is a sentence to show the user unchanged.
base::Result<Result> Read(const std::string& path);

// As Read, and hands back in content the bytes it read (those of
// "group_.xml" for a TextExpander bundle; empty when nothing was read), so
// that a caller told errPlainText can parse them without reading again.
base::Result<Result> Read(const std::string& path, std::string& content);

// The text of a file's bytes as the importer reads them, by the one rule
// for list files (base/text.h): UTF-8, UTF-16 or Windows-1252, or the best
// reading of a file no reading keeps whole.
std::string DecodeText(std::string_view bytes);

}  // namespace imp
