#!/bin/sh
# Builds Oxtavel and starts the desktop program; FILE arguments are handed to
# it as a file manager would (each is expanded, then the program ends).
# Without a display it runs on a virtual one (Xvfb), so the program can
# still be tried on a server.
set -eu
cd "$(dirname "$0")/.."
./scripts/build.sh build >/dev/null
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/gui/oxtavel "$@"
fi
echo "No display: running on a virtual one (xvfb-run); close it with Ctrl-C." >&2
exec xvfb-run -a build/gui/oxtavel "$@"
