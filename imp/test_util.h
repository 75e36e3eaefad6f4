// Helpers shared by the importer's tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "imp/imp.h"

namespace imp {

// Prints a Pair as quoted trigger, arrow, quoted result.
inline void PrintTo(const Pair& p, std::ostream* os) {
  *os << base::Quote(p.Trigger) << " -> " << base::Quote(p.Result);
}

// A fresh folder under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp creates the folder and overwrites the six X's in this writable buffer with a unique
    // suffix.
    char tmpl[] = "/tmp/imp_test.XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  // Not copyable, so only one object ever removes the folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name, std::string_view bytes) const {
    std::string p = path_ + "/" + name;
    // The temporary stream writes the bytes unchanged and closes before the path is returned.
    std::ofstream(p, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace imp
