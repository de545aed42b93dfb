// What both pages share: fetching the API, texts and numbers as the pages show them.
"use strict";

const vir05 = {
  // The API's answer as an object; a bounded wait, so that a stalled poller shows as such.
  async fetchJson(url, timeoutMs = 15000) {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), timeoutMs);
    try {
      const res = await fetch(url, { signal: abort.signal, cache: "no-store" });
      if (!res.ok) {
        const text = (await res.text()).trim();
        throw new Error(text || "HTTP " + res.status);
      }
      return await res.json();
    } catch (e) {
      if (e.name === "AbortError") throw new Error("опросчик не ответил за " + timeoutMs / 1000 + " с");
      throw e;
    } finally {
      clearTimeout(timer);
    }
  },

  escape(text) {
    return String(text).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);
  },

  // A temperature or other value: "." as separator, "—" for none.
  number(v, digits = 2) {
    if (v === null || v === undefined || !isFinite(v)) return "—";
    return String(Number(v.toFixed(digits)));
  },

  age(seconds) {
    if (seconds === null || seconds === undefined) return "—";
    const s = Math.max(0, Math.round(seconds));
    if (s < 60) return s + " с назад";
    const m = Math.floor(s / 60);
    if (m < 60) return m + " мин назад";
    const h = Math.floor(m / 60);
    if (h < 48) return h + " ч " + (m % 60) + " мин назад";
    return Math.floor(h / 24) + " сут назад";
  },

  // A signed duration such as a clock's offset: "+3 мин 12 с", "−4 с", "0 с".
  offset(seconds) {
    if (seconds === null || seconds === undefined) return "—";
    const sign = seconds > 0 ? "+" : seconds < 0 ? "−" : "";
    let s = Math.abs(Math.round(seconds));
    const parts = [];
    const d = Math.floor(s / 86400);
    s %= 86400;
    const h = Math.floor(s / 3600);
    s %= 3600;
    const m = Math.floor(s / 60);
    s %= 60;
    if (d) parts.push(d + " сут");
    if (h) parts.push(h + " ч");
    if (m) parts.push(m + " мин");
    if (s || !parts.length) parts.push(s + " с");
    return sign + parts.join(" ");
  },

  // A UTC time of the poller in the browser's local time.
  localTime(iso) {
    if (!iso) return "—";
    const t = new Date(iso);
    return isNaN(t) ? iso : t.toLocaleString("ru-RU");
  },

  stateText: { ok: "ответил", failed: "не ответил", never: "ещё не опрошен" },

  // A controller's trouble, for sorting and colour: 0 failed, 1 errors set, 2 never read, 3 fine.
  trouble(c) {
    if (c.state === "failed") return 0;
    if (c.circuits.some((k) => k.in_error)) return 1;
    if (c.state === "never") return 2;
    return 3;
  },

  errorTexts(c) {
    const out = [];
    for (const k of c.circuits) for (const e of k.errors) out.push((c.circuits.length > 1 ? k.circuit + ": " : "") + e.text);
    return out;
  },

  controllerUrl(name) {
    return "/controller/" + encodeURIComponent(name);
  },
};
