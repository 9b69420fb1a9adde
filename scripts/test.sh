#!/usr/bin/env bash
# Installs what is missing, builds the dev preset and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
# The parsers' libFuzzer targets, in a clang build of their own, 30 s each.
bash scripts/fuzz.sh build/fuzz 30
# Every test of the dev build; tests that need a display start their own Xvfb.
ctest --preset dev
