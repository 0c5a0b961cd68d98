#!/bin/sh
# Draws every window of the desktop program into docs/screenshots/ (or the
# folder given), on Qt's offscreen platform.
set -eu
cd "$(dirname "$0")/.."
folder="${1:-docs/screenshots}"
./scripts/build.sh build >/dev/null
QT_QPA_PLATFORM=offscreen build/gui/oxtavel-screenshots "$folder"
