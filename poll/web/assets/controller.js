// One controller's page: identity, the current values as the window's "Текущие" page groups
// them, its recent readings, and its archive as the window's chart draws it.
"use strict";

const REFRESH_MS = 10000;
const name = decodeURIComponent(location.pathname.replace(/^\/controller\//, ""));
const api = "/api/v1/controllers/" + encodeURIComponent(name);
const e = vir05.escape;

// The window's chart: its curves, their titles and axes; the set point drawn twice as wide.
const CURVES = [
  { key: "T11", title: "T11", color: "#d62728" },
  { key: "T2", title: "T2", color: "#1f77b4" },
  { key: "Tk", title: "Tк", color: "#ff7f0e" },
  { key: "Tn", title: "Tн", color: "#2ca02c" },
  { key: "T21", title: "T21", color: "#9467bd" },
  { key: "Klap", title: "Klap", color: "#7f7f7f", left: true },
  { key: "Base", title: "TЗ", color: "#000000", width: 2 },
  { key: "Real", title: "TР", color: "#8c564b" },
];

let chart = null;
let archive = null;     // the last archive answer
let anchor = null;      // the newest record's time of the default answer (store form)

function pad(n) {
  return String(n).padStart(2, "0");
}

// Archive times are the controller's clock: seconds on a clock without zone, shown as they are.
function clockText(seconds, withSeconds) {
  const d = new Date(seconds * 1000);
  const text = pad(d.getUTCDate()) + "." + pad(d.getUTCMonth() + 1) + " " + pad(d.getUTCHours()) + ":" + pad(d.getUTCMinutes());
  return withSeconds ? d.getUTCFullYear() + " " + text + ":" + pad(d.getUTCSeconds()) : text;
}

function storeTime(seconds) {
  const d = new Date(seconds * 1000);
  return d.getUTCFullYear() + "-" + pad(d.getUTCMonth() + 1) + "-" + pad(d.getUTCDate()) + "T" + pad(d.getUTCHours()) + ":" + pad(d.getUTCMinutes()) + ":" + pad(d.getUTCSeconds());
}

function storeSeconds(text) {
  const m = /^(\d{4})-(\d\d)-(\d\d)[ T](\d\d):(\d\d)(?::(\d\d))?$/.exec(text);
  return m ? Date.UTC(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +(m[6] || 0)) / 1000 : null;
}

function pairs(rows) {
  return rows.map(([label, value]) => "<tr><th>" + e(label) + "</th><td>" + value + "</td></tr>").join("");
}

function showController(c) {
  document.title = c.name + " — ВИР-05";
  document.getElementById("name").textContent = c.name;
  const trouble = vir05.trouble(c);
  document.getElementById("state").innerHTML =
    '<span class="badge badge-' + c.state + '">' + vir05.stateText[c.state] + "</span>" +
    (trouble === 1 ? ' <span class="badge badge-error">есть ошибки</span>' : "");
  const stored = c.stored || {};
  const serial = c.serial !== null ? c.serial : stored.serial;
  const version = c.soft_version !== null ? c.soft_version : stored.soft_version;
  const circuits = c.circuits.length || stored.circuits;
  document.querySelector("#identity tbody").innerHTML = pairs([
    ["Серийный номер", serial != null ? e(serial) : "—"],
    ["Версия ПО", version != null ? e(vir05.number(version)) : "—"],
    ["Контуров", circuits ? e(circuits) : "—"],
    ["Подключение", e(c.where)],
    ["Часы контроллера", c.clock ? e(c.clock) : "—"],
    ["Расхождение часов", e(vir05.offset(c.clock_offset_seconds))],
    ["Последнее чтение", e(vir05.localTime(c.last_reading)) + (c.last_reading ? " (" + vir05.age(c.last_reading_age_seconds) + ")" : "")],
    ["Последнее успешное", e(vir05.localTime(c.last_success || stored.last_ok))],
    ["Последний сбой", c.last_error ? e(vir05.localTime(c.last_failure)) + ": " + e(c.last_error.text) : stored.last_error ? e(stored.last_error) : "—"],
    ["Чтений с запуска опросчика", e(c.readings) + ", сбоев " + e(c.failures)],
  ]);
  showCurrent(c.current);
  showReadings(c.recent_readings, c.store_error);
  const select = document.getElementById("circuit");
  const count = Math.max(1, circuits || 1);
  if (select.options.length !== count) {
    select.innerHTML = "";
    for (let k = 1; k <= count; k++) select.add(new Option(String(k), String(k)));
  }
}

function showCurrent(current) {
  const box = document.getElementById("current");
  if (!current) {
    box.innerHTML = '<p class="none">Опросчик ещё не прочитал этот контроллер с момента запуска.</p>';
    return;
  }
  const clock = current.clock.map((r) => (r.label ? e(r.label) + " " : "") + "<b>" + e(r.value) + "</b>").join(" · ");
  let html = '<p class="clock">' + clock + "</p>";
  for (const k of current.circuits) {
    html += '<div class="circuit"><h3>Контур ' + k.circuit + "</h3>";
    for (const g of k.groups) {
      html += '<table class="pairs"><caption>' + e(g.title) + "</caption><tbody>" + pairs(g.rows.map((r) => [r.label, e(r.value)])) + "</tbody></table>";
    }
    html += '<table class="pairs"><caption>Ошибки</caption><tbody><tr><td class="' + (k.errors.length ? "errors" : "none") + '">' +
      (k.errors.length ? k.errors.map(e).join("<br>") : "нет") + "</td></tr></tbody></table></div>";
  }
  box.innerHTML = html;
}

function showReadings(readings, storeError) {
  const body = document.querySelector("#readings tbody");
  if (storeError) {
    body.innerHTML = '<tr><td colspan="6" class="errors">База данных не прочитана: ' + e(storeError) + "</td></tr>";
    return;
  }
  if (!readings.length) {
    body.innerHTML = '<tr><td colspan="6" class="none">В базе данных нет чтений этого контроллера.</td></tr>';
    return;
  }
  body.innerHTML = readings
    .map((r) =>
      '<tr class="' + (r.ok ? "" : "row-failed") + '"><td>' + e(vir05.localTime(r.started)) + "</td><td>" +
      (r.ok ? "успешно" : "ошибка " + e(r.status) + ": " + e(r.error)) + '</td><td class="num">' + e(r.archive_blocks) +
      '</td><td class="num">' + e(r.line_bytes) + '</td><td class="num">' + (r.records_new ?? "—") +
      '</td><td class="num">' + (r.events_new ?? "—") + "</td></tr>")
    .join("");
}

// The points of one curve, with a break wherever the records have a gap.
function points(k, key) {
  const out = [];
  const values = k[key];
  for (let i = 0; i < k.time.length; i++) {
    if (i > 0 && k.time[i] - k.time[i - 1] > k.gap_seconds) out.push({ x: (k.time[i] + k.time[i - 1]) / 2, y: null });
    out.push({ x: k.time[i], y: values ? values[i] : null });
  }
  return out;
}

// A step of the time axis that gives about eight labels on whole minutes, hours or days.
function timeStep(span) {
  const steps = [60, 300, 600, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800];
  return steps.find((s) => span / s <= 10) || 2592000;
}

function drawChart() {
  const info = document.getElementById("archiveInfo");
  const canvas = document.getElementById("chart");
  if (typeof Chart === "undefined") {
    info.textContent = "График недоступен: библиотека графиков (пакет libjs-chart.js) не установлена.";
    return;
  }
  const circuit = Number(document.getElementById("circuit").value || 1);
  const k = archive && archive.circuits.find((x) => x.circuit === circuit);
  const datasets = CURVES.map((c) => ({
    label: c.title,
    data: k ? points(k, c.key) : [],
    borderColor: c.color,
    backgroundColor: c.color,
    borderWidth: c.width || 1,
    pointRadius: 0,
    spanGaps: false,
    yAxisID: c.left ? "valve" : "temp",
  }));
  const span = k && k.time.length > 1 ? k.time[k.time.length - 1] - k.time[0] : 86400;
  const step = timeStep(span);
  if (!chart) {
    chart = new Chart(canvas, {
      type: "line",
      data: { datasets },
      options: {
        animation: false,
        parsing: false,
        normalized: true,
        maintainAspectRatio: false,
        interaction: { mode: "nearest", axis: "x", intersect: false },
        scales: {
          x: { type: "linear", ticks: { stepSize: step, callback: (v) => clockText(v, false), maxRotation: 0, autoSkipPadding: 20 } },
          temp: { position: "right", title: { display: true, text: "°C" } },
          valve: { position: "left", title: { display: true, text: "Клапан, %" }, grid: { drawOnChartArea: false } },
        },
        plugins: {
          legend: { position: "top" },
          tooltip: {
            callbacks: {
              title: (items) => (items.length ? clockText(items[0].parsed.x, true) : ""),
              label: (item) => item.dataset.label + ": " + item.parsed.y.toLocaleString("en-US", { maximumFractionDigits: 3 }),
            },
          },
        },
      },
    });
  } else {
    chart.data.datasets = datasets;
    chart.options.scales.x.ticks.stepSize = step;
    chart.update();
  }
  const drawn = k ? k.time.length : 0;
  canvas.dataset.records = String(drawn);
  canvas.dataset.circuit = String(circuit);
  info.textContent = archive
    ? "записей за период: " + drawn + " (" + archive.from + " — " + archive.to + ", часы контроллера)" + (archive.truncated ? "; показаны самые новые " + archive.count : "")
    : "";
  document.body.dataset.chart = String(Number(document.body.dataset.chart || 0) + 1);
}

async function loadArchive() {
  const period = document.getElementById("period").value;
  let query = "";
  if (period === "custom") {
    const from = document.getElementById("from").value;
    const to = document.getElementById("to").value;
    if (!from || !to) return;
    query = "?from=" + encodeURIComponent(from) + "&to=" + encodeURIComponent(to);
  } else if (anchor !== null && period !== "86400") {
    query = "?from=" + storeTime(anchor - Number(period)) + "&to=" + storeTime(anchor);
  }
  const info = document.getElementById("archiveInfo");
  info.textContent = "читается архив…";
  try {
    archive = await vir05.fetchJson(api + "/archive" + query, 30000);
    if (!query) {
      anchor = storeSeconds(archive.to);
      if (anchor !== null) {
        document.getElementById("to").value = storeTime(anchor);
        document.getElementById("from").value = storeTime(anchor - 86400);
      }
    }
    drawChart();
  } catch (err) {
    info.textContent = "Архив не прочитан: " + err.message;
  }
}

async function refresh() {
  const problem = document.getElementById("problem");
  try {
    const c = await vir05.fetchJson(api);
    problem.hidden = true;
    showController(c);
    document.getElementById("updated").textContent = "обновлено " + new Date().toLocaleTimeString("ru-RU");
  } catch (err) {
    problem.textContent = "Нет данных от опросчика: " + err.message;
    problem.hidden = false;
  }
  setTimeout(refresh, REFRESH_MS);
}

document.getElementById("period").addEventListener("change", (ev) => {
  document.getElementById("custom").hidden = ev.target.value !== "custom";
  if (ev.target.value !== "custom") loadArchive();
});
document.getElementById("show").addEventListener("click", loadArchive);
document.getElementById("circuit").addEventListener("change", drawChart);
refresh().then(loadArchive);
