// The read-only file tree "dicts/" built into the program.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace engine {

// The bytes of a built-in file ("dicts/en.tsv.gz"); nullopt when there is none.
std::optional<std::string_view> OpenBuiltin(std::string_view path);
// Every path of the tree, in ascending order.
std::vector<std::string_view> BuiltinPaths();

}  // namespace engine
