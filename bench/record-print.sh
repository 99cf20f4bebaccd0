#!/bin/sh
# The load benchmark's print command: one line per printed data file, no other process.
# Usage: record-print.sh DATA_FILE OUTPUT_FOLDER
echo "${1##*/} printed" >> "$2/printed.log"
