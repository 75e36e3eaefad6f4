/*
 * Builds two simulated keyboard layouts from per-key rows and answers key translations from them
 * the way UCKeyTranslate would. Each layout is built once, on the first call of its accessor.
 * translate looks for a named key first. Otherwise it picks one of five strings kept per key code
 * 0 to 50: none, Shift, Caps Lock, Option, Shift+Option. A Control pass then runs over the result.
 * namedKeyString answers the other half of the named keys: the character a key-down event carries.
 */
#include "desktop/sim/layouts.h"

#include <string_view>

#include "base/unicode.h"

namespace desktop::sim {
namespace {

// One key: its code and what it types with no modifier, Shift, Option and
// Shift+Option. Caps Lock upper-cases letters and leaves the rest.
struct Row {
  uint16_t code;
  const char* none;
  const char* shift;
  const char* option;
  const char* shiftOption;
};

// A Mac keyboard's key codes 0 to 50 on the US layout.
constexpr Row kUS[] = {
    {0, "a", "A", "å", "Å"},  {1, "s", "S", "ß", "Í"},  {2, "d", "D", "∂", "Î"},
    {3, "f", "F", "ƒ", "Ï"},  {4, "h", "H", "˙", "Ó"},  {5, "g", "G", "©", "˝"},
    {6, "z", "Z", "Ω", "¸"},  {7, "x", "X", "≈", "˛"},  {8, "c", "C", "ç", "Ç"},
    {9, "v", "V", "√", "◊"},  {10, "§", "±", "§", "±"}, {11, "b", "B", "∫", "ı"},
    {12, "q", "Q", "œ", "Œ"}, {13, "w", "W", "∑", "„"}, {14, "e", "E", "´", "´"},
    {15, "r", "R", "®", "‰"}, {16, "y", "Y", "¥", "Á"}, {17, "t", "T", "†", "ˇ"},
    {18, "1", "!", "¡", "⁄"}, {19, "2", "@", "™", "€"}, {20, "3", "#", "£", "‹"},
    {21, "4", "$", "¢", "›"}, {22, "6", "^", "§", "ﬂ"}, {23, "5", "%", "∞", "ﬁ"},
    {24, "=", "+", "≠", "±"}, {25, "9", "(", "ª", "·"}, {26, "7", "&", "¶", "‡"},
    {27, "-", "_", "–", "—"}, {28, "8", "*", "•", "°"}, {29, "0", ")", "º", "‚"},
    {30, "]", "}", "‘", "’"}, {31, "o", "O", "ø", "Ø"}, {32, "u", "U", "¨", "¨"},
    {33, "[", "{", "“", "”"}, {34, "i", "I", "ˆ", "ˆ"}, {35, "p", "P", "π", "∏"},
    {37, "l", "L", "¬", "Ò"}, {38, "j", "J", "∆", "Ô"}, {39, "'", "\"", "æ", "Æ"},
    {40, "k", "K", "˚", ""},  {41, ";", ":", "…", "Ú"}, {42, "\\", "|", "«", "»"},
    {43, ",", "<", "≤", "¯"}, {44, "/", "?", "÷", "¿"}, {45, "n", "N", "˜", "˜"},
    {46, "m", "M", "µ", "Â"}, {47, ".", ">", "≥", "˘"}, {49, " ", " ", "\u00A0", " "},
    {50, "`", "~", "`", "`"},
};

// The same keys on the German layout: Z and Y swapped, umlauts and ß.
constexpr Row kGerman[] = {
    {0, "a", "A", "å", "Å"},  {1, "s", "S", "‚", "Í"},   {2, "d", "D", "∂", "™"},
    {3, "f", "F", "ƒ", "Ï"},  {4, "h", "H", "ª", "Ó"},   {5, "g", "G", "©", "Ì"},
    {6, "y", "Y", "¥", "‡"},  {7, "x", "X", "≈", "Ù"},   {8, "c", "C", "ç", "Ç"},
    {9, "v", "V", "√", "◊"},  {10, "^", "°", "„", "“"},  {11, "b", "B", "∫", "‹"},
    {12, "q", "Q", "«", "»"}, {13, "w", "W", "∑", "„"},  {14, "e", "E", "€", "‰"},
    {15, "r", "R", "®", "¸"}, {16, "z", "Z", "Ω", "˝"},  {17, "t", "T", "†", "ˇ"},
    {18, "1", "!", "¡", "¬"}, {19, "2", "\"", "“", "”"}, {20, "3", "§", "¶", "#"},
    {21, "4", "$", "¢", "£"}, {22, "6", "&", "]", "^"},  {23, "5", "%", "[", "ﬁ"},
    {24, "´", "`", "'", "˙"}, {25, "9", ")", "}", "˛"},  {26, "7", "/", "|", "\\"},
    {27, "ß", "?", "¿", "˚"}, {28, "8", "(", "{", "˜"},  {29, "0", "=", "≠", "¯"},
    {30, "+", "*", "±", "·"}, {31, "o", "O", "ø", "Ø"},  {32, "u", "U", "¨", "Á"},
    {33, "ü", "Ü", "•", "°"}, {34, "i", "I", "⁄", "Û"},  {35, "p", "P", "π", "∏"},
    {37, "l", "L", "@", "ﬂ"}, {38, "j", "J", "º", "ı"},  {39, "ä", "Ä", "æ", "Æ"},
    {40, "k", "K", "∆", "ˆ"}, {41, "ö", "Ö", "œ", "Œ"},  {42, "#", "'", "‘", "’"},
    {43, ",", ";", "∞", "˘"}, {44, "-", "_", "–", "—"},  {45, "n", "N", "~", "˜"},
    {46, "m", "M", "µ", "ˇ"}, {47, ".", ":", "…", "÷"},  {49, " ", " ", "\u00A0", " "},
    {50, "<", ">", "≤", "≥"},
};

// Caps Lock's column is the upper-cased unshifted string only when that string is one lowercase
// code point: "a" gives "A", while "1" or "§" stay as they are. Codes with no row keep empty
// strings in every column.
template <size_t N>
LayoutTable build(const char* name, const Row (&rows)[N]) {
  LayoutTable t{name, {}};
  for (const Row& r : rows) {
    std::u16string none = base::ToUtf16(r.none);
    std::u16string caps = none;
    auto cps = base::ToU32(r.none);
    if (cps.size() == 1 && base::IsLower(cps[0])) caps = base::ToUtf16(base::ToUpper(r.none));
    t.keys[r.code][0] = none;
    t.keys[r.code][1] = base::ToUtf16(r.shift);
    t.keys[r.code][2] = caps;
    t.keys[r.code][3] = base::ToUtf16(r.option);
    t.keys[r.code][4] = base::ToUtf16(r.shiftOption);
  }
  return t;
}

// Keys outside the character tables, each with one fixed character. The two fields may differ:
// code 51 translates to 0x08 while its event carries 0x7F.
struct Named {
  uint16_t code;
  char16_t translated;  // what UCKeyTranslate gives
  char16_t event;       // what the key-down event carries
};

constexpr Named kNamed[] = {
    {36, 0x0D, 0x0D},    {48, 0x09, 0x09},    {51, 0x08, 0x7F},    {53, 0x1B, 0x1B},
    {76, 0x03, 0x03},    {117, 0x7F, 0xF728}, {115, 0x01, 0xF729}, {119, 0x04, 0xF72B},
    {116, 0x0B, 0xF72C}, {121, 0x0C, 0xF72D}, {123, 0x1C, 0xF702}, {124, 0x1D, 0xF703},
    {125, 0x1F, 0xF701}, {126, 0x1E, 0xF700}, {122, 0x10, 0xF704}, {120, 0x10, 0xF705},
    {99, 0x10, 0xF706},  {118, 0x10, 0xF707}, {96, 0x10, 0xF708},  {97, 0x10, 0xF709},
    {98, 0x10, 0xF70A},  {100, 0x10, 0xF70B}, {101, 0x10, 0xF70C}, {109, 0x10, 0xF70D},
    {103, 0x10, 0xF70E}, {111, 0x10, 0xF70F},
};

// The named key with this code, or null.
const Named* named(uint16_t keyCode) {
  // Linear scan of the 26 entries; a code appears at most once, so the first match is the only
  // one.
  for (const Named& n : kNamed) {
    if (n.code == keyCode) return &n;
  }
  return nullptr;
}

}  // namespace

// Function-local static: initialised once even with concurrent first callers, and the reference
// stays valid for the rest of the program.
const LayoutTable& usLayout() {
  static const LayoutTable t = build("U.S.", kUS);
  return t;
}

const LayoutTable& germanLayout() {
  static const LayoutTable t = build("German", kGerman);
  return t;
}

std::u16string translate(const LayoutTable& t, uint16_t keyCode, uint32_t state) {
  // Return and Tab lie among the character keys but are named keys.
  if (const Named* n = named(keyCode)) return std::u16string(1, n->translated);
  // Every code from 0 to 50 either has a row or is named, so only higher unnamed codes answer
  // empty.
  if (keyCode > 50) return {};
  bool shift = state & stateShift, option = state & stateOption;
  // Option outranks Shift, which outranks Caps Lock, and Caps Lock is ignored under Option. For
  // example, Shift plus Caps Lock picks column 1, so key 0 types "A", not "a".
  int col = option ? (shift ? 4 : 3) : shift ? 1 : (state & stateCaps) ? 2 : 0;
  std::u16string out = t.keys[keyCode][col];
  // Control turns a letter into its control character.
  if ((state & stateControl) && out.size() == 1) {
    // Control looks at the unshifted character, not the chosen column. Key 0 gives 0x01 with
    // Control alone, with Shift and with Option alike. A result that is empty or longer than one
    // unit is left unchanged.
    char16_t c = t.keys[keyCode][0].empty() ? 0 : t.keys[keyCode][0][0];
    if (c >= u'a' && c <= u'z') out = std::u16string(1, char16_t(c - u'a' + 1));
  }
  return out;
}

// Empty for every character key; code 123, for instance, gives 0xF702.
std::u16string namedKeyString(uint16_t keyCode) {
  const Named* n = named(keyCode);
  return n ? std::u16string(1, n->event) : std::u16string();
}

}  // namespace desktop::sim
