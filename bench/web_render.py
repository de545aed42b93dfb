#!/usr/bin/env python3
"""The fleet page of 2000 controllers rendered in headless Chromium: from the start of the
page's navigation to its table drawn (the first paint after the first render), five loads; and
the time of one refresh's render. Serves the fleet with `web_bench --serve`.

    bench/web_render.py build/release/bench/web_bench [SHOT_DIR]

Prints one table line per figure; exit code 1 past the target (1 s).
"""

import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
from chromium import Chromium  # noqa: E402

TARGET_MS = 1000


def main():
    bench = sys.argv[1]
    shots = sys.argv[2] if len(sys.argv) > 2 else None
    server = subprocess.Popen([bench, "--serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline().split()
        if len(line) != 2 or line[0] != "PORT":
            raise SystemExit("web_bench --serve did not start")
        url = "http://127.0.0.1:%s/" % line[1]
        firsts, renders = [], []
        with Chromium() as browser:
            for _ in range(5):
                page = browser.new_page(1366, 768)
                page.goto(url)
                page.wait_for("window.vir05FirstPaint", 60)
                firsts.append(page.evaluate("window.vir05FirstPaint"))
                rows = page.evaluate("document.querySelectorAll('#fleet .row').length")
                # A refresh: the same table built again from the last answer.
                page.evaluate("document.getElementById('filter').dispatchEvent(new Event('input'))")
                renders.append(page.evaluate("window.vir05RenderMs"))
            if shots:
                page.screenshot(os.path.join(shots, "fleet-2000.png"))
        median = statistics.median(firsts)
        print("fleet page of %d controllers in Chromium (1366x768): drawn %.0f ms after navigation "
              "(median of 5; %.0f to %.0f ms); a refresh's render %.0f ms (target < %d ms)"
              % (rows, median, min(firsts), max(firsts), statistics.median(renders), TARGET_MS))
        return 0 if max(firsts) < TARGET_MS else 1
    finally:
        server.stdin.close()
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


if __name__ == "__main__":
    sys.exit(main())
