#!/usr/bin/env bash
# Sets up and runs the server in the foreground on the example configuration: settings and
# spool in example/run/, port 5515, clients from 127.0.0.1, printer "lp" copying each job
# into example/run/output/. Extra arguments go to lpd (for example "open").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

scripts/deps.sh run
# Only the two programs: the tests and benchmarks are the test command's to build.
build_dir="$root/build-example"
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLMAR_TESTS=OFF \
    -DPELLMAR_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target lpd daemonctl

run_dir="$root/example/run"
mkdir -p "$run_dir/output"
if [ ! -f "$run_dir/lpd.ini" ]; then
    sed "s|@EXAMPLE_DIR@|$root/example|g" example/lpd.ini.in | sed 's/$/\r/' > "$run_dir/lpd.ini"
fi
echo "Pellmar listens on port 5515; jobs for queue lp land in $run_dir/output" >&2
PELLMAR_HOME="$run_dir" exec "$build_dir/server/lpd" "$@"
