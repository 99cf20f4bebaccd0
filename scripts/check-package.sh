#!/usr/bin/env bash
# Packs a finished build as a Debian package, checks the shipped desktop entries and system
# unit, installs the package with apt, runs the installed headless server once from the
# installed paths on a test port with one job, and purges the package again.
# Usage: scripts/check-package.sh BUILD_DIR (configured with -DCMAKE_INSTALL_PREFIX=/usr)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$(cd "$1" && pwd)"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

desktop-file-validate "$root"/dist/*.desktop

rm -f "$build_dir"/pellmar_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
deb="$(ls "$build_dir"/pellmar_*.deb)"
echo "package: $(basename "$deb")"
dpkg-deb -f "$deb" Depends

work="$(mktemp -d)"
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    $sudo rm -rf "$work"
    if dpkg-query -W -f='${Status}' pellmar 2>/dev/null | grep -q 'install ok'; then
        DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq pellmar >/dev/null
    fi
}
trap cleanup EXIT

DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$deb" \
    >/dev/null
systemd-analyze verify /usr/lib/systemd/system/pellmar-lpd.service
getent passwd pellmar >/dev/null
[ "$(stat -c '%U %a' /var/spool/pellmar)" = "pellmar 700" ]

# The installed server as the service's user, on a test port, printing by copying the data.
port=$((20000 + RANDOM % 10000))
chmod 755 "$work"
mkdir -p "$work/home" "$work/run" "$work/out"
printf 'SPOOLDIR\n/var/spool/pellmar\n\nPORT\n%s\n\nPRINTERS\nlp /bin/cp %%p/%%d %s/printed\n\nHOSTS\n127.0.0.1\n' \
    "$port" "$work/out" > "$work/home/lpd.ini"
$sudo chown -R pellmar:pellmar "$work/home" "$work/run" "$work/out"
$sudo chmod 700 "$work/run"
$sudo env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM PELLMAR_HOME="$work/home" \
    XDG_RUNTIME_DIR="$work/run" setpriv --reuid pellmar --regid pellmar --clear-groups \
    pellmar 2> "$work/log" &
server_pid=$!
for _ in $(seq 100); do
    grep -q 'Scanning for old jobs for printer lp' "$work/log" && break
    sleep 0.2
done
grep -q 'Scanning for old jobs for printer lp' "$work/log" || { cat "$work/log"; exit 1; }

echo "a job for the installed server" > "$work/job.txt"
DEVICE_URI="lpd://127.0.0.1:$port/lp" /usr/lib/cups/backend/lpd 1 tester check 1 '' \
    "$work/job.txt" 2>/dev/null
for _ in $(seq 100); do
    $sudo test -f "$work/out/printed" && break
    sleep 0.2
done
if ! $sudo cmp -s "$work/job.txt" "$work/out/printed"; then
    echo "the installed server did not print the job" >&2
    cat "$work/log" >&2
    exit 1
fi
$sudo kill "$server_pid"
wait "$server_pid" || true
server_pid=""

DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq pellmar >/dev/null
[ ! -e /usr/lib/pellmar ] && [ ! -e /var/spool/pellmar ] && [ ! -e /etc/pellmar ]
echo "package installs, serves one job and purges"
