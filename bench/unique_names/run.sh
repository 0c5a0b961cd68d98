#!/usr/bin/env bash
# Whole-process time of a Zip archive of many entries of one name: each
# entry needs a unique name ("same.N.txt"), and the search for it must not
# grow with the number of items made before. A Release oxtavel-cli expands
# a stored archive of COUNT entries named "same.txt" (made by make_zip.py)
# three times; each run's wall time is printed, then the best, and the
# output is checked to hold COUNT distinct files.
#
#   bench/unique_names/run.sh [COUNT [BUILD_FOLDER]]   (defaults: 20000, build-namesbench)
set -euo pipefail

count="${1:-20000}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${2:-build-namesbench}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac

jobs=$(nproc)
((jobs > 8)) && jobs=8
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DOXTAVEL_TESTS=OFF >/dev/null
cmake --build "$build" --target oxtavel-cli -j"$jobs" >/dev/null
cli="$build/cli/oxtavel-cli"

# The archive is made once per count and kept in the build folder.
archive="$build/bench-unique-names/same-names-$count.zip"
if [[ ! -f "$archive" || "$root/bench/unique_names/make_zip.py" -nt "$archive" ]]; then
  mkdir -p "$(dirname "$archive")"
  echo "writing $archive ..."
  python3 "$root/bench/unique_names/make_zip.py" "$archive.part" "$count"
  mv "$archive.part" "$archive"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A home of its own: no stored settings are read or written.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"
out="$work/out"
best=""
for run in 1 2 3; do
  rm -rf "$out" && mkdir "$out"
  start=$(date +%s.%N)
  "$cli" -q -y --text off -d "$out" "$archive"
  end=$(date +%s.%N)
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')
  echo "run $run: $seconds s"
  if [[ -z "$best" ]] || awk -v a="$seconds" -v b="$best" 'BEGIN {exit !(a < b)}'; then
    best="$seconds"
  fi
done

folder="$out/same-names-$count"
items=$(find "$folder" -type f | wc -l)
last="$folder/same.$((count - 1)).txt"
# Entries are expanded in order: the first keeps the name, the last has the
# highest number.
if [[ "$items" -ne "$count" || "$(cat "$folder/same.txt")" != "entry 0" ||
      "$(cat "$last" 2>/dev/null)" != "entry $((count - 1))" ]]; then
  echo "!! expected $count items same.txt .. $(basename "$last") in $folder, found $items" >&2
  exit 1
fi
echo "archive: $count entries named same.txt, $(stat -c %s "$archive") bytes; output: $items items"
echo "best: $best s whole process ($(awk -v n="$count" -v s="$best" 'BEGIN {printf "%.0f", n / s}') items/s)"
