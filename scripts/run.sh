#!/usr/bin/env bash
# Installs what is missing, builds, starts the local web service with its demo
# data and runs the launcher against it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec bash scripts/launch-dev.sh "$@"
