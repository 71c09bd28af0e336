#!/usr/bin/env bash
# Runs the Windows build's tests under Wine. Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/wine-session.sh ctest --preset windows "$@"
