// The simulated keyboard layouts: what each key of a Mac keyboard types.
#pragma once

#include <cstdint>
#include <string>

namespace desktop::sim {

// UCKeyTranslate modifier-state bits.
inline constexpr uint32_t stateCommand = 1, stateShift = 2, stateCaps = 4, stateOption = 8,
                          stateControl = 16;

struct LayoutTable {
  const char* name;
  // What key codes 0 to 50 type with no modifier, Shift, Caps Lock, Option
  // and Shift+Option (UTF-16; empty: nothing).
  std::u16string keys[51][5];
};

const LayoutTable& usLayout();
const LayoutTable& germanLayout();

// The units a key gives under a modifier state (no dead keys); empty when
// it gives none. Keys past 50, Return and Tab are the named keys.
std::u16string translate(const LayoutTable& t, uint16_t keyCode, uint32_t state);

// The Unicode string the system attaches to a key-down event of a named key
// (the function-key range for arrows and function keys); empty for the keys
// that type characters.
std::u16string namedKeyString(uint16_t keyCode);

}  // namespace desktop::sim
