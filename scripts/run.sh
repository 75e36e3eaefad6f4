#!/bin/sh
# Sets up, builds and runs the program's main job: load the built-in
# dictionaries and correct a few words typed the way people mistype them.
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)"
printf '%s\n' teh freind recieve color im "freind's" bientot "L'eglise" seperate becuase Fussball madchen |
  build/bench/qmd-correct --lang en,fr,de
