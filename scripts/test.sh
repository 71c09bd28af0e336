#!/usr/bin/env bash
# Everything a fresh Debian machine needs to pass the tests: the packages,
# the Windows libraries, both builds, and every test (Linux natively with
# the sanitizers, Windows under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh
MORVANE_WINDOWS_DEPS="$(scripts/build-windows-deps.sh | tail -n1)"
export MORVANE_WINDOWS_DEPS

echo "== Build: Linux (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake --preset linux-asan >/dev/null
cmake --build --preset linux-asan

echo "== Build: Windows (MinGW-w64)"
cmake --preset windows >/dev/null
cmake --build --preset windows

# The Linux tests also drive the Windows DMX hub under Wine, with the same
# fake widgets, so they run inside a Wine session too.
echo "== Tests: Linux"
scripts/wine-session.sh ctest --preset linux-asan -j2

echo "== Tests: Windows, under Wine"
scripts/wine-ctest.sh -j2
