// The fleet page: every controller as a row, the ones in trouble first, refreshed every few
// seconds without reloading the page.
"use strict";

const REFRESH_MS = 5000;
const table = document.getElementById("fleet");
const head = table.querySelector(".head");
const body = table.querySelector(".rows");
const filter = document.getElementById("filter");
let fleet = null;      // the last answer
let fetchedAt = 0;     // performance.now() of that answer
let sortKey = "trouble";
let sortDown = false;
let renders = 0;
const collator = new Intl.Collator("ru");

// The value a column sorts by; the first circuit's for the values of a circuit.
const sortValues = {
  name: (c) => c.name,
  trouble: (c) => vir05.trouble(c),
  age: (c) => (c.last_reading_age_seconds === null ? Infinity : c.last_reading_age_seconds),
  errors: (c) => -vir05.errorTexts(c).length,
  t11: (c) => first(c, (k) => k.temperatures.T11),
  t2: (c) => first(c, (k) => k.temperatures.T2),
  tn: (c) => first(c, (k) => k.temperatures.Tn),
  setpoint: (c) => first(c, (k) => k.set_point),
  valve: (c) => first(c, (k) => k.valve_percent),
  failure: (c) => (c.last_error ? c.last_error.text : ""),
};

function first(c, get) {
  const v = c.circuits.length ? get(c.circuits[0]) : null;
  return v === null || v === undefined ? -Infinity : v;
}

function compare(a, b) {
  const va = sortValues[sortKey](a);
  const vb = sortValues[sortKey](b);
  let d = typeof va === "string" ? collator.compare(va, vb) : va < vb ? -1 : va > vb ? 1 : 0;
  if (d === 0) d = collator.compare(a.name, b.name);
  return sortDown ? -d : d;
}

// One line per circuit inside a cell.
function perCircuit(c, text) {
  if (!c.circuits.length) return "—";
  return c.circuits
    .map((k) => "<div>" + (c.circuits.length > 1 ? '<span class="k">' + k.circuit + "</span>" : "") + text(k) + "</div>")
    .join("");
}

function row(c, elapsed) {
  const e = vir05.escape;
  const trouble = vir05.trouble(c);
  const inError = c.circuits.some((k) => k.in_error);
  const cls = ["row-failed", "row-error", "row-never", "row-ok"][trouble];
  const age = c.last_reading_age_seconds === null ? null : c.last_reading_age_seconds + elapsed;
  // Known only from a good reading: "—" for a controller never read, "нет" for none set.
  const errors = !c.circuits.length
    ? "—"
    : inError
      ? perCircuit(c, (k) => (k.errors.length ? '<span class="errors">' + k.errors.map((x) => e(x.text)).join("; ") + "</span>" : "нет"))
      : "нет";
  const failure = c.last_error
    ? '<span title="' + e(vir05.localTime(c.last_failure)) + '">' + e(c.last_error.text || "код " + c.last_error.status) + "</span>"
    : "";
  const cell = (cls, html, title) =>
    '<div role="cell"' + (cls ? ' class="' + cls + '"' : "") + (title ? ' title="' + e(title) + '"' : "") + ">" + html + "</div>";
  return (
    '<div role="row" class="row ' + cls + '" data-name="' + e(c.name) + '" data-state="' + c.state + '" data-error="' + (inError ? 1 : 0) + '">' +
    cell("", '<a href="' + e(vir05.controllerUrl(c.name)) + '">' + e(c.name) + '</a><div class="where">' + e(c.where) + "</div>") +
    cell("", '<span class="badge badge-' + c.state + '">' + vir05.stateText[c.state] + "</span>" +
      (c.failures_in_a_row > 1 ? '<div class="where">сбоев подряд: ' + c.failures_in_a_row + "</div>" : "")) +
    cell("", vir05.age(age), vir05.localTime(c.last_reading)) +
    cell("", errors) +
    cell("num", perCircuit(c, (k) => vir05.number(k.temperatures.T11))) +
    cell("num", perCircuit(c, (k) => vir05.number(k.temperatures.T2))) +
    cell("num", perCircuit(c, (k) => vir05.number(k.temperatures.Tn))) +
    cell("num", perCircuit(c, (k) => vir05.number(k.set_point) + " / " + vir05.number(k.actual))) +
    cell("num", perCircuit(c, (k) => String(k.valve_percent))) +
    cell("failure", failure) +
    "</div>"
  );
}

function render() {
  if (!fleet) return;
  const started = performance.now();
  const elapsed = (performance.now() - fetchedAt) / 1000;
  const wanted = filter.value.trim().toLocaleLowerCase("ru");
  const shown = fleet.controllers.filter((c) => !wanted || c.name.toLocaleLowerCase("ru").includes(wanted));
  shown.sort(compare);
  body.innerHTML = shown.map((c) => row(c, elapsed)).join("");
  const counts = [0, 0, 0, 0];
  for (const c of fleet.controllers) counts[vir05.trouble(c)]++;
  document.getElementById("summary").innerHTML =
    "Всего <b>" + fleet.controllers.length + "</b>" +
    ' · <span class="c-failed">не ответили ' + counts[0] + "</span>" +
    ' · <span class="c-error">с ошибками ' + counts[1] + "</span>" +
    ' · <span class="c-never">не опрошены ' + counts[2] + "</span>" +
    ' · <span class="c-ok">в порядке ' + counts[3] + "</span>" +
    (shown.length !== fleet.controllers.length ? " · показано " + shown.length : "");
  // For the benchmark and the browser test: when the table was first complete, and how long the
  // last render took.
  if (!window.vir05FirstRender) {
    window.vir05FirstRender = performance.now();
    requestAnimationFrame(() => setTimeout(() => (window.vir05FirstPaint = performance.now())));
  }
  window.vir05RenderMs = performance.now() - started;
  document.body.dataset.renders = String(++renders);
}

function describePoller(p) {
  const parts = ["опросчик " + vir05.escape(p.host)];
  if (p.interval_seconds) parts.push("раунд каждые " + vir05.offset(p.interval_seconds).replace("+", ""));
  parts.push("раундов: " + p.rounds);
  if (p.last_round_end) parts.push("последний закончен " + vir05.localTime(p.last_round_end) + " за " + vir05.number(p.last_round_seconds, 1) + " с");
  if (p.database_failures) parts.push('<span class="c-failed">сбоев базы данных: ' + p.database_failures + "</span>");
  if (p.broker) parts.push(p.broker.connected ? "брокер MQTT на связи" : '<span class="c-failed">брокер MQTT недоступен</span>');
  return parts.join(" · ");
}

async function refresh() {
  const problem = document.getElementById("problem");
  try {
    fleet = await vir05.fetchJson("/api/v1/controllers");
    fetchedAt = performance.now();
    problem.hidden = true;
    document.getElementById("poller").innerHTML = describePoller(fleet.poller);
    document.getElementById("updated").textContent = "обновлено " + new Date().toLocaleTimeString("ru-RU");
    render();
  } catch (e) {
    problem.textContent = "Нет данных от опросчика: " + e.message + ". Показаны последние полученные.";
    problem.hidden = false;
  }
  setTimeout(refresh, REFRESH_MS);
}

for (const th of head.children) {
  th.addEventListener("click", () => {
    const key = th.dataset.key;
    sortDown = key === sortKey ? !sortDown : false;
    sortKey = key;
    for (const other of head.children) other.classList.remove("sorted", "down");
    th.classList.add("sorted");
    if (sortDown) th.classList.add("down");
    render();
  });
}
filter.addEventListener("input", render);
refresh();
