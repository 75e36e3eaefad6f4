// Reading a JSON file into a record, and setting aside a file that cannot
// be decoded so that the user's content is never thrown away.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "jsonfile/json.h"

namespace jsonfile {

// The most a JSON file of ours may hold; a larger one is not read at all.
inline constexpr size_t kMaxLoadBytes = 8 << 20;

struct Loaded {
  bool loaded = false;   // the target now holds the file's values
  bool read = false;     // the file's content was read, whatever it held
  std::string aside{};   // path of the copy set aside, or empty
  base::Status error{};  // why the file could not be read or decoded
};

// Writes `content` beside `path` under the name `path` + ".unreadable-" +
// the local date and time (DD-MM-YYYY-HHMMSS); answers the copy's path, or
// empty when it could not be written.
std::string keepAside(const std::string& path, std::string_view content);

// The record-free core of Load: `decode` reads the text into the target and
// leaves it untouched on an error.
Loaded LoadWith(const std::string& path,
                const std::function<base::Status(std::string_view)>& decode);

// Reads a JSON file into a record. A missing or blank file is no error and
// changes nothing. A file that cannot be read is reported and not set
// aside. One that is not a well-formed document, or whose values do not fit
// the record, is set aside with keepAside and leaves the target exactly as
// it was.
template <Record T>
Loaded Load(const std::string& path, T& target) {
  return LoadWith(path, [&target](std::string_view text) { return Decode(text, target); });
}

}  // namespace jsonfile
