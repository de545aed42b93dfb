#!/usr/bin/env bash
# The Windows stage of the test command (scripts/test.sh), in two halves:
#   bash scripts/windows/test-stage.sh start    # right after the packages are installed
#   bash scripts/windows/test-stage.sh finish   # after the Linux stages (needs build/release)
# "start" builds the Windows version in the background at the lowest CPU priority (the cross Qt
# unless cached, then scripts/windows.sh), so that it uses what the Linux stages leave idle
# while they wait on timers and on one-core fuzzing. Should the test command end before
# "finish" (a failed Linux stage), the background build ends with it. "finish" waits for the
# build and runs the tests under wine (scripts/windows/wine-test.sh). The build's log is
# build/windows/background.log.
set -euo pipefail
cd "$(dirname "$0")/../.."
state=build/windows
mkdir -p "$state"
pidfile="$state/background.pid"
log="$state/background.log"

case "${1:-}" in
  start)
    # The guard is the leader of a process group of its own: when the test command ($PPID) is
    # gone, it ends the whole group, the compilers included.
    setsid bash -c '
      owner=$1
      ( VIR05_SKIP_DEPS=1 VIR05_WINDOWS_NICE=19 nice -n 19 bash scripts/windows.sh ) &
      build=$!
      while kill -0 "$build" 2>/dev/null; do
        if ! kill -0 "$owner" 2>/dev/null; then kill -TERM -- "-$$"; fi
        sleep 2
      done
      wait "$build"
      echo "background build: exit $?"
    ' windows-stage "$PPID" >"$log" 2>&1 </dev/null &
    echo $! >"$pidfile"
    echo "windows: building in the background (log $log)"
    ;;
  finish)
    started=$(date +%s)
    if [[ -f "$pidfile" ]]; then
      pid="$(cat "$pidfile")"
      while kill -0 "$pid" 2>/dev/null; do sleep 2; done
      rm -f "$pidfile"
    fi
    echo "windows: waited $(($(date +%s) - started)) s for the background build"
    grep -E '^(== windows:|cross Qt: (building|done))' "$log" || true
    if ! tail -n 1 "$log" | grep -qx 'background build: exit 0'; then
      tail -n 40 "$log"
      echo "windows: the background build failed"
      exit 1
    fi
    bash scripts/windows/wine-test.sh
    ;;
  *)
    echo "usage: $0 start|finish" >&2
    exit 2
    ;;
esac
