#!/usr/bin/env bash
# The poller's web view end to end (tests/web/web_stage.py): simulated controllers, vir05poll
# with --listen, a real Prometheus on loopback scraping it every second with the shipped alert
# rules, and headless Chromium on its pages; the screenshots (1366x768) go to
# BUILD/web-shots, or VIR05_WEB_SHOTS. Every server and browser it starts is stopped, also on
# failure.
#
#   bash scripts/web-test.sh [BUILD]      (default build/release, built with vir05poll)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
shots="${VIR05_WEB_SHOTS:-$build/web-shots}"
for program in "$build/poll/vir05poll" "$build/sim/vir05sim"; do
  if [ ! -x "$program" ]; then
    echo "web-test: $program is missing (build the Release tree first)" >&2
    exit 1
  fi
done
for tool in prometheus /usr/bin/chromium python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "web-test: $tool is missing (scripts/install-deps.sh)" >&2
    exit 1
  fi
done
python3 tests/web/web_stage.py "$build" "$shots"
