#!/bin/sh
# Builds the Debian package oxtavel_VERSION_ARCH.deb in a clean build tree
# (FOLDER, default build-package: made anew, Release, tests off) with the
# system's build flags, and leaves it in the project folder. Needs the
# packages that `scripts/setup.sh --package` installs.
set -eu
cd "$(dirname "$0")/.."
folder="${1:-build-package}"
case "$folder" in
  build|build-asan|"") echo "package.sh: $folder is a development build folder; give another" >&2; exit 2 ;;
esac
rm -rf "$folder"
# Hardening and the other flags a Debian package is built with.
eval "$(dpkg-buildflags --export=sh)"
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"
cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOXTAVEL_TESTS=OFF >/dev/null
cmake --build "$folder" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))"
(cd "$folder" && cpack -G DEB >/dev/null)
rm -f oxtavel_*.deb
cp "$folder"/oxtavel_*.deb .
ls oxtavel_*.deb
