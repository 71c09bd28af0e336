#!/usr/bin/env bash
# Runs the Windows build's tests under Wine. Arguments go to ctest.
#
# The first Wine process starts Wine's services, which inherit the output
# pipe of whoever started them: under CTest each test would wait for them
# (about 3 s, sometimes for good). A wineserver started beforehand, with its
# streams elsewhere, keeps the tests quick (about 0.1 s each).
set -euo pipefail
cd "$(dirname "$0")/.."

export WINEPREFIX="${MORVANE_WINEPREFIX:-/var/cache/morvane/wine-prefix}"
export WINEDEBUG=-all
# No Mono or Gecko: the programs need neither, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine-ctest: creating the Wine prefix $WINEPREFIX" >&2
  mkdir -p "$(dirname "$WINEPREFIX")"
  wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w
fi

setsid wineserver -p </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
setsid wine cmd /c exit </dev/null >/dev/null 2>&1 || true

ctest --preset windows "$@"
