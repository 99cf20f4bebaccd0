#!/usr/bin/env bash
# Takes the README's pictures: runs lpd under Xvfb on a throw-away configuration with
# printers, queued jobs, an open connection and log lines, and saves its window with its
# status bar as docs/main-window.png; then runs daemonctl beside it, which finds that server in the build
# tree, and saves its window as docs/control-panel.png. Usage: scripts/screenshot.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${1:-$root/build}"
cd "$root"

scripts/deps.sh test
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target lpd daemonctl

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/spool/lp" "$work/spool/archive" "$work/runtime" "$work/config"
chmod 700 "$work/runtime"
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("", 0)); print(s.getsockname()[1])')"

# Printing is disabled for the queues that get jobs, so the jobs stay in the list.
printf '%s\r\n' SPOOLDIR "$work/spool" '' PORT "$port" '' PRINTERS \
    '-lp /usr/bin/lp -d office %p/%d' '-archive /usr/local/bin/keep-job %p %d %c' \
    '+label |local port /dev/usb/lp0' 'office |Office' '' HOSTS 127.0.0.1 192.168.1. \
    > "$work/home/lpd.ini"

# Jobs left from an earlier run: the start-up queues them again.
spool_job() {
    local printer="$1" number="$2" user="$3" title="$4"
    local name="${number}${user}host"
    printf 'H%shost\nP%s\nJ%s\nldfA%s\nN%s\n' "$user" "$user" "$title" "$name" "$title" \
        > "$work/spool/$printer/cfA$name"
    head -c 2048 /dev/zero > "$work/spool/$printer/dfA$name"
}
spool_job lp 101 alice report.pdf
spool_job lp 102 bob invoice.ps
spool_job archive 7 carol minutes.txt

# daemonctl keeps its settings and reads the autostart entry under a throw-away folder.
export PELLMAR_HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" PELLMAR_PORT="$port"
export XDG_CONFIG_HOME="$work/config"
export PELLMAR_LPD="$build_dir/server/lpd" PELLMAR_SHOT="$root/docs/main-window.png"
export PELLMAR_DAEMONCTL="$build_dir/controlpanel/daemonctl"
export PELLMAR_PANEL_SHOT="$root/docs/control-panel.png"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
set -euo pipefail
"$PELLMAR_LPD" open 2>/dev/null &
server=$!
trap "kill $server 2>/dev/null; wait $server 2>/dev/null || true" EXIT
python3 - <<PY
import os, socket, time
port = int(os.environ["PELLMAR_PORT"])
deadline = time.time() + 30
while True:
    try:
        probe = socket.create_connection(("127.0.0.1", port))
        probe.close()
        break
    except OSError:
        if time.time() > deadline:
            raise
        time.sleep(0.2)

def send_job(queue, number, user, title, data):
    name = "%03d%shost" % (number, user)
    control = ("H%shost\nP%s\nJ%s\nldfA%s\nN%s\n" % (user, user, title, name, title)).encode()
    with socket.create_connection(("127.0.0.1", port)) as client:
        def ask(message):
            client.sendall(message)
            assert client.recv(1) == b"\0"
        ask(b"\x02" + queue.encode() + b"\n")
        ask(b"\x02%d cfA%s\n" % (len(control), name.encode()))
        ask(control + b"\0")
        ask(b"\x03%d dfA%s\n" % (len(data), name.encode()))
        ask(data + b"\0")

send_job("lp", 310, "dave", "slides.pdf", b"%PDF-1.4 " * 200)
send_job("archive", 311, "erin", "notes.txt", b"notes\n" * 50)
PY
# A client that stays connected.
exec 3<>/dev/tcp/127.0.0.1/$PELLMAR_PORT
sleep 3
import -window Pellmar "$PELLMAR_SHOT"
exec 3>&-
"$PELLMAR_DAEMONCTL" 2>/dev/null &
panel=$!
trap "kill $panel $server 2>/dev/null; wait $panel $server 2>/dev/null || true" EXIT
sleep 3
import -window "Pellmar Admin" "$PELLMAR_PANEL_SHOT"
'
echo "Saved $root/docs/main-window.png and $root/docs/control-panel.png" >&2
