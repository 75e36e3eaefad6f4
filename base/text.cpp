#include "base/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "base/unicode.h"

namespace base {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// Windows-1252's characters for 80–9F; 0 marks the five it leaves undefined.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

unsigned char byteAt(std::string_view s, size_t i) {
  return static_cast<unsigned char>(s[i]);
}

size_t utf8Length(char32_t c) {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

TextReading reading(std::string_view text, TextEncoding encoding, TextFlaw flaw) {
  return {text, encoding, flaw == TextFlaw::none, flaw};
}

// Adds up the UTF-8 length of what a walk gives, so that the store is
// sized once, to the byte.
struct Counter {
  size_t n = 0;
  void operator()(std::string_view s) { n += s.size(); }
  void operator()(char32_t c) { n += utf8Length(c); }
};

// Writes what a walk gives into the store the counter sized. Characters
// here are never surrogates or above U+10FFFF.
struct Writer {
  char* p;
  void operator()(std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  }
  void operator()(char32_t c) {
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (c >> 18));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
};

// Decodes in two walks, one to size the store and one to fill it.
template <class Walk>
auto decodeInto(std::string& store, Walk walk) {
  Counter count;
  walk(count);
  store.resize(count.n);
  Writer write{store.data()};
  return walk(write);
}

bool continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// --- UTF-8 -----------------------------------------------------------------------

struct Utf8Scan {
  bool valid = true;  // meaningful only without NULs
  bool nul = false;
};

// One pass: whether s is valid UTF-8 (as ValidUtf8) and whether it holds a
// NUL byte. ASCII is taken eight bytes at a time.
Utf8Scan scanUtf8(std::string_view s) {
  constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (((w | ((w - ones) & ~w)) & highs) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char b = byteAt(s, i);
    if (b == 0) return {false, true};  // a file with NULs is judged by them first
    if (b < 0x80) {
      ++i;
      continue;
    }
    // Two-byte sequences (most accented letters) need no further check.
    if (b >= 0xC2 && b <= 0xDF && i + 1 < n && continuation(byteAt(s, i + 1))) {
      i += 2;
      continue;
    }
    Decoded d = DecodeAt(s, i);
    if (d.len == 1) return {false, std::memchr(s.data() + i, 0, n - i) != nullptr};
    i += d.len;
  }
  return {};
}

// --- UTF-16 ----------------------------------------------------------------------

struct Utf16Flaws {
  bool nul = false;
  bool broken = false;
};

// Walks UTF-16 units in the given byte order: pairs joined, a lone
// surrogate as U+FFFD, U+0000 and an odd last byte dropped.
template <class Emit>
Utf16Flaws walkUtf16(std::string_view s, bool bigEndian, Emit& emit) {
  Utf16Flaws f;
  size_t units = s.size() / 2;
  auto unit = [&](size_t k) -> char16_t {
    unsigned a = byteAt(s, 2 * k), b = byteAt(s, 2 * k + 1);
    return static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
  };
  for (size_t k = 0; k < units; ++k) {
    char16_t u = unit(k);
    if (u == 0) {
      f.nul = true;
    } else if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 &&
               unit(k + 1) <= 0xDFFF) {
      emit(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(unit(k + 1)) - 0xDC00));
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      f.broken = true;
      emit(kReplacementChar);
    } else {
      emit(char32_t(u));
    }
  }
  if (s.size() % 2 != 0) f.broken = true;
  return f;
}

TextReading readUtf16(std::string_view s, bool bigEndian, std::string& store) {
  Utf16Flaws f = decodeInto(store, [&](auto& emit) { return walkUtf16(s, bigEndian, emit); });
  TextFlaw flaw = f.nul ? TextFlaw::nul : f.broken ? TextFlaw::brokenUtf16 : TextFlaw::none;
  return reading(store, bigEndian ? TextEncoding::utf16be : TextEncoding::utf16le, flaw);
}

enum class Order { none, little, big };

// UTF-16 without a mark shows in its NUL bytes: the zero high bytes of
// U+0001–U+00FF at one parity. An odd size, NULs scattered evenly (binary)
// or too few of them (a stray NUL in 8-bit text) is not UTF-16.
Order marklessUtf16(std::string_view s) {
  if (s.size() % 2 != 0) return Order::none;
  size_t zeros[2] = {0, 0};
  for (size_t i = 0; i < s.size(); ++i) zeros[i & 1] += s[i] == 0;
  size_t units = s.size() / 2;
  if (zeros[1] > 2 * zeros[0] && zeros[1] * 8 >= units) return Order::little;
  if (zeros[0] > 2 * zeros[1] && zeros[0] * 8 >= units) return Order::big;
  return Order::none;
}

// --- Windows-1252, and UTF-8 mixed into it ------------------------------------------

char32_t fromCp1252(unsigned char b) {
  if (b < 0x80 || b >= 0xA0) return b;
  char16_t c = kCp1252High[b - 0x80];
  return c ? c : b;
}

bool undefinedInCp1252(unsigned char b) {
  return b >= 0x80 && b < 0xA0 && kCp1252High[b - 0x80] == 0;
}

// Windows-1252 bytes that follow a letter in running text: NBSP, soft
// hyphen, … ’ ” – — › ».
bool followsLetter(unsigned char b) {
  switch (b) {
    case 0x85:
    case 0x92:
    case 0x94:
    case 0x96:
    case 0x97:
    case 0x9B:
    case 0xA0:
    case 0xAD:
    case 0xBB:
      return true;
    default:
      return false;
  }
}

// Characters a user writes one at a time beside ASCII, as opposed to
// scripts written in words.
bool writtenAlone(char32_t c) {
  return (c >= 0x80 && c <= 0x24F) || (c >= 0x300 && c <= 0x52F) || (c >= 0x1E00 && c <= 0x1EFF) ||
         (c >= 0x2000 && c <= 0x2BFF);
}

// The length of the UTF-8 sequence at i; 0 when none starts there. Most
// bytes of Latin-1 text are turned away before decoding.
size_t sequenceAt(std::string_view s, size_t i) {
  if (i + 1 >= s.size() || byteAt(s, i) < 0xC2 || !continuation(byteAt(s, i + 1))) return 0;
  size_t len = DecodeAt(s, i).len;
  return len > 1 ? len : 0;
}

struct EightBitFlaws {
  bool evidence = false;   // a UTF-8 sequence taken as such
  bool undefined = false;  // a byte Windows-1252 leaves undefined
};

// Walks bytes that are not UTF-8 as a whole: each UTF-8 sequence that is
// evidence of UTF-8 as UTF-8 (see text.h), every other byte as Windows-1252;
// NULs dropped when asked.
template <class Emit>
EightBitFlaws walkEightBit(std::string_view s, bool dropNul, Emit& emit) {
  EightBitFlaws f;
  size_t n = s.size();
  size_t lastEvidenceEnd = std::string_view::npos;
  for (size_t i = 0; i < n;) {
    unsigned char b = byteAt(s, i);
    if (b < 0x80) {
      size_t j = i;
      while (j < n && byteAt(s, j) < 0x80 && (byteAt(s, j) != 0 || !dropNul)) ++j;
      if (j > i) {
        emit(s.substr(i, j - i));
      } else {
        ++j;  // a NUL, dropped
      }
      i = j;
      continue;
    }
    if (size_t len = sequenceAt(s, i)) {
      bool weak =
          lastEvidenceEnd != i && sequenceAt(s, i + len) == 0 && !writtenAlone(DecodeAt(s, i).cp);
      for (size_t k = 1; weak && k < len; ++k) weak = followsLetter(byteAt(s, i + k));
      if (!weak) {
        emit(s.substr(i, len));
        f.evidence = true;
        i += len;
        lastEvidenceEnd = i;
        continue;
      }
    }
    f.undefined |= undefinedInCp1252(b);
    emit(fromCp1252(b));
    ++i;
  }
  return f;
}

TextReading readEightBit(std::string_view s, bool utf8Mark, std::string& store) {
  EightBitFlaws f = decodeInto(store, [&](auto& emit) { return walkEightBit(s, false, emit); });
  // A UTF-8 mark is evidence of UTF-8 as well.
  if (f.evidence || utf8Mark) return reading(store, TextEncoding::unsure, TextFlaw::mixed);
  // Bytes that are not UTF-8 hold at least one of 80–FF, whose meaning
  // depends on an encoding the file does not name.
  return reading(store, TextEncoding::windows1252,
                 f.undefined ? TextFlaw::undefinedByte : TextFlaw::guessed);
}

// NUL bytes in a file that is not UTF-16: the rest, read by the same rule.
TextReading readWithNuls(std::string_view s, std::string& store) {
  if (ValidUtf8(s)) {
    store.reserve(s.size() - static_cast<size_t>(std::count(s.begin(), s.end(), '\0')));
    std::copy_if(s.begin(), s.end(), std::back_inserter(store), [](char c) { return c != '\0'; });
  } else {
    decodeInto(store, [&](auto& emit) { return walkEightBit(s, true, emit); });
  }
  return reading(store, TextEncoding::unsure, TextFlaw::nul);
}

}  // namespace

TextReading ReadText(std::string_view bytes, std::string& store) {
  store.clear();
  if (bytes.starts_with("\xFF\xFE")) return readUtf16(bytes.substr(2), false, store);
  if (bytes.starts_with("\xFE\xFF")) return readUtf16(bytes.substr(2), true, store);
  bool mark = bytes.starts_with(kUtf8Mark);
  std::string_view body = mark ? bytes.substr(kUtf8Mark.size()) : bytes;
  Utf8Scan scan = scanUtf8(body);
  if (!scan.nul) {
    if (scan.valid) return reading(body, TextEncoding::utf8, TextFlaw::none);
    return readEightBit(body, mark, store);
  }
  // A UTF-8 mark says the file is 8-bit text.
  Order order = mark ? Order::none : marklessUtf16(body);
  if (order != Order::none) return readUtf16(body, order == Order::big, store);
  return readWithNuls(body, store);
}

}  // namespace base
