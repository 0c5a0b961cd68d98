#!/usr/bin/env bash
# In-process speed of the CRC-32, CRC-16/ARC and CRC-16/XMODEM routines on
# their folding and table paths. Compiles bench/crc/crc_bench.cpp with the
# CRC library's sources (optimised, baseline instruction set) and runs it.
#
#   bench/crc/run.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"${CXX:-c++}" -std=c++20 -O2 -DNDEBUG -I"$root" -o "$work/crc_bench" "$root/bench/crc/crc_bench.cpp" \
  "$root/crc/crc.cpp" "$root/crc/crc_fold.cpp" "$root/crc/crc_fold_ymm.cpp" "$root/crc/crc_fold_zmm.cpp" \
  "$root/engine/cpu_features.cpp"
"$work/crc_bench"
