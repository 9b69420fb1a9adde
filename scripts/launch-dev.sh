#!/usr/bin/env bash
# Starts the local web service (when built) and the launcher against it.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/dev
if [ -x "$bin/tools/devservice/vantelo-devservice" ]; then
  # Sign-ins, reactions and install reports survive restarts in the build folder.
  "$bin/tools/devservice/vantelo-devservice" --port 8787 --data tools/devservice/data --files "$bin/demo/files" \
    --state "$bin/devservice-state.json" --quiet &
  service=$!
  trap 'kill $service 2>/dev/null || true' EXIT
  for _ in $(seq 50); do
    curl -fs -o /dev/null http://127.0.0.1:8787/api/health && break
    kill -0 "$service" 2>/dev/null || { echo "The local web service did not start." >&2; exit 1; }
    sleep 0.1
  done
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$bin/src/cmd/vantelo" ]; then
  "$bin/src/cmd/vantelo" "$@"
else
  echo "No display: running the headless launcher (JSON lines on standard input)." >&2
  "$bin/src/cmd/vantelo-headless" --service-url http://127.0.0.1:8787
fi
