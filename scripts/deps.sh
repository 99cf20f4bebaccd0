#!/usr/bin/env bash
# Installs the Debian packages that are missing; does nothing when all are there.
# Usage: scripts/deps.sh build|run|test
set -euo pipefail

build_packages=(cmake g++ make ccache qt6-base-dev qt6-base-dev-tools
                libcups2-dev)
run_packages=(qt6-qpa-plugins dbus)
# desktop-file-utils, systemd (systemd-analyze) and dpkg-dev (dpkg-shlibdeps) check the package.
test_packages=(dbus cups rlpr clang libclang-rt-dev xvfb xauth imagemagick
               desktop-file-utils systemd dpkg-dev)

case "${1:-build}" in
    build) wanted=("${build_packages[@]}") ;;
    run) wanted=("${build_packages[@]}" "${run_packages[@]}") ;;
    test) wanted=("${build_packages[@]}" "${run_packages[@]}" "${test_packages[@]}") ;;
    *) echo "usage: $0 build|run|test" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
# cups-bsd would bring a second lpr; the interoperability tests use rlpr and CUPS's backend.
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
