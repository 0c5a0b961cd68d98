#!/bin/sh
# Configures and builds Oxtavel into FOLDER (default: build). Further
# arguments go to CMake, for example -DOXTAVEL_SANITIZE=ON.
set -eu
cd "$(dirname "$0")/.."
folder="${1:-build}"
[ $# -gt 0 ] && shift
cmake -S . -B "$folder" -G Ninja "$@" >/dev/null
cmake --build "$folder" -j "$(nproc)"
