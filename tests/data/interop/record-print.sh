#!/bin/sh
# A print command for tests: records each data file it prints into OUTPUT_FOLDER/printed.log.
# A job whose data begins with "HOLD" stays in print until OUTPUT_FOLDER/release exists.
# Usage: record-print.sh DATA_FILE OUTPUT_FOLDER
set -eu
data="$1"
out="$2"
if head -c 4 "$data" | grep -q HOLD; then
    : > "$out/holding"
    i=0
    while [ ! -e "$out/release" ] && [ $i -lt 600 ]; do
        sleep 0.1
        i=$((i + 1))
    done
fi
echo "$(basename "$data") $(cat "$data" | head -c 40)" >> "$out/printed.log"
