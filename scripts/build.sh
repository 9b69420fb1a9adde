#!/usr/bin/env bash
# Configures and builds the dev preset (page libraries from npm included).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -f frontend/package.json ]; then
  (cd frontend && npm ci --no-audit --no-fund --loglevel=error)
fi
cmake --preset dev >/dev/null
cmake --build --preset dev
