#!/usr/bin/env bash
# Builds the protocol fuzzer with clang and runs it. Usage: scripts/fuzz.sh [SECONDS]
# (default 60). Seeds: every recorded client stream in tests/data/lpd-clients; findings are
# kept in build-fuzz/findings/ and become regression inputs in tests/data/fuzz/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${1:-60}"

scripts/deps.sh test
CC=clang CXX=clang++ scripts/build.sh build-fuzz >/dev/null -DPELLMAR_FUZZ=ON \
    -DPELLMAR_SANITIZE=address,undefined -DPELLMAR_GUI=OFF -DPELLMAR_TESTS=OFF \
    -DPELLMAR_BENCH=OFF

corpus="build-fuzz/corpus"
mkdir -p "$corpus" build-fuzz/findings
for stream in tests/data/lpd-clients/*/*/conn-*.client.bin; do
    # The first byte of an input picks the read boundaries.
    name="$(echo "$stream" | md5sum | cut -c1-16)"
    { printf '\x07'; cat "$stream"; } > "$corpus/$name"
done
cp tests/data/fuzz/* "$corpus/" 2>/dev/null || true

# Regression inputs first: each must pass on its own.
for input in tests/data/fuzz/*; do
    if ! build-fuzz/fuzz/fuzz_lpdsession "$input" >/dev/null 2>&1; then
        echo "regression input fails: $input" >&2
        exit 1
    fi
done

ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    build-fuzz/fuzz/fuzz_lpdsession "$corpus" -max_total_time="$seconds" -max_len=8192 \
    -artifact_prefix=build-fuzz/findings/ -print_final_stats=1 2>&1 | tail -n 15
