#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz/fuzz_*.cpp) with clang and runs each for
# a while, starting from the kept regression inputs and a few seeds. Fails
# when any target met a crash, hang, leak or sanitizer report.
#
#   fuzz/run-short.sh [SECONDS [BUILD_FOLDER]]    (defaults: 60, build-fuzz)
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${2:-build-fuzz}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac

# The engine itself is instrumented for coverage and the sanitizers; the
# targets add the fuzzer's own main when they link.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" \
  -DOXTAVEL_FUZZ=ON -DOXTAVEL_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null

targets=()
for src in "$root"/fuzz/fuzz_*.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
cmake --build "$build" --target "${targets[@]}" -j"$(nproc)"

# Seeds: the kept regressions, a few generated inputs and, when the shared
# reference corpus is beside the project, its files (linked, never copied).
seeds="$build/fuzz-seeds"
rm -rf "$seeds"
python3 "$root/tools/make_macenc_fixtures.py" fuzz-seeds "$seeds"
# Mail messages: whole files for the driver's MIME target, and for the
# reader's byte layer the same behind the byte that chooses its piece size.
python3 "$root/tools/make_mail_fixtures.py" "$seeds/mail" >/dev/null
mkdir -p "$seeds/mime_message"
for f in "$seeds"/mail/*.mim; do
  cp "$f" "$seeds/mime/mail-$(basename "$f")"
  { printf '\007'; cat "$f"; } >"$seeds/mime_message/$(basename "$f")"
done
corpus_dir="$root/../shared/corpus"
link_corpus() {  # link_corpus TARGET_NAME GLOB...
  local name="$1"; shift
  [ -d "$corpus_dir" ] || return 0
  mkdir -p "$seeds/$name"
  for pattern in "$@"; do
    for f in "$corpus_dir"/$pattern; do
      [ -f "$f" ] && ln -sf "$f" "$seeds/$name/corpus-$(basename "$f")"
    done
  done
  return 0
}
link_corpus binhex '*.hqx'
link_corpus macbinary 'mb*.bin' '*.sit.bin'
link_corpus stuffit '*.sit' '*.sea'
link_corpus zip '*.zip' '*.gz'
# The picture decoder starts from the program's own pictures.
mkdir -p "$seeds/jpeg"
for f in "$root"/resources/pictures/*.jpg; do
  [ -f "$f" ] && ln -sf "$f" "$seeds/jpeg/$(basename "$f")"
done

status=0
for target in "${targets[@]}"; do
  name="${target#fuzz_}"
  work="$build/fuzz-work/$name"
  artifacts="$build/fuzz-artifacts/$name"
  mkdir -p "$work" "$artifacts"
  inputs=("$work")
  [ -d "$root/fuzz/regressions/$name" ] && inputs+=("$root/fuzz/regressions/$name")
  [ -d "$seeds/$name" ] && inputs+=("$seeds/$name")
  echo "== $target: ${seconds}s"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "${inputs[@]}" \
      >"$build/fuzz-$name.log" 2>&1; then
    echo "!! $target failed; see $build/fuzz-$name.log and $artifacts/"
    tail -n 40 "$build/fuzz-$name.log"
    status=1
    continue
  fi
  grep -E '^(#[0-9]+[[:space:]]+DONE|Done [0-9]+ runs|stat::number_of_executed_units|stat::peak_rss_mb)' \
    "$build/fuzz-$name.log" || true
done
exit "$status"
