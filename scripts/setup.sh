#!/bin/sh
# Installs the Debian packages the build and the tests need. Quick when they
# are already there.
set -e
PKGS="build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libicu-dev zlib1g-dev libre2-dev nlohmann-json3-dev libzip-dev
  libgtest-dev libgmock-dev libbenchmark-dev libncurses-dev libpng-dev tmux libboost-dev curl"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq || true
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq $missing
