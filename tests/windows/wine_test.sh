#!/usr/bin/env bash
# Runs one Windows test binary under Wine: the emulator of the Windows build's tests
# (scripts/windows-build.sh --tests), called by ctest from tests/windows/check.sh, which
# boots WINEPREFIX. No display: test_main.cpp picks Qt's offscreen platform inside the
# program, as Wine may not hand the variable on. A Qt fatal error or a crash can leave a box
# that waits for a click; the time-out ends the run instead (exit 124).
set -uo pipefail
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
unset QT_QPA_PLATFORM
exec timeout -k 10 "${KESTOVA_WINE_TIMEOUT:-600}" /usr/lib/wine/wine64 "$@"
