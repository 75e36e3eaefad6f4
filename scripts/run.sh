#!/bin/sh
# Sets up, builds and starts the program: Quillmend on the simulated desktop,
# in this terminal. Arguments are handed to the program (--untrusted starts
# it without Accessibility permission, to show how it asks for it).
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target quillmend
exec build/quillmend/quillmend "$@"
