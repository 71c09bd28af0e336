#!/usr/bin/env bash
# Builds the Linux suite if needed and starts it from its staged install
# root: the app host serves the front end and opens it in a browser window,
# or prints its address when there is no browser.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh
cmake --preset linux >/dev/null
cmake --build --preset linux

version_dir=$(find build/linux/install-root/Versioner -mindepth 1 -maxdepth 1 -type d | sort | tail -n1)
cd "$version_dir"
exec ./Morvane_MainProgramHost
