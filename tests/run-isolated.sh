#!/bin/sh
# Runs one test program in its own runtime folder and on its own session bus, so tests that
# run side by side never share the instance lock or each other's control messages.
set -eu
runtime="$(mktemp -d)"
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
if command -v dbus-run-session >/dev/null 2>&1; then
    dbus-run-session -- "$@"
else
    "$@"
fi
