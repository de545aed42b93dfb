// The fleet page: every controller as a row, the ones in trouble first, refreshed every few
// seconds without reloading the page.
"use strict";

const REFRESH_MS = 5000;
const table = document.getElementById("fleet");
const body = table.tBodies[0];
const filter = document.getElementById("filter");
let fleet = null;      // the last answer
let fetchedAt = 0;     // performance.now() of that answer
let sortKey = "trouble";
let sortDown = false;
let renders = 0;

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
  let d = typeof va === "string" ? va.localeCompare(vb, "ru") : va < vb ? -1 : va > vb ? 1 : 0;
  if (d === 0) d = a.name.localeCompare(b.name, "ru");
  return sortDown ? -d : d;
}

// One line per circuit inside a cell.
function perCircuit(c, text) {
  if (!c.circuits.length) return "—";
  return c.circuits
    .map((k) => '<div class="line">' + (c.circuits.length > 1 ? '<span class="k">' + k.circuit + "</span>" : "") + text(k) + "</div>")
    .join("");
}

function row(c, elapsed) {
  const e = vir05.escape;
  const trouble = vir05.trouble(c);
  const inError = c.circuits.some((k) => k.in_error);
  const cls = ["row-failed", "row-error", "row-never", "row-ok"][trouble];
  const age = c.last_reading_age_seconds === null ? null : c.last_reading_age_seconds + elapsed;
  const errors = c.circuits.some((k) => k.errors.length)
    ? perCircuit(c, (k) => (k.errors.length ? k.errors.map((x) => e(x.text)).join("; ") : "нет"))
    : c.state === "never" ? "—" : "нет";
  const failure = c.last_error
    ? '<span title="' + e(vir05.localTime(c.last_failure)) + '">' + e(c.last_error.text || "код " + c.last_error.status) + "</span>"
    : "";
  return (
    '<tr class="' + cls + '" data-name="' + e(c.name) + '" data-state="' + c.state + '" data-error="' + (inError ? 1 : 0) + '">' +
    '<td><a href="' + e(vir05.controllerUrl(c.name)) + '">' + e(c.name) + '</a><div class="where">' + e(c.where) + "</div></td>" +
    '<td><span class="badge badge-' + c.state + '">' + vir05.stateText[c.state] + "</span>" +
    (c.failures_in_a_row > 1 ? '<div class="where">сбоев подряд: ' + c.failures_in_a_row + "</div>" : "") + "</td>" +
    '<td title="' + e(vir05.localTime(c.last_reading)) + '">' + vir05.age(age) + "</td>" +
    '<td class="errors">' + errors + "</td>" +
    '<td class="num">' + perCircuit(c, (k) => vir05.number(k.temperatures.T11)) + "</td>" +
    '<td class="num">' + perCircuit(c, (k) => vir05.number(k.temperatures.T2)) + "</td>" +
    '<td class="num">' + perCircuit(c, (k) => vir05.number(k.temperatures.Tn)) + "</td>" +
    '<td class="num">' + perCircuit(c, (k) => vir05.number(k.set_point) + " / " + vir05.number(k.actual)) + "</td>" +
    '<td class="num">' + perCircuit(c, (k) => String(k.valve_percent)) + "</td>" +
    '<td class="failure">' + failure + "</td></tr>"
  );
}

function render() {
  if (!fleet) return;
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

for (const th of table.tHead.rows[0].cells) {
  th.addEventListener("click", () => {
    const key = th.dataset.key;
    sortDown = key === sortKey ? !sortDown : false;
    sortKey = key;
    for (const other of table.tHead.rows[0].cells) other.classList.remove("sorted", "down");
    th.classList.add("sorted");
    if (sortDown) th.classList.add("down");
    render();
  });
}
filter.addEventListener("input", render);
refresh();
