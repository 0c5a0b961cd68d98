#!/usr/bin/env bash
# Whole-process speed of StuffIt expansion: a Release oxtavel-cli expands an
# archive of method 13 items (text-like and binary-like, 8 MiB each, with
# transmitted trees) made by tools/sit_encoder.py, three times; each run's
# wall time and output rate are printed, then the best, and beside it the
# best of three copies of the output folder by cp, as the floor that writing
# the same files sets.
#
#   bench/stuffit/run.sh [MEGABYTES [BUILD_FOLDER]]   (defaults: 64, build-sitbench)
set -euo pipefail

megabytes="${1:-64}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${2:-build-sitbench}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DOXTAVEL_TESTS=OFF >/dev/null
cmake --build "$build" --target oxtavel-cli >/dev/null
cli="$build/cli/oxtavel-cli"

# The archive is made once per size and kept in the build folder.
archive="$build/bench-stuffit/stuffit-${megabytes}mb.sit"
if [[ ! -f "$archive" || "$root/tools/sit_encoder.py" -nt "$archive" ]]; then
  mkdir -p "$(dirname "$archive")"
  echo "writing $archive ..."
  python3 "$root/tools/sit_encoder.py" --bench "$archive.part" "$megabytes"
  mv "$archive.part" "$archive"
fi

out="$(mktemp -d)"
trap 'rm -rf "$out" "$out.copy"' EXIT
archive_bytes=$(stat -c %s "$archive")
best=""
for run in 1 2 3; do
  rm -rf "$out"/*
  start=$(date +%s.%N)
  "$cli" -q --text off -d "$out" "$archive"
  end=$(date +%s.%N)
  output_bytes=$(find "$out" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')
  rate=$(awk -v n="$output_bytes" -v s="$seconds" 'BEGIN {printf "%.1f", n / 1e6 / s}')
  echo "run $run: $seconds s, $output_bytes bytes out, $rate MB/s"
  if [[ -z "$best" ]] || awk -v a="$seconds" -v b="$best" 'BEGIN {exit !(a < b)}'; then
    best="$seconds"
    best_rate="$rate"
  fi
done
echo "archive: $archive_bytes bytes, output: $output_bytes bytes ($(find "$out" -type f | wc -l) items)"
echo "best: $best s whole process, $best_rate MB/s of output"

# The same files copied: the last run's output, read from the page cache.
copy_best=""
for run in 1 2 3; do
  rm -rf "$out.copy"
  start=$(date +%s.%N)
  cp -r "$out" "$out.copy"
  end=$(date +%s.%N)
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')
  if [[ -z "$copy_best" ]] || awk -v a="$seconds" -v b="$copy_best" 'BEGIN {exit !(a < b)}'; then
    copy_best="$seconds"
  fi
done
rm -rf "$out.copy"
echo "cp of the output: $copy_best s; expansion takes $(awk -v a="$best" -v b="$copy_best" 'BEGIN {printf "%.1f", a / b}') times as long"

# Listing walks the entry headers and passes over the data: it should take
# about as long as starting the program, far less than reading the archive.
best_list=""
for run in 1 2 3; do
  start=$(date +%s.%N)
  "$cli" list "$archive" >/dev/null
  end=$(date +%s.%N)
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')
  if [[ -z "$best_list" ]] || awk -v a="$seconds" -v b="$best_list" 'BEGIN {exit !(a < b)}'; then
    best_list="$seconds"
  fi
done
start=$(date +%s.%N)
cat "$archive" >/dev/null
end=$(date +%s.%N)
cat_seconds=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')
echo "list: $best_list s (headers only; cat of the whole archive: $cat_seconds s, expansion: $best s)"
