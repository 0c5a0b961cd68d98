#!/bin/sh
# Builds and runs the whole test suite twice: in a normal build, and in a
# build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")/.."
jobs="$(nproc)"
./scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300)
./scripts/build.sh build-asan -DOXTAVEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
(cd build-asan &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$jobs" --timeout 600)
echo "All tests passed in the normal and the sanitizer build."
