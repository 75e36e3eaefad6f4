// Snippet archives: a ZIP archive of one JSON file per snippet, with an
// optional property list giving a keyword prefix and suffix. Entries are
// only ever read into memory, never extracted.
#include <zip.h>

#include <memory>

#include "base/unicode.h"
#include "imp/internal.h"
#include "imp/plist.h"
#include "jsonfile/json.h"

namespace imp {

namespace {

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Reads entries one at a time, each bounded, and all of them together too:
// a small archive must not expand into gigabytes.
class EntryReader {
 public:
  explicit EntryReader(zip_t* z) : z_(z) {}

  // The decompressed bytes of entry i, at most kMaxEntryBytes (a longer
  // entry is cut there); nothing when it cannot be opened, what was read
  // before a fault otherwise.
  std::string readZipEntry(zip_uint64_t i) {
    std::unique_ptr<zip_file_t, EntryCloser> f(zip_fopen_index(z_, i, 0));
    if (!f) return "";
    std::string out;
    size_t cap = std::min(kMaxEntryBytes, budget_);
    char buf[65536];
    while (out.size() < cap) {
      zip_int64_t n = zip_fread(f.get(), buf, std::min(sizeof buf, cap - out.size()));
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    if (cap < kMaxEntryBytes && out.size() == cap) over_ = true;
    budget_ -= out.size();
    return out;
  }

  bool overBudget() const { return over_; }

 private:
  zip_t* z_;
  size_t budget_ = kMaxArchiveBytes;
  bool over_ = false;
};

struct Snippet {
  std::string snippet, keyword;
};
jsonfile::Fields jsonFields(Snippet& s) {
  return {{"snippet", s.snippet}, {"keyword", s.keyword}};
}

struct SnippetFile {
  Snippet alfredsnippet;
};
jsonfile::Fields jsonFields(SnippetFile& f) {
  return {{"alfredsnippet", f.alfredsnippet}};
}

std::string textMember(const PlistValue& table, std::string_view key) {
  const PlistValue* v = table.find(key);
  return v && v->kind == PlistValue::Kind::Text ? v->text : "";
}

}  // namespace

base::Result<Result> readAlfred(std::string_view data) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &err);
  if (!src) {
    zip_error_fini(&err);
    return base::Error{"That file could not be opened."};
  }
  Archive z(zip_open_from_source(src, ZIP_RDONLY, &err));
  zip_error_fini(&err);
  if (!z) {
    zip_source_free(src);
    return base::Error{"That file could not be opened."};
  }

  Result res;
  res.Format = "Alfred snippets";
  std::string prefix, suffix;
  EntryReader entries(z.get());
  PairBytes pairBytes;
  zip_int64_t count = zip_get_num_entries(z.get(), 0);
  auto name = [&](zip_int64_t i) -> std::string {
    const char* n = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    return n ? n : "";
  };

  for (zip_int64_t i = 0; i < count; ++i) {
    std::string n = name(i);
    size_t slash = n.rfind('/');
    std::string_view last = slash == std::string::npos ? n : std::string_view(n).substr(slash + 1);
    if (!base::EqualFold(last, "info.plist")) continue;
    auto v = readPlist(entries.readZipEntry(static_cast<zip_uint64_t>(i)));
    if (entries.overBudget()) return errDamaged;
    if (!v.ok() || v->kind != PlistValue::Kind::Table) continue;
    prefix = textMember(*v, "snippetkeywordprefix");
    suffix = textMember(*v, "snippetkeywordsuffix");
  }

  for (zip_int64_t i = 0; i < count; ++i) {
    if (!base::ToLower(name(i)).ends_with(".json")) continue;
    std::string bytes = entries.readZipEntry(static_cast<zip_uint64_t>(i));
    if (entries.overBudget()) return errDamaged;  // far more than any snippet collection holds
    SnippetFile f;
    if (jsonfile::Decode(bytes, f)) continue;
    const Snippet& s = f.alfredsnippet;
    if (s.snippet.empty()) continue;
    if (base::IsBlank(s.keyword)) {
      ++res.Skipped;
      continue;
    }
    pairBytes.add(prefix.size() + s.keyword.size() + suffix.size() + s.snippet.size());
    res.Pairs.push_back({prefix + s.keyword + suffix, s.snippet});
  }

  if (res.Pairs.empty() && res.Skipped == 0) {
    return base::Error{
        "That file is a zip archive, but not a set of snippets this app knows. Unzip it and choose "
        "the file inside."};
  }
  return res;
}

}  // namespace imp
