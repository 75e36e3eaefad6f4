// The simulated desktop presented in a terminal, so a person can use the
// program on Linux: the menu-bar item on the top line, its menu opened and
// chosen from the keyboard, and a text field of the front application that
// takes what the person types. With standard input not a terminal, the
// simulated user types standard input into the field once the event tap
// runs, prints the field's text when the input ends, and quits.
#pragma once

#include <functional>

#include "desktop/sim/sim.h"

namespace desktop::sim::term {

// Runs the status item's event loop on the calling (main) thread until it
// ends; onReady is its ready handler.
void run(SimDesktop& sim, std::function<void()> onReady);

}  // namespace desktop::sim::term
