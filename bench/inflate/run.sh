#!/usr/bin/env bash
# Whole-process gzip decompression: oxtavel-cli beside gzip, pigz and
# libdeflate-gunzip on a prose-like and a binary-like file of 128 MiB each.
# Prints the best wall time of five runs and its peak resident memory,
# with each tool's ratios to oxtavel-cli (a time ratio above 1: oxtavel-cli
# is faster). Every output is compared with the original.
#
#   bench/inflate/run.sh [BUILD_FOLDER]      (default: build-zipbench)
#
# Builds oxtavel-cli (Release) in BUILD_FOLDER when it is not there yet.
# Needs the Debian packages gzip, pigz, libdeflate-tools and time, and
# python3; says which is missing rather than installing anything.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build-zipbench}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
cli="$build/cli/oxtavel-cli"
work="$build/bench-inflate"
megabytes=128
runs=5

missing=()
need() {  # need COMMAND PACKAGE
  command -v "$1" >/dev/null 2>&1 || missing+=("$1 (Debian package $2)")
}
need gzip gzip
need pigz pigz
need libdeflate-gunzip libdeflate-tools
need python3 python3
[ -x /usr/bin/time ] || missing+=("/usr/bin/time (Debian package time)")
need cmake cmake
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing: ${missing[*]}" >&2
  exit 2
fi

if [ ! -x "$cli" ]; then
  echo "building oxtavel-cli (Release) in $build" >&2
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DOXTAVEL_TESTS=OFF >/dev/null
  cmake --build "$build" --target oxtavel-cli -j"$(nproc)" >/dev/null
fi

# The inputs are made once and kept while the generator stays the same.
mkdir -p "$work"
stamp="$(sha256sum "$root/bench/inflate/make_data.py" | cut -c1-16)-$megabytes"
if [ "$(cat "$work/stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "generating ${megabytes} MiB inputs in $work" >&2
  rm -f "$work"/*.dat "$work"/*.gz
  python3 "$root/bench/inflate/make_data.py" "$work" "$megabytes"
  for f in text binary; do gzip -6 -c "$work/$f.dat" > "$work/$f.dat.gz"; done
  # A file an eighth as long shows whether memory grows with the input.
  head -c $((megabytes / 8))M "$work/text.dat" > "$work/text-small.dat"
  gzip -6 -c "$work/text-small.dat" > "$work/text-small.dat.gz"
  echo "$stamp" > "$work/stamp"
fi

out="$work/out"
measure() {  # measure OUTPUT_FILE COMMAND... -> "seconds kilobytes"
  local target="$1"; shift
  local best="" bestkb=""
  for _ in $(seq "$runs"); do
    rm -rf "$out"; mkdir -p "$out"
    local sink="$target"
    [ "$sink" = "-" ] && sink=/dev/null
    /usr/bin/time -o "$work/time.txt" -f '%e %M' "$@" >"$sink" 2>/dev/null
    local line
    line="$(tail -n 1 "$work/time.txt")"
    local s="${line% *}" kb="${line#* }"
    if [ -z "$best" ] || awk "BEGIN{exit !($s < $best)}"; then best="$s"; bestkb="$kb"; fi
  done
  echo "$best $bestkb"
}

check() {  # check OUTPUT ORIGINAL TOOL
  if ! cmp -s "$1" "$2"; then
    echo "!! $3 wrote something else than $(basename "$2")" >&2
    exit 1
  fi
}

echo "machine: $(nproc) cores, $(uname -m); oxtavel-cli $("$cli" --version 2>/dev/null | head -n 1)"
printf '%-18s %-20s %9s %10s %12s %11s\n' file tool "wall s" "peak MiB" "time ratio" "RSS ratio"
for f in text binary text-small; do
  gz="$work/$f.dat.gz"
  cat "$gz" > /dev/null  # warm the page cache for every tool alike
  read -r ot okb < <(measure - "$cli" -q --text off -d "$out" "$gz")
  check "$out/$f.dat" "$work/$f.dat" oxtavel-cli
  printf '%-18s %-20s %9.2f %10.1f %12s %11s\n' "$f.dat.gz" "oxtavel-cli" "$ot" "$(awk "BEGIN{print $okb/1024}")" "1.00" "1.00"
  for tool in "gzip -dc" "pigz -dc" "libdeflate-gunzip -c"; do
    read -r t kb < <(measure "$out/plain" $tool "$gz")
    check "$out/plain" "$work/$f.dat" "${tool%% *}"
    printf '%-18s %-20s %9.2f %10.1f %12.2f %11.2f\n' "" "$tool" "$t" "$(awk "BEGIN{print $kb/1024}")" \
      "$(awk "BEGIN{print $t/$ot}")" "$(awk "BEGIN{print $kb/$okb}")"
  done
done
rm -rf "$out"
