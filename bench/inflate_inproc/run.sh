#!/usr/bin/env bash
# In-process inflate speed on memory buffers: the program's inflater beside
# libdeflate and zlib on three inputs of 32 MiB (prose-like text and
# structured binary from bench/inflate/make_data.py, and an LZ token mix from
# make_mix.py), each deflated here at level 6. Prints MB/s of output of each
# and the ratio of libdeflate's time to ours.
#
#   bench/inflate_inproc/run.sh [BUILD_FOLDER [RUNS]]   (defaults: build-inproc, 9)
#
# Builds the engine library (Release) in BUILD_FOLDER and the benchmark
# program beside it, linked with libdeflate and zlib (Debian packages
# libdeflate-dev and zlib1g-dev, from scripts/setup.sh --bench); neither is
# linked into the program or its tests.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-build-inproc}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
runs="${2:-9}"
megabytes=32

missing=()
[ -f /usr/include/libdeflate.h ] || missing+=("libdeflate.h (Debian package libdeflate-dev)")
[ -f /usr/include/zlib.h ] || missing+=("zlib.h (Debian package zlib1g-dev)")
command -v python3 >/dev/null || missing+=("python3")
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing: ${missing[*]}" >&2
  exit 2
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DOXTAVEL_TESTS=OFF \
  -DOXTAVEL_GUI=OFF >/dev/null
cmake --build "$build" --target oxtavel_engine oxtavel_crc oxtavel_cpu -j8 >/dev/null
program="$build/bench-inproc/inflate_inproc"
mkdir -p "$(dirname "$program")"
if [ ! -x "$program" ] || [ "$root/bench/inflate_inproc/inflate_inproc.cpp" -nt "$program" ] ||
   [ "$build/liboxtavel_engine.a" -nt "$program" ]; then
  "${CXX:-c++}" -std=c++20 -O2 -I"$root" "$root/bench/inflate_inproc/inflate_inproc.cpp" \
    "$build/liboxtavel_engine.a" "$build/crc/liboxtavel_crc.a" "$build/engine/liboxtavel_cpu.a" \
    -ldeflate -lz -o "$program"
fi

# The inputs are made once and kept while the generators stay the same.
work="$build/bench-inproc"
stamp="$(cat "$root/bench/inflate/make_data.py" "$root/bench/inflate_inproc/make_mix.py" | sha256sum | cut -c1-16)-$megabytes"
if [ "$(cat "$work/stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "generating ${megabytes} MiB inputs in $work" >&2
  python3 "$root/bench/inflate/make_data.py" "$work" "$megabytes"
  python3 "$root/bench/inflate_inproc/make_mix.py" "$work" "$megabytes"
  echo "$stamp" > "$work/stamp"
fi

echo "machine: $(nproc) cores, $(uname -m)"
"$program" --runs "$runs" "$work/text.dat" "$work/binary.dat" "$work/mix.dat"
