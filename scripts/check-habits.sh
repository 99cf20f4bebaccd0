#!/usr/bin/env bash
# Checks the habits the build cannot: every C++ file formatted, no name from the old form
# designer left, nothing that reaches outside the checkout, and clang-tidy clean on the
# GUI-free layers. Usage: scripts/check-habits.sh BUILD_DIR (a configured build, for tidy).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build_dir="${1:-build}"
status=0

mapfile -t sources < <(git ls-files '*.h' '*.cpp')

echo "== format"
if ! clang-format --dry-run -Werror "${sources[@]}"; then
    echo "Run: clang-format -i \$(git ls-files '*.h' '*.cpp')" >&2
    status=1
fi

echo "== names"
old_names='TForm1|TPagesDlg|TOKRightDlg|TAboutBox1|TExtendEdit|Tlpdconnection|Tdespool|Tlpdjob'
old_names+='|SessionNode|Timer1Timer|Timer2Timer|WSocket1SessionAvailable|endeproz'
old_names+='|WorkerTerminated|loadsettings|savesettings|loadoldjobs|QueueJob|JobKey'
old_names+='|ReadControlFile|RunPass|RunPrintCommand|RunningWorkers|JobsChanged|PrintingIndex'
old_names+='|ListBox[0-9]|Memo1|Label1|FormCreate|FormDestroy|FormCloseQuery|Setup1Click'
old_names+='|AddPrinter1Click|ListBox1DblClick|RemovePrinter1Click|Dequeue1Click|Add1Click'
old_names+='|Info1Click|Info2Click|ExtendedLog1Click|BitBtn[0-9]|CheckBox[0-9]|MsgHook'
if git grep -nwE "$old_names" -- . ':!*.md' ':!tests/data' ':!scripts/check-habits.sh'; then
    echo "Old names above; the code uses the names of design section 6." >&2
    status=1
fi

echo "== nothing outside the checkout"
outside='\.\./shared|/wor[k]/|(PROJECT|CMAKE|CMAKE_CURRENT)_SOURCE_DIR\}/\.\.|\$root/\.\.'
if git grep -nIE "$outside" -- . ':!*.md'; then
    echo "The lines above reach outside the checkout; fixtures live in tests/data." >&2
    status=1
fi

echo "== clang-tidy on the GUI-free layers"
mapfile -t core_sources < <(git ls-files 'common/*.cpp' 'server/config/*.cpp' \
    'server/log/*.cpp' 'server/spool/*.cpp' 'server/core/*.cpp')
if ! printf '%s\n' "${core_sources[@]}" |
        xargs -P "$(nproc)" -n 4 clang-tidy -p "$build_dir" --quiet 2>/dev/null; then
    status=1
fi

exit $status
