#!/usr/bin/env bash
# Builds the Release tree and runs every benchmark of the project, in one run: the figures of the
# README's table, all of them. The store and the shared benchmarks need a database server, so a
# throwaway one runs for the whole run (stopped whatever happens). The run prints the machine and
# its load average before and after, since every figure depends on them. A benchmark past its
# target (or failing) does not stop the others; the run then ends with exit code 1 naming it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)"

services_dir="$(mktemp -d /tmp/vir05-services.XXXXXX)"
trap 'bash scripts/services.sh stop "$services_dir"' EXIT
bash scripts/services.sh start "$services_dir"
. "$services_dir/env"

machine() {
  local cpu memory
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
  memory=$(awk '/^MemTotal:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
  echo "== $1: $(nproc) cores ($cpu), $memory; load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
}

machine "machine"
failed=()
for b in core_bench process_bench link_bench window_bench memory_bench store_bench fleet_bench \
  data_bench shared_bench web_bench; do
  echo "== $b"
  "build/release/bench/$b" || failed+=("$b")
done
echo "== web_render (the fleet page in headless Chromium)"
python3 bench/web_render.py build/release/bench/web_bench || failed+=(web_render)
machine "after the run"
if [ ${#failed[@]} -ne 0 ]; then
  echo "past a target or failed: ${failed[*]}"
  exit 1
fi
