// Cheap exact filters for the searches, derived from the dictionaries and
// the English overlay when the engine is configured.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/unicode.h"

namespace engine::quick {

// A character's bit: "a" to "z" each get their own, others share by hash.
inline uint32_t LetterBit(char32_t c) {
  return c < 0x80 ? 1u << (c & 31) : 1u << ((static_cast<uint32_t>(c) * 2654435761u) >> 27);
}

inline uint32_t LetterMask(std::u32string_view w) {
  uint32_t m = 0;
  for (char32_t c : w) m |= LetterBit(c);
  return m;
}

inline uint32_t LetterMask(std::string_view w) {
  uint32_t m = 0;
  for (size_t i = 0; i < w.size();) {
    base::Decoded d = base::DecodeAt(w, i);
    m |= LetterBit(d.cp);
    i += d.len;
  }
  return m;
}

// Two words within two edits differ by at most two letters each way: each
// substitution or insertion brings in one letter, each substitution or
// deletion takes one away. Bits shared by several letters only hide
// differences, so a word this rejects is never within two.
inline bool MaybeWithin2(uint32_t typed, uint32_t cand) {
  return std::popcount(cand & ~typed) <= 2 && std::popcount(typed & ~cand) <= 2;
}

// The word hash of the filter and the overlay table: a polynomial over the
// bytes, so the hash of a candidate spliced from pieces of the typed word is
// put together from the pieces' hashes without building it, then mixed.
constexpr uint64_t kPolyBase = 0x9E3779B97F4A7C15ull;
inline uint64_t Poly(std::string_view s) {
  uint64_t h = 0;
  for (char c : s) h = h * kPolyBase + static_cast<unsigned char>(c) + 1;
  return h;
}
inline uint64_t Mix(uint64_t k) {
  k ^= k >> 33;
  k *= 0xFF51AFD7ED558CCDull;
  k ^= k >> 33;
  k *= 0xC4CEB9FE1A85EC53ull;
  k ^= k >> 33;
  return k;
}
inline uint64_t WordHash64(std::string_view w) {
  return Mix(Poly(w));
}

// A filter of words: 2^23 bits in 64-bit cells, two bits per word in one
// cell. It can say a word is there when it is not, never the other way round.
constexpr size_t kFilterCells = size_t{1} << 17;
inline uint64_t FilterBits(uint64_t h) {
  return (uint64_t{1} << (h & 63)) | (uint64_t{1} << ((h >> 6) & 63));
}
inline size_t FilterCell(uint64_t h) {
  return static_cast<size_t>(h >> 47);
}
inline void FilterAdd(std::vector<uint64_t>& f, uint64_t h) {
  f[FilterCell(h)] |= FilterBits(h);
}
inline bool FilterMayHave(const std::vector<uint64_t>& f, uint64_t h) {
  uint64_t b = FilterBits(h);
  return (f[FilterCell(h)] & b) == b;
}

}  // namespace engine::quick
