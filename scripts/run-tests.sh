#!/usr/bin/env bash
# Sets up and runs every test, headless: the plain build, the address and undefined-behaviour
# sanitizer build, the thread sanitizer build of the worker and job list tests, the Debian
# package (built from the plain build, installed, run once, purged), and a bounded run of the
# protocol fuzzer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

scripts/deps.sh test

export QT_QPA_PLATFORM=offscreen
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/pellmar-ccache}"
# Relative paths in the cache, so a fresh clone elsewhere reuses what an earlier build compiled.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
runtime="$(mktemp -d)"
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
trap 'rm -rf "$runtime"' EXIT
unset DISPLAY WAYLAND_DISPLAY

run_suite() {
    local build_dir="$1"
    shift
    ctest --test-dir "$build_dir" --output-on-failure -j 2 "$@"
}

echo "== plain build"
scripts/build.sh build -DCMAKE_INSTALL_PREFIX=/usr -DPELLMAR_WERROR=ON
run_suite build

echo "== habits: format, names, paths, clang-tidy"
scripts/check-habits.sh build

echo "== Debian package"
scripts/check-package.sh build

echo "== address and undefined-behaviour sanitizers"
scripts/build.sh build-asan -DPELLMAR_WERROR=ON -DPELLMAR_SANITIZE=address,undefined -DPELLMAR_BENCH=OFF
ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" \
    LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    run_suite build-asan

echo "== thread sanitizer: worker and job list"
scripts/build.sh build-tsan -DPELLMAR_WERROR=ON -DPELLMAR_SANITIZE=thread -DPELLMAR_GUI=OFF -DPELLMAR_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1:suppressions=$root/scripts/tsan.supp" \
    run_suite build-tsan -L tsan

echo "== protocol fuzzer, bounded run"
scripts/fuzz.sh "${PELLMAR_FUZZ_SECONDS:-60}"
