#!/usr/bin/env bash
# Everything a fresh Debian machine needs to pass the tests: the packages,
# the Windows libraries, both builds, and every test (Linux natively with
# the sanitizers, Windows under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh
MORVANE_WINDOWS_DEPS="$(scripts/build-windows-deps.sh | tail -n1)"
export MORVANE_WINDOWS_DEPS

echo "== Linux (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake --preset linux-asan >/dev/null
cmake --build --preset linux-asan
ctest --preset linux-asan -j2

echo "== Windows (MinGW-w64, under Wine)"
cmake --preset windows >/dev/null
cmake --build --preset windows
scripts/wine-ctest.sh -j2
