#!/usr/bin/env python3
"""The fleet's web view end to end, as the test command runs it (scripts/web-test.sh):

1. simulated controllers (vir05sim): two that answer, one whose first circuit reports an error
   bit, one that is silent;
2. vir05poll polling them every 2 s with --listen on a free loopback port;
3. a real Prometheus (Debian prometheus) on loopback scraping it every second with the shipped
   alert rules: the target is up, vir05_controller_up is 0 for the silent controller only, and
   the down and the circuit error alerts fire for exactly those controllers;
4. headless Chromium: the fleet page lists every controller with its state (one silent, one in
   error), the controller page's chart draws the archive the API holds; screenshots at 1366x768;
5. the endpoint under hostile clients while the rounds go on, and its end with the poller.

    tests/web/web_stage.py BUILD_DIR SHOT_DIR

Every process it starts is stopped in the end, also on failure; every wait has a bound.
"""

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
from chromium import Chromium  # noqa: E402

NAMES = {"ok1": "ЦТП-1", "ok2": "ЦТП-2", "error": "ЦТП-3 ошибка", "silent": "ЦТП-4 молчит"}
ERROR_BIT = 13  # "Разорван сигнальный контакт"


class StageError(Exception):
    pass


def log(text):
    print("web stage: " + text, flush=True)


def wait_until(what, seconds, probe, every=0.5):
    """Calls probe() until it returns something true; its value, or StageError past the bound."""
    deadline = time.monotonic() + seconds
    last = None
    while True:
        try:
            value = probe()
            if value:
                return value
            last = value
        except Exception as e:  # a server not up yet
            last = e
        if time.monotonic() > deadline:
            raise StageError("%s: not within %d s (last: %r)" % (what, seconds, last))
        time.sleep(every)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url, timeout=10):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return r.read().decode()


class Processes:
    """The processes of the stage, each in a session of its own, ended in reverse order."""

    def __init__(self, folder):
        self.folder = folder
        self.running = []

    def start(self, name, argv, **kwargs):
        out = open(os.path.join(self.folder, name + ".log"), "wb")
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, start_new_session=True, **kwargs)
        self.running.append((name, p, out))
        return p

    def log_of(self, name):
        with open(os.path.join(self.folder, name + ".log"), errors="replace") as f:
            return f.read()

    def stop(self, name, seconds=20):
        for entry in list(self.running):
            if entry[0] == name:
                self._end(entry, seconds)
                self.running.remove(entry)

    def stop_all(self):
        for entry in reversed(self.running):
            self._end(entry, 20)
        self.running.clear()

    @staticmethod
    def _end(entry, seconds):
        name, p, out = entry
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout=seconds)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait(timeout=10)
        out.close()


def make_fleet(build, folder, procs):
    """Starts the simulators and writes the fleet file; returns its path."""
    sim = os.path.join(build, "sim", "vir05sim")
    controllers = []
    for seed, key in enumerate(["ok1", "ok2", "error", "silent"], start=11):
        data = os.path.join(folder, key + ".vi5")
        subprocess.run([sim, "generate", "--seed", str(seed), "--circuits", "2", "-o", data], check=True,
                       stdout=subprocess.DEVNULL, timeout=60)
        # In the image and its shadow: a serial number of its own, the clock set to this
        # machine's local time (as a controller set from a computer keeps it), and the Errors
        # words of both circuits: none, or bit 13 of circuit 1.
        now = time.localtime()
        clock = [now.tm_sec, now.tm_min, now.tm_hour, now.tm_wday + 1, now.tm_mday, now.tm_mon, now.tm_year % 100]
        with open(data, "r+b") as f:
            for base in (0, 1955):
                f.seek(base + 76)
                f.write((500100 + seed).to_bytes(4, "little"))
                f.seek(base)
                f.write(bytes(v if i == 3 else int(str(v), 16) for i, v in enumerate(clock)))
                for circuit in (0, 1):
                    f.seek(base + 105 + 215 * circuit + 21)
                    value = (1 << ERROR_BIT) if key == "error" and circuit == 0 else 0
                    f.write(value.to_bytes(2, "little"))
        ready = os.path.join(folder, key + ".ready")
        argv = [sim, "--tcp", "0", "--file", data, "--ready-file", ready]
        if key == "silent":
            argv += ["--fault", "silence"]
        procs.start("sim-" + key, argv, stdin=subprocess.DEVNULL)
        line = wait_until("simulator " + key, 60, lambda: open(ready).read().strip() if os.path.exists(ready) else "")
        host, port = line.split()[1].rsplit(":", 1)
        controllers.append((NAMES[key], host, int(port)))
    fleet = os.path.join(folder, "fleet.toml")
    with open(fleet, "w") as f:
        f.write('[poll]\ndatabase = "fleet.sqlite"\narchive = "new"\n\n')
        for name, host, port in controllers:
            f.write('[[controller]]\nname = "%s"\nhost = "%s"\nport = %d\naddress = 1\npin = "4629"\n\n'
                    % (name, host, port))
    return fleet


def start_poller(build, fleet, procs):
    poll = os.path.join(build, "poll", "vir05poll")
    p = procs.start("poller", [poll, fleet, "--every", "2s", "--listen", "127.0.0.1:0"], stdin=subprocess.DEVNULL)

    def address():
        if p.poll() is not None:
            raise StageError("vir05poll ended: " + procs.log_of("poller"))
        for line in procs.log_of("poller").splitlines():
            if "listening on http://" in line:
                return line.split("listening on ", 1)[1].split()[0].rstrip("/")
        return None

    base = wait_until("vir05poll's endpoint", 60, address)
    log("poller serves " + base)
    return p, base


def check_prometheus(base, folder, procs):
    port = free_port()
    rules = os.path.join(ROOT, "packaging", "prometheus", "vir05-alerts.yml")
    config = os.path.join(folder, "prometheus.yml")
    target = urllib.parse.urlparse(base).netloc
    with open(config, "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                "rule_files:\n  - %s\n"
                "scrape_configs:\n  - job_name: vir05\n    static_configs:\n      - targets: ['%s']\n"
                % (json.dumps(rules), target))
    procs.start("prometheus", [
        "prometheus", "--config.file=" + config, "--storage.tsdb.path=" + os.path.join(folder, "tsdb"),
        "--web.listen-address=127.0.0.1:%d" % port, "--log.level=warn",
    ], stdin=subprocess.DEVNULL)
    api = "http://127.0.0.1:%d/api/v1/" % port

    def query(q):
        answer = json.loads(get(api + "query?query=" + urllib.parse.quote(q)))
        return {r["metric"].get("controller", ""): float(r["value"][1]) for r in answer["data"]["result"]}

    def target_up():
        targets = json.loads(get(api + "targets"))["data"]["activeTargets"]
        return any(t["health"] == "up" for t in targets)

    wait_until("Prometheus sees the poller up", 120, target_up)
    log("Prometheus scrapes the poller: target up")

    def up_as_expected():
        up = query("vir05_controller_up")
        want = {NAMES[k]: (0.0 if k == "silent" else 1.0) for k in NAMES}
        return up if up == want else None

    log("vir05_controller_up: %s" % wait_until("vir05_controller_up 0 for the silent one only", 180, up_as_expected))

    def firing():
        alerts = json.loads(get(api + "alerts"))["data"]["alerts"]
        found = {}
        for a in alerts:
            if a["state"] == "firing":
                found.setdefault(a["labels"]["alertname"], set()).add(
                    (a["labels"].get("controller"), a["labels"].get("circuit"), a["annotations"].get("description", "")))
        return found

    def expected_alerts():
        f = firing()
        down = {c for c, _, _ in f.get("Vir05ControllerDown", set())}
        errors = {(c, k) for c, k, _ in f.get("Vir05CircuitError", set())}
        if down == {NAMES["silent"]} and errors == {(NAMES["error"], "1")} and "Vir05ControllerClockOff" not in f:
            return f
        return None

    alerts = wait_until("the down and error alerts for exactly those controllers", 240, expected_alerts)
    description = next(iter(alerts["Vir05CircuitError"]))[2]
    if "Разорван сигнальный контакт" not in description:
        raise StageError("the error alert does not name the error: %r" % description)
    log("alerts firing: %s" % sorted((k, sorted(c for c, _, _ in v)) for k, v in alerts.items()))
    procs.stop("prometheus")


def check_browser(base, shots):
    os.makedirs(shots, exist_ok=True)
    with Chromium() as browser:
        page = browser.new_page(1366, 768)
        page.goto(base + "/")

        def states():
            rows = page.evaluate(
                "Array.from(document.querySelectorAll('#fleet .row')).map(r => [r.dataset.name, r.dataset.state, r.dataset.error])")
            got = {name: (state, error) for name, state, error in rows or []}
            want = {NAMES["ok1"]: ("ok", "0"), NAMES["ok2"]: ("ok", "0"),
                    NAMES["error"]: ("ok", "1"), NAMES["silent"]: ("failed", "0")}
            return got if got == want else None

        log("fleet page: %s" % wait_until("the fleet page with every controller in its state", 120, states))
        # Trouble first: the silent one, then the one in error.
        order = page.evaluate("Array.from(document.querySelectorAll('#fleet .row')).map(r => r.dataset.name)")
        if order[:2] != [NAMES["silent"], NAMES["error"]]:
            raise StageError("the fleet page does not put trouble first: %r" % order)
        text = page.evaluate("document.body.innerText")
        for words in ("не ответил", "Разорван сигнальный контакт", "ответил"):
            if words not in text:
                raise StageError("the fleet page does not say %r" % words)
        if "4629" in page.evaluate("document.documentElement.outerHTML"):
            raise StageError("the PIN is on the page")
        page.screenshot(os.path.join(shots, "fleet.png"))

        name = NAMES["error"]
        page.goto(base + "/controller/" + urllib.parse.quote(name))
        page.wait_for("document.body.dataset.chart >= 1", 120)
        archive = json.loads(get(base + "/api/v1/controllers/" + urllib.parse.quote(name) + "/archive"))
        stored = next(c for c in archive["circuits"] if c["circuit"] == 1)
        drawn = page.evaluate("""(() => {
            const chart = Chart.getChart(document.getElementById('chart'));
            const curve = chart.data.datasets.find(d => d.label === 'T11');
            const points = curve.data.filter(p => p.y !== null).length;
            const meta = chart.getDatasetMeta(chart.data.datasets.indexOf(curve));
            const canvas = document.getElementById('chart');
            const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
            let inked = 0;
            for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) inked++;
            return {points, shown: meta.data.length, inked, records: Number(canvas.dataset.records)};
        })()""")
        if not stored["time"] or drawn["records"] != len(stored["time"]):
            raise StageError("the chart holds %r records, the archive %d" % (drawn, len(stored["time"])))
        expected_points = sum(1 for v in stored["T11"] if v is not None)
        if drawn["points"] != expected_points or drawn["inked"] < 5000:
            raise StageError("the chart does not draw the archive: %r (T11 values: %d)" % (drawn, expected_points))
        log("controller page: the chart draws %d records of circuit 1 (%d T11 points, %d pixels inked)"
            % (drawn["records"], drawn["points"], drawn["inked"]))
        text = page.evaluate("document.body.innerText")
        for words in ("Текущие", "Регулирование", "Температуры, °C", "Разорван сигнальный контакт", "успешно"):
            if words not in text:
                raise StageError("the controller page does not show %r" % words)
        page.screenshot(os.path.join(shots, "controller.png"))
        page.evaluate("document.getElementById('archive').scrollIntoView()")
        time.sleep(0.5)
        page.screenshot(os.path.join(shots, "controller-archive.png"))
        errors = page.console_errors()
        if errors:
            raise StageError("the pages wrote errors to the console: %r" % errors)
    log("screenshots in " + shots)


def rounds(base):
    return json.loads(get(base + "/api/v1/controllers"))["poller"]["rounds"]


def check_hostile_clients(base):
    """Silent, endless and malformed clients for longer than a round: the rounds go on, the
    endpoint drops them and answers again."""
    host, port = urllib.parse.urlparse(base).netloc.rsplit(":", 1)
    before = rounds(base)
    sockets = [socket.create_connection((host, int(port)), timeout=10) for _ in range(100)]
    endless = socket.create_connection((host, int(port)), timeout=10)
    endless.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX: " + b"a" * 100000)
    garbage = socket.create_connection((host, int(port)), timeout=10)
    garbage.sendall(b"\x00\xff" * 1000 + b"\r\n\r\n")
    time.sleep(30)  # two rounds, and longer than a request may take
    for s in sockets + [endless, garbage]:
        s.close()
    after = wait_until("the endpoint answering again", 60, lambda: rounds(base))
    if after < before + 1:
        raise StageError("the rounds stopped under hostile clients: %d then %d" % (before, after))
    log("under 100 silent, an endless and a garbage client for 30 s: rounds %d -> %d, the endpoint answers again"
        % (before, after))


def main():
    build, shots = sys.argv[1], sys.argv[2]
    folder = tempfile.mkdtemp(prefix="vir05-web-stage-")
    procs = Processes(folder)
    ok = False
    try:
        fleet = make_fleet(build, folder, procs)
        poller, base = start_poller(build, fleet, procs)
        check_prometheus(base, folder, procs)
        check_browser(base, shots)
        check_hostile_clients(base)
        # The endpoint ends with the poller.
        poller.send_signal(signal.SIGTERM)
        poller.wait(timeout=120)
        try:
            get(base + "/metrics", timeout=5)
            raise StageError("the endpoint still answers after the poller ended")
        except OSError:
            pass
        log("the endpoint ended with the poller (exit code %d)" % poller.returncode)
        ok = True
    finally:
        procs.stop_all()
        if not ok:
            for name in ("poller", "prometheus"):
                path = os.path.join(folder, name + ".log")
                if os.path.exists(path):
                    print("---- %s log (last 3000 characters)" % name)
                    print(open(path, errors="replace").read()[-3000:])
        subprocess.run(["rm", "-rf", folder], check=False)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except StageError as e:
        print("web stage FAILED: %s" % e, file=sys.stderr)
        sys.exit(1)
