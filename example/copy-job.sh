#!/bin/sh
# The example printer: copies a job's data file into the output folder.
# Usage: copy-job.sh DATA_FILE OUTPUT_FOLDER
set -eu
mkdir -p "$2"
cp -- "$1" "$2/$(date +%Y%m%d-%H%M%S)-$(basename -- "$1")"
