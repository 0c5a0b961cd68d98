#!/bin/sh
# Builds the program and expands the bundled sample file into a fresh folder,
# then shows what came out.
set -eu
cd "$(dirname "$0")/.."
./scripts/build.sh build
out="$(mktemp -d "${TMPDIR:-/tmp}/oxtavel-sample.XXXXXX")"
build/cli/oxtavel-cli -d "$out" samples/hello.hqx
echo "Expanded samples/hello.hqx into $out:"
ls -l "$out"
for f in "$out"/*; do
  echo "--- $f"
  cat "$f"
done
