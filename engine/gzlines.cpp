/*
 * Decompresses gzip data pulled piece by piece from a ByteSource and hands each decompressed line
 * to a callback; ForEachLine splits text already in memory the same way. Inflater owns the zlib
 * stream, and LineSplitter joins the output pieces into lines, carrying a partial line between
 * pieces. ReadGzipLines checks the header, then loops: it refills input once zlib has used it,
 * inflates into a 64 KiB buffer and feeds the splitter. At each member end it resets for a
 * following member.
 */
#include "engine/gzlines.h"

#include <zlib.h>

#include <cstring>
#include <string>

namespace engine {

namespace {

// Owns a zlib stream set up for gzip members.
class Inflater {
 public:
  Inflater() {
    // Zeroing the stream leaves zalloc, zfree and opaque null, which tells zlib to use its default
    // allocators.
    std::memset(&z_, 0, sizeof z_);
    // In zlib, adding 16 to the window bits makes inflate expect and check a gzip wrapper.
    ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
  }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool ok() const { return ok_; }
  z_stream& z() { return z_; }

 private:
  z_stream z_;
  bool ok_ = false;
};

base::Error GzipError(std::string_view what) {
  return base::Error{"gzip: " + std::string(what)};
}

// Splits decompressed pieces into lines, carrying a partial line across pieces.
class LineSplitter {
 public:
  LineSplitter(size_t maxLine, const std::function<void(std::string_view)>& onLine)
      : max_(maxLine), onLine_(onLine) {}

  // False when a line reached the maximum.
  bool Feed(std::string_view piece) {
    while (!piece.empty()) {
      const void* nl = std::memchr(piece.data(), '\n', piece.size());
      if (!nl) {
        // A line fails once it reaches max bytes, even before its LF arrives. A CR counts toward
        // the length, since it is removed only in Emit. With max 4, carry "ab" and piece "cd" give
        // 4 >= 4, which is false.
        if (carry_.size() + piece.size() >= max_) return false;
        carry_.append(piece);
        return true;
      }
      size_t k = static_cast<const char*>(nl) - piece.data();
      // With nothing carried, the line is passed straight out of the piece without being copied.
      if (carry_.empty()) {
        if (k >= max_) return false;
        Emit(piece.substr(0, k));
      } else {
        if (carry_.size() + k >= max_) return false;
        carry_.append(piece.substr(0, k));
        Emit(carry_);
        carry_.clear();
      }
      piece.remove_prefix(k + 1);
    }
    return true;
  }

  void Finish() {
    // A last line that has no LF is still passed on.
    if (!carry_.empty()) Emit(carry_);
    carry_.clear();
  }

 private:
  void Emit(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    onLine_(line);
  }
  size_t max_;
  // Holds only a reference, so the callback must outlive the splitter; in both callers it is a
  // parameter that does.
  const std::function<void(std::string_view)>& onLine_;
  std::string carry_;
};

}  // namespace

base::Status ReadGzipLines(const ByteSource& src, size_t maxLine,
                           const std::function<void(std::string_view)>& onLine) {
  Inflater inf;
  if (!inf.ok()) return GzipError("cannot start decompression");
  z_stream& z = inf.z();
  LineSplitter lines(maxLine, onLine);
  static constexpr size_t kOut = 1 << 16;
  std::string out(kOut, '\0');

  const char* data = nullptr;
  // The first piece is read before the loop to check the header. avail keeps it, so the loop uses
  // it before calling src again.
  size_t avail = src(data);
  if (avail < 2 || static_cast<unsigned char>(data[0]) != 0x1f ||
      static_cast<unsigned char>(data[1]) != 0x8b) {
    // Empty input is reported as a truncation, short or wrong bytes as a bad header.
    return GzipError(avail == 0 ? "unexpected end of data" : "invalid header");
  }
  bool inputDone = false;
  bool memberEnded = false;
  for (;;) {
    if (z.avail_in == 0 && !inputDone) {
      if (avail == 0) avail = src(data);
      if (avail == 0) {
        inputDone = true;
      } else {
        // zlib declares next_in non-const; inflate only reads the input.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = static_cast<uInt>(avail);
        avail = 0;
      }
    }
    if (memberEnded) {
      if (z.avail_in == 0 && inputDone) break;  // clean end after a whole member
      // More input may still come, so the loop goes back and refills before it looks for another
      // member.
      if (z.avail_in == 0) continue;
      // Another member follows: it must start with a gzip header.
      if (z.avail_in >= 1 && z.next_in[0] != 0x1f) return GzipError("invalid header");
      // inflateReset keeps the gzip setting from inflateInit2, so the next member is checked for
      // its header and checksum too.
      inflateReset(&z);
      memberEnded = false;
    }
    // Input is finished but the member is not, so the data was cut short.
    if (z.avail_in == 0 && inputDone) return GzipError("unexpected end of data");
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = kOut;
    int rc = inflate(&z, Z_NO_FLUSH);
    size_t got = kOut - z.avail_out;
    // Output is fed before rc is checked, so lines decoded before an error still reach onLine.
    if (got && !lines.Feed(std::string_view(out.data(), got))) return base::Error{"line too long"};
    if (rc == Z_STREAM_END) {
      memberEnded = true;
    } else if (rc == Z_BUF_ERROR) {
      if (z.avail_in == 0 && inputDone) return GzipError("unexpected end of data");
    } else if (rc == Z_DATA_ERROR) {
      std::string msg = z.msg ? z.msg : "corrupt data";
      // zlib's CRC and length mismatches are both reported as one checksum error.
      if (msg == "incorrect data check" || msg == "incorrect length check")
        msg = "invalid checksum";
      return GzipError(msg);
    } else if (rc != Z_OK) {
      return GzipError("corrupt data");
    }
  }
  // The last partial line is passed on only after a clean end of the stream.
  lines.Finish();
  return std::nullopt;
}

void ForEachLine(std::string_view text, size_t maxLine,
                 const std::function<void(std::string_view)>& onLine) {
  LineSplitter lines(maxLine, onLine);
  // When a line is too long, Finish is skipped, so the partial line carried over is dropped along
  // with the rest of the text.
  if (lines.Feed(text)) lines.Finish();
}

}  // namespace engine
