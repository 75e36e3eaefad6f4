#!/bin/sh
# Installs the Debian packages the build and the tests need, and the npm
# packages of the settings page's browser test. Quick when they are already
# there.
set -e
cd "$(dirname "$0")/.."
# chromium and the FreeFont family are for the settings page's browser test
# (the fonts draw the space mark in its screenshots).
PKGS="build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libicu-dev zlib1g-dev libre2-dev nlohmann-json3-dev libzip-dev
  libgtest-dev libgmock-dev libbenchmark-dev libncurses-dev libpng-dev tmux libboost-dev curl
  chromium fonts-freefont-ttf"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
# The machine's own Node.js and npm serve when they are there.
command -v npm >/dev/null 2>&1 || missing="$missing nodejs npm"
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq || true
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq $missing
fi

# playwright-core drives Debian's chromium; it never fetches a browser.
page_test=service/page/test
if [ ! -f "$page_test/node_modules/.package-lock.json" ] ||
  [ "$page_test/package-lock.json" -nt "$page_test/node_modules/.package-lock.json" ]; then
  (cd "$page_test" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
