/*
 * Looks up built-in files by a linear scan of an extern table of path and byte-range entries; each
 * result is a view into that table's bytes, and paths come back in table order.
 */
#include "engine/builtin.h"

namespace engine {

struct BuiltinFile {
  std::string_view path;
  const char* begin;
  const char* end;
};
extern const BuiltinFile kBuiltinFiles[];
extern const unsigned kBuiltinCount;

std::optional<std::string_view> OpenBuiltin(std::string_view path) {
  for (unsigned i = 0; i < kBuiltinCount; ++i) {
    const BuiltinFile& f = kBuiltinFiles[i];
    if (f.path == path) return std::string_view(f.begin, static_cast<size_t>(f.end - f.begin));
  }
  return std::nullopt;
}

std::vector<std::string_view> BuiltinPaths() {
  std::vector<std::string_view> out;
  for (unsigned i = 0; i < kBuiltinCount; ++i) out.push_back(kBuiltinFiles[i].path);
  return out;
}

}  // namespace engine
