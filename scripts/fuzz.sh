#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/fuzz_*.cpp) in a separate clang build
# of just the parsers they need, and runs each for a short time.
#   scripts/fuzz.sh [build folder] [seconds per fuzzer]
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build/fuzz}"
seconds="${2:-30}"
CC=clang CXX=clang++ cmake --preset dev -B "$dir" \
  -DVANTELO_BUILD_FUZZERS=ON -DVANTELO_BUILD_WINDOW=OFF -DVANTELO_FUZZ_SECONDS="$seconds" >/dev/null
targets=()
for f in tests/fuzz/fuzz_*.cpp; do
  targets+=("$(basename "$f" .cpp)")
done
cmake --build "$dir" --target "${targets[@]}"
ctest --test-dir "$dir" -R '^fuzz_' --output-on-failure
