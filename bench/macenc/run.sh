#!/usr/bin/env bash
# Whole-process speed of the BinHex, MacBinary and MIME decoders: oxtavel-cli
# on a 64 MB BinHex file, a 64 MB MacBinary file and 64 MB of base64, beside a
# plain cp of the same file. Builds a Release oxtavel-cli in build-macencbench
# first.
#
#   bench/macenc/run.sh [RUNS]     (best of RUNS, default 5)
set -euo pipefail

runs="${1:-5}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build-macencbench"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DOXTAVEL_TESTS=OFF >/dev/null
cmake --build "$build" --target oxtavel-cli -j"$(nproc)" >/dev/null
cli="$build/cli/oxtavel-cli"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A home of its own: no stored settings are read or written.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"
python3 "$root/tools/make_macenc_fixtures.py" bench "$work/in"

now() { date +%s%N; }
# best TIME_NS of running "$@" RUNS times, with the output folder emptied first
best() {
  local b="" t0 t1
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/out" && mkdir "$work/out"
    t0=$(now)
    "$@" >/dev/null
    t1=$(now)
    if [ -z "$b" ] || [ $((t1 - t0)) -lt "$b" ]; then b=$((t1 - t0)); fi
  done
  echo "$b"
}
rate() {  # rate BYTES NS -> MB/s
  awk -v b="$1" -v ns="$2" 'BEGIN { printf "%.0f", (b / 1048576) / (ns / 1e9) }'
}
secs() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }

printf '%-10s %9s %12s %10s %12s %10s\n' file "size MB" "oxtavel s" "MB/s" "cp s" "MB/s"
for f in bench.hqx bench.bin bench.mim; do
  in="$work/in/$f"
  size=$(stat -c %s "$in")
  t_ox=$(best "$cli" -q --text off -d "$work/out" "$in")
  t_cp=$(best cp "$in" "$work/out/copy")
  printf '%-10s %9.1f %12s %10s %12s %10s\n' "$f" "$(awk -v b="$size" 'BEGIN { print b / 1048576 }')" \
    "$(secs "$t_ox")" "$(rate "$size" "$t_ox")" "$(secs "$t_cp")" "$(rate "$size" "$t_cp")"
done
