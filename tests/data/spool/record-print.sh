#!/bin/sh
# A print command for the worker tests. Each call leaves a folder call-N under
# $PELLMAR_RECORD holding its arguments (args, each ended by a NUL byte), its working
# folder (cwd) and a copy of the file its last argument names (file, when there is one).
# Exits with 1 when the last argument ends in $PELLMAR_RECORD_FAIL_ON, else with 0.
set -eu
record=${PELLMAR_RECORD:?}
count=$(cat "$record/count" 2>/dev/null || echo 0)
count=$((count + 1))
echo "$count" > "$record/count"
call="$record/call-$count"
mkdir -p "$call"
pwd -P > "$call/cwd"
: > "$call/args"
last=
for argument in "$@"; do
    printf '%s\0' "$argument" >> "$call/args"
    last=$argument
done
if [ -n "$last" ] && [ -f "$last" ]; then
    cat -- "$last" > "$call/file"
fi
fail=${PELLMAR_RECORD_FAIL_ON:-}
if [ -n "$fail" ]; then
    case "$last" in
        *"$fail") exit 1 ;;
    esac
fi
exit 0
