// Builds binary property lists for tests, object by object.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace imp {

class BPlist {
 public:
  // Adds an encoded object (marker byte and contents); returns its reference.
  int add(std::string encoded) {
    objects_.push_back(std::move(encoded));
    return static_cast<int>(objects_.size() - 1);
  }

  static std::string be(uint64_t v, int n) {
    std::string s(static_cast<size_t>(n), '\0');
    for (int i = n - 1; i >= 0; --i, v >>= 8)
      s[static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
    return s;
  }
  // A marker with its count: in the low 4 bits, or as a following integer.
  static std::string marker(int type, uint64_t count) {
    if (count < 15) return std::string(1, static_cast<char>((type << 4) | static_cast<int>(count)));
    return std::string(1, static_cast<char>((type << 4) | 15)) + "\x13" + be(count, 8);
  }
  static std::string ascii(const std::string& s) { return marker(5, s.size()) + s; }
  static std::string utf16(const std::u16string& s) {
    std::string out = marker(6, s.size());
    for (char16_t u : s) out += be(u, 2);
    return out;
  }
  static std::string date(double seconds) {
    return "\x33" + be(std::bit_cast<uint64_t>(seconds), 8);
  }
  // An array ('\xA0') or set ('\xC0') of references of refSize bytes.
  static std::string refs(char type, const std::vector<int>& rs, int refSize = 1) {
    std::string out = marker(static_cast<unsigned char>(type) >> 4, rs.size());
    for (int r : rs) out += be(static_cast<uint64_t>(r), refSize);
    return out;
  }
  static std::string dict(const std::vector<int>& keys, const std::vector<int>& values,
                          int refSize = 1) {
    std::string out = marker(0xD, keys.size());
    for (int k : keys) out += be(static_cast<uint64_t>(k), refSize);
    for (int v : values) out += be(static_cast<uint64_t>(v), refSize);
    return out;
  }

  // The whole file. Objects written with one-byte references must be
  // built with refSize 1.
  std::string build(int top, int offSize = 0, int refSize = 1) const {
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const std::string& o : objects_) {
      offsets.push_back(out.size());
      out += o;
    }
    if (offSize == 0) offSize = out.size() < 256 ? 1 : out.size() < 65536 ? 2 : 4;
    uint64_t table = out.size();
    for (uint64_t off : offsets) out += be(off, offSize);
    out += std::string(6, '\0');
    out += static_cast<char>(offSize);
    out += static_cast<char>(refSize);
    out += be(objects_.size(), 8);
    out += be(static_cast<uint64_t>(top), 8);
    out += be(table, 8);
    return out;
  }

 private:
  std::vector<std::string> objects_;
};

}  // namespace imp
