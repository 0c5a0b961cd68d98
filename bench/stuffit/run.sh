#!/usr/bin/env bash
# Whole-process speed of StuffIt expansion: a Release oxtavel-cli expands an
# archive of method 13 items (text-like and binary-like, 8 MiB each, with
# transmitted trees) made by tools/sit_encoder.py, in turns with a copy of
# its output folder by cp, the floor that writing the same files sets; each
# run's wall time and output rate are printed, then the best of each.
#
#   bench/stuffit/run.sh [MEGABYTES [BUILD_FOLDER]]   (defaults: 64, build-sitbench)
#   OXTAVEL_BENCH_ROUNDS=N (default 9); OXTAVEL_BENCH_BASELINE=/other/oxtavel-cli
#   times another build in the same turns, for a before and after.
#
# The expansion decodes entries ahead on worker threads; it is timed again in
# the same turns with every entry decoded on the job's thread alone.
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
trap 'rm -rf "$out" "$out.copy" "$out.ref"' EXIT
archive_bytes=$(stat -c %s "$archive")
rounds="${OXTAVEL_BENCH_ROUNDS:-9}"
secs() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", b - a}'; }
less() { awk -v a="$1" -v b="$2" 'BEGIN {exit !(a < b)}'; }
# The expansion and cp of its output take turns, so that a machine whose
# load drifts slows both alike; the best of each is kept. An optional second
# build ($OXTAVEL_BENCH_BASELINE, another oxtavel-cli) takes its turn too.
baseline="${OXTAVEL_BENCH_BASELINE:-}"
"$cli" -q --text off -d "$out" "$archive"
output_bytes=$(find "$out" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
items=$(find "$out" -type f | wc -l)
mv "$out" "$out.ref"
best="" copy_best="" base_best="" alone_best=""
for ((run = 1; run <= rounds; run++)); do
  rm -rf "$out" && mkdir "$out"
  start=$(date +%s.%N); "$cli" -q --text off -d "$out" "$archive"; end=$(date +%s.%N)
  seconds=$(secs "$start" "$end")
  echo "run $run: $seconds s, $output_bytes bytes out, $(awk -v n="$output_bytes" -v s="$seconds" 'BEGIN {printf "%.1f", n / 1e6 / s}') MB/s"
  if [[ -z "$best" ]] || less "$seconds" "$best"; then best="$seconds"; fi
  rm -rf "$out" && mkdir "$out"
  start=$(date +%s.%N); OXTAVEL_DECODE_THREADS=0 "$cli" -q --text off -d "$out" "$archive"; end=$(date +%s.%N)
  seconds=$(secs "$start" "$end")
  if [[ -z "$alone_best" ]] || less "$seconds" "$alone_best"; then alone_best="$seconds"; fi
  rm -rf "$out.copy"
  start=$(date +%s.%N); cp -r "$out.ref" "$out.copy"; end=$(date +%s.%N)
  seconds=$(secs "$start" "$end")
  if [[ -z "$copy_best" ]] || less "$seconds" "$copy_best"; then copy_best="$seconds"; fi
  if [[ -n "$baseline" ]]; then
    rm -rf "$out" && mkdir "$out"
    start=$(date +%s.%N); "$baseline" -q --text off -d "$out" "$archive"; end=$(date +%s.%N)
    seconds=$(secs "$start" "$end")
    if [[ -z "$base_best" ]] || less "$seconds" "$base_best"; then base_best="$seconds"; fi
  fi
done
rm -rf "$out.copy"
best_rate=$(awk -v n="$output_bytes" -v s="$best" 'BEGIN {printf "%.1f", n / 1e6 / s}')
echo "archive: $archive_bytes bytes, output: $output_bytes bytes ($items items); $(nproc) processors"
echo "best: $best s whole process, $best_rate MB/s of output"
echo "cp of the output: $copy_best s; expansion takes $(awk -v a="$best" -v b="$copy_best" 'BEGIN {printf "%.2f", a / b}') times as long"
echo "on the job's thread alone: $alone_best s, $(awk -v a="$alone_best" -v b="$copy_best" 'BEGIN {printf "%.2f", a / b}') times cp"
if [[ -n "$baseline" ]]; then
  echo "baseline $baseline: $base_best s, $(awk -v a="$base_best" -v b="$copy_best" 'BEGIN {printf "%.2f", a / b}') times cp"
fi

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
