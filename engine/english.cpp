// The English overlay: built-in fixes and the American and British spelling
// pairs, rebuilt from the built-in files on every Configure.
#include <algorithm>

#include "base/unicode.h"
#include "engine/builtin.h"
#include "engine/engine.h"
#include "engine/gzlines.h"

namespace engine {

namespace {
constexpr size_t kMaxPairLine = 1 << 16;
// Lower-cased, every code other than en-us and en-ca reads as British, en-AU included.
enum class Variant { American, Canadian, British };
}  // namespace

// insert_or_assign lets a later entry replace an earlier one that has the same lower-cased
// trigger.
std::unordered_map<std::string, std::string> ParseReplacements(std::string_view text) {
  std::unordered_map<std::string, std::string> out;
  for (const Replacement& r : ParseReplacementList(text)) {
    out.insert_or_assign(base::ToLower(r.Trigger), r.Result);
  }
  return out;
}

void Engine::buildEnglishOverlay() {
  convert.clear();
  extra.clear();
  dropped.clear();
  const Dict* en = nullptr;
  // The loop keeps the last dict whose code is exactly "en".
  for (const auto& d : dicts) {
    if (d->Lang == "en") en = d.get();
  }
  builtin.clear();
  // The tables are cleared before this return, so a Configure without English leaves all four
  // empty.
  if (!en) return;

  if (auto text = OpenBuiltin("dicts/en_fixes.txt")) builtin = ParseReplacements(*text);
  auto pairs = OpenBuiltin("dicts/en_us_gb.txt");
  if (!pairs) return;
  addSpellingPairs(*pairs, *en);
}

void Engine::addSpellingPairs(std::string_view text, const Dict& en) {
  const std::string code = base::ToLower(set.EnglishVariant);
  const Variant variant = code == "en-us"   ? Variant::American
                          : code == "en-ca" ? Variant::Canadian
                                            : Variant::British;
  const bool conv = set.ConvertSpelling;

  ForEachLine(text, kMaxPairLine, [&](std::string_view raw) {
    std::string_view line = base::TrimSpace(raw);
    if (line.empty() || line[0] == '#') return;
    // A plus line swaps the sides: "+x=y" makes x British and y American. A plus line without '='
    // names a British word alone.
    const bool plus = line[0] == '+';
    if (plus) line.remove_prefix(1);
    std::string american, british;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      if (!plus) return;
      british = base::ToLower(base::TrimSpace(line));
    } else {
      std::string_view left = base::TrimSpace(line.substr(0, eq));
      std::string_view right = base::TrimSpace(line.substr(eq + 1));
      american = base::ToLower(plus ? right : left);
      british = base::ToLower(plus ? left : right);
    }
    // Skips pairs with no British form and pairs whose forms are equal once lower-cased.
    if (british.empty() || british == american) return;

    // Takes the higher dict frequency of the two forms: with color at 80 and colour at 50 per
    // million, colour gets 80. A pair known to neither form gets one occurrence's worth.
    double f =
        std::max(american.empty() ? 0.0 : en.perMillionOf(american), en.perMillionOf(british));
    if (f == 0) f = en.perMillion(1);

    if (plus) {
      if (variant != Variant::American) extra.insert_or_assign(british, f);
      return;
    }
    // Canadian skips a pair whose American form turns into the British one when every z becomes s,
    // as organize does.
    if (variant == Variant::Canadian) {
      std::string s = american;
      std::replace(s.begin(), s.end(), 'z', 's');
      if (s == british) return;  // Canadian keeps the -ize spellings
    }
    if (variant == Variant::American) {
      if (conv) {
        convert.insert_or_assign(british, american);
      } else {
        extra.insert_or_assign(british, f);
      }
      return;
    }
    // British and Canadian always accept the British form. With conversion on, the American form
    // is also converted and dropped, so it scores 0.
    extra.insert_or_assign(british, f);
    if (conv) {
      convert.insert_or_assign(american, british);
      dropped.insert(american);
    }
  });
}

}  // namespace engine
