#!/usr/bin/env bash
# Whole-process speed of the BinHex, MacBinary and base64 decoders:
# oxtavel-cli on 64 MB inputs, each beside a plain cp of the file it wrote,
# in the same run. Rates are MB/s of output; "x cp" is oxtavel-cli's time
# as a multiple of cp's. Then the in-process speed of the CRCs (bench/crc/run.sh). Builds a
# Release oxtavel-cli in build-macencbench first.
#
#   bench/macenc/run.sh [RUNS]     (best of RUNS, default 5)
set -euo pipefail

runs="${1:-5}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build-macencbench"
jobs="$(nproc)"
[ "$jobs" -gt 8 ] && jobs=8
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DOXTAVEL_TESTS=OFF >/dev/null
cmake --build "$build" --target oxtavel-cli -j"$jobs" >/dev/null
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

printf '%-15s %-9s %7s %10s %7s %8s %7s %6s\n' file text "out MB" "oxtavel s" "MB/s" "cp s" "MB/s" "x cp"
# case FILE TEXT: oxtavel-cli with --text TEXT, then cp of what it wrote
case_() {
  local f="$1" text="$2" in="$work/in/$1" t_ox t_cp out size
  t_ox=$(best "$cli" -q --text "$text" -d "$work/out" "$in")
  out="$(find "$work/out" -type f | head -n 1)"
  rm -rf "$work/written" && mkdir "$work/written" && mv "$out" "$work/written/file"
  size=$(stat -c %s "$work/written/file")
  t_cp=$(best cp "$work/written/file" "$work/out/copy")
  printf '%-15s %-9s %7.1f %10s %7s %8s %7s %6s\n' "$f" "$text" \
    "$(awk -v b="$size" 'BEGIN { print b / 1048576 }')" "$(secs "$t_ox")" "$(rate "$size" "$t_ox")" \
    "$(secs "$t_cp")" "$(rate "$size" "$t_cp")" "$(awk -v a="$t_ox" -v b="$t_cp" 'BEGIN { printf "%.2f", a / b }')"
}
case_ bench.hqx off
case_ bench-text.hqx off
case_ bench-text.hqx lf
case_ bench.bin off
case_ bench.mim off

echo
"$root/bench/crc/run.sh"
