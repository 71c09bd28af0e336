#!/usr/bin/env bash
# Runs a command inside a ready Wine session: the prefix made if needed (with
# the null graphics driver, so that windowless programs can still make the
# hidden windows they wait for messages on), a persistent wineserver, and
# that server ended afterwards.
#
# The first Wine process starts Wine's services, which inherit the output
# pipe of whoever started them: under CTest each test would wait for them
# (about 3 s, sometimes for good). A wineserver started beforehand, with its
# streams elsewhere, keeps the tests quick (about 0.1 s each).
set -euo pipefail

export WINEPREFIX="${MORVANE_WINEPREFIX:-/var/cache/morvane/wine-prefix}"
export WINEDEBUG=-all
# No Mono or Gecko: the programs need neither, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine-session: creating the Wine prefix $WINEPREFIX" >&2
  mkdir -p "$(dirname "$WINEPREFIX")"
  wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w
fi
if ! grep -q '"Graphics"="null"' "$WINEPREFIX/user.reg" 2>/dev/null; then
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w
fi

# A server already running for the prefix may be a passing one, which would
# end (and Wine's services with it) in the middle of the tests.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
setsid wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
setsid wine cmd /c exit </dev/null >/dev/null 2>&1 || true

"$@"
