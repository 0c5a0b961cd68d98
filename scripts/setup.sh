#!/bin/sh
# Installs the Debian packages that building and testing Oxtavel needs.
# Run as root (or with sudo) on Debian 12. With --bench it also installs the
# peer tools the benchmarks compare against, and the libraries the in-process
# inflate benchmark links (into that program only); with --package the tools
# that check the Debian package (tests/package/install_test.sh).
set -eu
packages="build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
  python3 zip unzip gzip tabix clang libclang-rt-14-dev
  xdg-utils desktop-file-utils shared-mime-info
  qt6-base-dev libjpeg62-turbo-dev libsodium-dev libgl-dev fonts-dejavu-core xvfb xauth file procps tinyproxy-bin
  nlohmann-json3-dev python3-jsonschema python3-pil groff-base"
for option in "$@"; do
  case "$option" in
    --bench) packages="$packages pigz libdeflate-tools time libdeflate-dev zlib1g-dev" ;;
    --package) packages="$packages dpkg-dev lintian appstream man-db bash-completion" ;;
    *) echo "setup.sh: unknown option $option (--bench, --package)" >&2; exit 2 ;;
  esac
done
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # shellcheck disable=SC2086
  apt-get install -y -q --no-install-recommends $missing
fi
