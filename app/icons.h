// The three menu-bar icons, drawn once at start as 44 by 44 PNG images.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace app {

inline constexpr int kIconOn = 0;       // blue: fixing is on
inline constexpr int kIconPaused = 1;   // orange
inline constexpr int kIconWaiting = 2;  // red: waiting for permission
inline constexpr int kIconSize = 44;

// Index kIconOn, kIconPaused, kIconWaiting.
const std::array<std::vector<uint8_t>, 3>& statusIcons();

}  // namespace app
