#!/bin/sh
# Idle memory of a server program: starts it without a display and without a session bus on
# a free port, with a settings file and an empty spool in a temporary folder, waits until it
# has started and settled, and prints its VmRSS. With --mappings it also prints the resident
# kilobytes of each mapped file, largest first.
# Usage: idle_memory.sh [--mappings] PROGRAM [RUNS]
set -eu

mappings=false
if [ "${1:-}" = "--mappings" ]; then
    mappings=true
    shift
fi
program="$1"
runs="${2:-3}"
settle_seconds=3

work="$(mktemp -d)"
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The pid of the process that listens at last: the windowed program hands over to another
# program in its place, so the pid started is not always the server's.
wait_for_log() {
    tries=0
    until grep -q "Scanning for old jobs for printer lp" "$work/log" 2>/dev/null; do
        tries=$((tries + 1))
        if [ "$tries" -gt 200 ]; then
            echo "the server did not start; its log:" >&2
            cat "$work/log" >&2
            exit 1
        fi
        sleep 0.1
    done
}

resident_by_mapping() {
    awk '/^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "" ? "[anonymous]" : $6) }
         /^Rss:/ { rss[name] += $2 }
         END { for (n in rss) if (rss[n] > 0) printf "%8d kB  %s\n", rss[n], n }' \
        "/proc/$1/smaps" | sort -rn
}

run=1
while [ "$run" -le "$runs" ]; do
    home="$work/home$run"
    mkdir -p "$home/spool" "$work/runtime$run"
    chmod 700 "$work/runtime$run"
    printf 'SPOOLDIR\r\n%s\r\n\r\nPORT\r\n%s\r\n\r\nPRINTERS\r\nlp /bin/true\r\n\r\nHOSTS\r\n127.0.0.1\r\n' \
        "$home/spool" "$(free_port)" > "$home/lpd.ini"
    : > "$work/log"
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u DBUS_SESSION_BUS_ADDRESS \
        PELLMAR_HOME="$home" XDG_RUNTIME_DIR="$work/runtime$run" \
        "$program" open 2> "$work/log" &
    server=$!
    wait_for_log
    sleep "$settle_seconds"
    kB=$(awk '/^VmRSS:/ { print $2 }' "/proc/$server/status")
    echo "run $run: VmRSS $kB kB ($(awk -v k="$kB" 'BEGIN { printf "%.1f", k / 1024 }') MB)"
    if $mappings; then
        resident_by_mapping "$server" | head -25
    fi
    kill "$server"
    wait "$server" 2>/dev/null || true
    server=""
    run=$((run + 1))
done
