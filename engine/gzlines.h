// Streaming gzip decompression read line by line, for the built-in lists.
#pragma once

#include <functional>
#include <string_view>

#include "base/result.h"

namespace engine {

// Supplies compressed bytes: points `data` at the next piece and returns its
// size, 0 at the end of the input.
using ByteSource = std::function<size_t(const char*& data)>;

// Calls onLine for every line of the decompressed text (LF ends a line, one
// CR before it is dropped, a last line without LF counts). Concatenated gzip
// members read as one stream; CRC and length are checked. A line of maxLine
// bytes or more is an error "line too long". Returns the first error.
base::Status ReadGzipLines(const ByteSource& src, size_t maxLine,
                           const std::function<void(std::string_view)>& onLine);

// Splits text already in memory the same way; a line of maxLine bytes or more
// ends the reading (no error).
void ForEachLine(std::string_view text, size_t maxLine,
                 const std::function<void(std::string_view)>& onLine);

}  // namespace engine
