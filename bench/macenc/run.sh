#!/usr/bin/env bash
# Whole-process speed of the BinHex, MacBinary and base64 decoders:
# oxtavel-cli on 64 MB inputs, each in turns with a plain cp of the file it
# wrote. Rates are MB/s of output; "x cp" is oxtavel-cli's time as a
# multiple of cp's. Then the in-process speed of the CRCs (bench/crc/run.sh).
# Builds a Release oxtavel-cli in build-macencbench first.
#
#   bench/macenc/run.sh [RUNS]     (best of RUNS turns, default 5)
#   OXTAVEL_BENCH_BASELINE=/other/oxtavel-cli times another build in the
#   same turns, for a before and after.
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
# Runs of oxtavel-cli and of cp of the file it wrote take turns, so that a
# machine whose load drifts slows both alike; the best of each is kept. An
# optional second build ($OXTAVEL_BENCH_BASELINE, another oxtavel-cli) takes
# its turn too, for a before and after in the same run.
baseline="${OXTAVEL_BENCH_BASELINE:-}"
timed() {  # TIME_NS of running "$@" once, with the output folder emptied first
  rm -rf "$work/out" && mkdir "$work/out"
  local t0 t1
  t0=$(now)
  "$@" >/dev/null
  t1=$(now)
  echo $((t1 - t0))
}
rate() {  # rate BYTES NS -> MB/s
  awk -v b="$1" -v ns="$2" 'BEGIN { printf "%.0f", (b / 1048576) / (ns / 1e9) }'
}
secs() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

header="$(printf '%-15s %-9s %7s %10s %7s %8s %7s %6s' file text "out MB" "oxtavel s" "MB/s" "cp s" "MB/s" "x cp")"
[ -n "$baseline" ] && header="$header $(printf '%11s %6s' "baseline s" "x cp")"
echo "$header"
# case FILE TEXT: oxtavel-cli with --text TEXT, in turns with cp of what it wrote
case_() {
  local f="$1" text="$2" in="$work/in/$1" t b_ox="" b_cp="" b_base="" out size line
  rm -rf "$work/out" && mkdir "$work/out"
  "$cli" -q --text "$text" -d "$work/out" "$in"
  out="$(find "$work/out" -type f | head -n 1)"
  rm -rf "$work/written" && mkdir "$work/written" && mv "$out" "$work/written/file"
  size=$(stat -c %s "$work/written/file")
  for ((i = 0; i < runs; i++)); do
    t=$(timed "$cli" -q --text "$text" -d "$work/out" "$in")
    if [ -z "$b_ox" ] || [ "$t" -lt "$b_ox" ]; then b_ox=$t; fi
    t=$(timed cp "$work/written/file" "$work/out/copy")
    if [ -z "$b_cp" ] || [ "$t" -lt "$b_cp" ]; then b_cp=$t; fi
    if [ -n "$baseline" ]; then
      t=$(timed "$baseline" -q --text "$text" -d "$work/out" "$in")
      if [ -z "$b_base" ] || [ "$t" -lt "$b_base" ]; then b_base=$t; fi
    fi
  done
  line="$(printf '%-15s %-9s %7.1f %10s %7s %8s %7s %6s' "$f" "$text" \
    "$(awk -v b="$size" 'BEGIN { print b / 1048576 }')" "$(secs "$b_ox")" "$(rate "$size" "$b_ox")" \
    "$(secs "$b_cp")" "$(rate "$size" "$b_cp")" "$(ratio "$b_ox" "$b_cp")")"
  [ -n "$baseline" ] && line="$line $(printf '%11s %6s' "$(secs "$b_base")" "$(ratio "$b_base" "$b_cp")")"
  echo "$line"
}
case_ bench.hqx off
case_ bench-text.hqx off
case_ bench-text.hqx lf
case_ bench.bin off
case_ bench.mim off

echo
"$root/bench/crc/run.sh"
