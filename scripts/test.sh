#!/usr/bin/env bash
# Installs what is missing, builds the dev preset and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
# Tests that need a display get their own Xvfb server from the test itself.
ctest --preset dev
# The parsers' libFuzzer targets, in a clang build of their own, 30 s each.
bash scripts/fuzz.sh build/fuzz 30
