#include "poll/web/api.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <memory>

#include "core/archive_view.h"
#include "core/present/present.h"
#include "model/bytes.h"
#include "model/vocab.h"
#include "poll/web/json.h"
#include "poll/web/metrics_page.h"

namespace vir05::poll::web {

namespace {

const char* StateName(LinkState s) {
    switch (s) {
        case LinkState::Ok:
            return "ok";
        case LinkState::Failed:
            return "failed";
        case LinkState::Never:
            break;
    }
    return "never";
}

void Circuits(JsonWriter& w, const std::vector<CircuitValues>& circuits) {
    w.Key("circuits").BeginArray();
    for (const CircuitValues& v : circuits) {
        w.BeginObject().Key("circuit").Int(v.circuit);
        w.Key("in_error").Bool(CircuitInError(v.errors));
        w.Key("errors").BeginArray();
        for (int bit = 0; bit < kErrorBits; ++bit)
            if ((v.errors >> bit) & 1)
                w.BeginObject()
                    .Key("bit")
                    .Int(bit)
                    .Key("text")
                    .String(kErrorTexts[bit])
                    .EndObject();
        w.EndArray();
        w.Key("temperatures").BeginObject();
        for (std::size_t s = 0; s < kSensorCount; ++s)
            w.Key(SensorName(static_cast<Sensor>(s))).Optional(v.temperatures[s]);
        w.EndObject();
        w.Key("set_point").Optional(v.setPoint);
        w.Key("actual").Optional(v.actual);
        w.Key("valve_percent").Int(v.valvePercent);
        w.EndObject();
    }
    w.EndArray();
}

// The fields of a controller that the fleet list and the controller's own answer share.
void Summary(JsonWriter& w, const ControllerView& c, double now) {
    w.Key("name").String(c.name);
    w.Key("where").String(c.where);
    w.Key("state").String(StateName(c.state));
    w.Key("readings").Int(static_cast<std::int64_t>(c.readings));
    w.Key("failures").Int(static_cast<std::int64_t>(c.failures));
    w.Key("failures_in_a_row").Int(static_cast<std::int64_t>(c.failuresInARow));
    w.Key("last_reading").UtcTime(c.lastReading);
    w.Key("last_reading_age_seconds")
        .NumberIf(c.lastReading > 0, std::max(0.0, now - c.lastReading));
    w.Key("last_success").UtcTime(c.lastSuccess);
    w.Key("last_failure").UtcTime(c.lastFailure);
    w.Key("last_error");
    if (c.lastFailure > 0)
        w.BeginObject().Key("status").Int(c.lastStatus).Key("text").String(c.lastError).EndObject();
    else
        w.Null();
    w.Key("duration_seconds").NumberIf(c.readings > 0, c.lastDuration);
    w.Key("serial").IntIf(c.image != nullptr, c.serial);
    w.Key("soft_version").NumberIf(c.image != nullptr, c.softVer);
    w.Key("clock").TextOrNull(c.image ? c.clock : std::string());
    w.Key("clock_offset_seconds").Optional(c.clockOffset);
    Circuits(w, c.values);
}

// The window's "Текущие" page, group by group, as the presentation fills it.
struct Row {
    const char* control;
    const char* label;  // nullptr: the control's text says what it is
};
struct Group {
    const char* title;
    std::vector<Row> rows;
};

const std::vector<Row>& ClockRows() {
    static const std::vector<Row> rows{{"PanelTime", "Время"},
                                       {"PanelDate", "Дата"},
                                       {"PanelVersion", nullptr},
                                       {"PanelSerial", nullptr},
                                       {"PanelTall", nullptr}};
    return rows;
}

const std::vector<Group>& CircuitGroups() {
    static const std::vector<Group> groups{
        {"Регулирование",
         {{"PanelBase", "Задание"},
          {"PanelReal", "Реальное"},
          {"PanelBase2", "Задание2"},
          {"PanelReal2", "Реальное2"},
          {"treg", "Время регулирования, с"},
          {"KlT", "Время клапана, с"},
          {"PercentKlap", "Положение клапана, %"},
          {"Korr", "Коррекция"}}},
        {"Температуры, °C",
         {{"ValT0", "Т11 (Т3)"},
          {"ValT1", "Т2"},
          {"ValT2", "Тк"},
          {"ValT3", "Тн (наружная)"},
          {"ValT4", "Т21"},
          {"Tn_h", "Тн средняя за час"},
          {"Tn_d", "Тн средняя за сутки"},
          {"dTcrk", "dT циркуляции"},
          {"CalcTp", "Т подачи расчетная"},
          {"CalcTo", "Т обратки расчетная"}}},
        {"Насосы и реле давления",
         {{"Pomp1", "Насос 1"},
          {"Pomp2", "Насос 2"},
          {"Pomp3", "Насос 3"},
          {"Pomp4", "Насос 4"},
          {"DP1", "Pc"},
          {"DP2", "Pр"},
          {"DP3", "Pп"},
          {"DP12", "Pc2"},
          {"DP22", "Pр2"}}},
    };
    return groups;
}

// What a control shows: its text, a spin edit's number as the field writes it, a check box
// as 1 or 0. False when the pass does not set it or hides it.
bool Shown(const ControlState& state, const char* control, std::string& text) {
    const auto it = state.find(control);
    if (it == state.end() || !it->second.visible) return false;
    const ControlValue& v = it->second;
    if (const SpinSpec* spin = FindSpinSpec(control)) {
        text = SpinText(*spin, v.number);
    } else if (!v.text.empty()) {
        text = v.text;
    } else {
        text = v.checked ? "1" : "0";
    }
    return true;
}

void Rows(JsonWriter& w, const ControlState& state, const std::vector<Row>& rows) {
    w.BeginArray();
    for (const Row& r : rows) {
        std::string text;
        if (!Shown(state, r.control, text)) continue;
        w.BeginObject().Key("label");
        if (r.label)
            w.String(r.label);
        else
            w.Null();
        w.Key("value").String(text).EndObject();
    }
    w.EndArray();
}

void CurrentValues(JsonWriter& w, const std::vector<std::uint8_t>& image) {
    auto areas = std::make_unique<MemoryAreas>();
    std::copy(image.begin(), image.end(), areas->DeviceImage());
    PresentationState state;
    ControlState controls;
    PresentImage(*areas, state, controls);
    w.Key("current").BeginObject();
    w.Key("clock");
    Rows(w, controls, ClockRows());
    w.Key("circuits").BeginArray();
    const int circuits = state.snapshot.NumSystems();
    for (int c = 0; c < circuits; ++c) {
        if (c > 0) {
            areas->SelectedCircuit = c;
            controls.clear();
            PresentImage(*areas, state, controls);
        }
        w.BeginObject().Key("circuit").Int(c + 1).Key("groups").BeginArray();
        for (const Group& g : CircuitGroups()) {
            w.BeginObject().Key("title").String(g.title).Key("rows");
            Rows(w, controls, g.rows);
            w.EndObject();
        }
        w.EndArray();
        w.Key("errors").BeginArray();
        for (std::string_view t : ErrorTexts(U16(image.data(), CircuitField(c, rec::Errors))))
            w.String(t);
        w.EndArray().EndObject();
    }
    w.EndArray().EndObject();
}

bool ReadNumber(std::string_view s, int& v) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// "YYYY-MM-DD HH:MM:SS" as seconds on a clock without zone.
std::optional<long long> ArchiveSeconds(const std::string& t) {
    std::tm tm{};
    if (t.size() != 19 || std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &tm.tm_year, &tm.tm_mon,
                                      &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<long long>(timegm(&tm));
}

std::string ArchiveText(long long seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return {};
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace

std::string FleetJson(const FleetSnapshot& s, double now) {
    std::string out;
    out.reserve(256 + s.controllers.size() * 700);
    JsonWriter w(out);
    const PollerFigures& p = s.poller;
    w.BeginObject().Key("now").UtcTime(now);
    w.Key("poller").BeginObject();
    w.Key("host").String(p.host);
    w.Key("started").UtcTime(p.started);
    w.Key("interval_seconds").IntIf(p.interval > 0, p.interval);
    w.Key("rounds").Int(static_cast<std::int64_t>(p.rounds));
    w.Key("last_round_end").UtcTime(p.lastRoundEnd);
    w.Key("last_round_seconds").NumberIf(p.rounds > 0, p.lastRoundSeconds);
    w.Key("database_failures").Int(static_cast<std::int64_t>(p.databaseFailures));
    w.Key("broker");
    if (p.brokerConfigured)
        w.BeginObject()
            .Key("connected")
            .Bool(p.brokerConnected)
            .Key("failures")
            .Int(static_cast<std::int64_t>(p.brokerFailures))
            .Key("messages_dropped")
            .Int(static_cast<std::int64_t>(p.messagesDropped))
            .EndObject();
    else
        w.Null();
    w.EndObject();
    w.Key("controllers").BeginArray();
    for (const ControllerPtr& c : s.controllers) {
        w.BeginObject();
        Summary(w, *c, now);
        w.EndObject();
    }
    w.EndArray().EndObject();
    return out;
}

std::string ControllerJson(const ControllerView& c, const StoredDetails& stored, double now) {
    std::string out;
    JsonWriter w(out);
    w.BeginObject().Key("now").UtcTime(now);
    Summary(w, c, now);
    w.Key("stored");
    if (stored.row) {
        const StoredController& r = *stored.row;
        w.BeginObject().Key("serial").OptionalInt(r.serial);
        w.Key("soft_version").Optional(r.softVer);
        w.Key("circuits").OptionalInt(r.circuits);
        w.Key("last_ok").TextOrNull(r.lastOk);
        w.Key("last_error").TextOrNull(r.lastError);
        w.EndObject();
    } else {
        w.Null();
    }
    if (c.image && c.image->size() == kImageSize)
        CurrentValues(w, *c.image);
    else
        w.Key("current").Null();
    w.Key("recent_readings").BeginArray();
    for (const ReadingSummary& r : stored.readings) {
        w.BeginObject();
        w.Key("started").String(r.started);
        w.Key("finished").String(r.finished);
        w.Key("ok").Bool(r.ok);
        w.Key("status").Int(r.status);
        w.Key("error").String(r.error);
        w.Key("archive_blocks").Int(r.archiveBlocks);
        w.Key("line_bytes").Int(static_cast<std::int64_t>(r.lineBytes));
        w.Key("records_new").OptionalInt(r.recordsNew);
        w.Key("events_new").OptionalInt(r.eventsNew);
        w.EndObject();
    }
    w.EndArray();
    w.Key("store_error").TextOrNull(stored.error);
    w.EndObject();
    return out;
}

std::optional<std::string> ParseArchiveTime(std::string_view text, bool endOfDay) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    const auto field = [&](std::size_t at, std::size_t n, int& v) {
        return at + n <= text.size() && ReadNumber(text.substr(at, n), v);
    };
    if (text.size() < 10 || !field(0, 4, y) || text[4] != '-' || !field(5, 2, mo) ||
        text[7] != '-' || !field(8, 2, d))
        return std::nullopt;
    if (text.size() == 10) {
        if (endOfDay) h = 23, mi = 59, s = 59;
    } else {
        if ((text[10] != 'T' && text[10] != ' ') || !field(11, 2, h) || text.size() < 16 ||
            text[13] != ':' || !field(14, 2, mi))
            return std::nullopt;
        if (text.size() == 19) {
            if (text[16] != ':' || !field(17, 2, s)) return std::nullopt;
        } else if (text.size() != 16) {
            return std::nullopt;
        }
    }
    if (!StampIsPlausible(y, mo, d, h, mi, s)) return std::nullopt;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
    return std::string(buf);
}

std::string ShiftArchiveTime(const std::string& time, long long seconds) {
    const auto t = ArchiveSeconds(time);
    return t ? ArchiveText(*t + seconds) : std::string();
}

std::string ArchiveJson(const ArchiveAnswer& a) {
    std::string out;
    out.reserve(256 + a.rows.size() * 80);
    JsonWriter w(out);
    w.BeginObject();
    w.Key("controller").String(a.controller);
    w.Key("from").String(a.from);
    w.Key("to").String(a.to);
    w.Key("count").Int(static_cast<std::int64_t>(a.rows.size()));
    w.Key("truncated").Bool(a.truncated);
    // Per circuit, column by column: what a chart takes as it is. "time" is the controller's
    // clock as seconds since 1970-01-01 00:00:00 of that clock (no zone).
    w.Key("circuits").BeginArray();
    for (int circuit = 1; circuit <= kCircuitCount; ++circuit) {
        std::vector<const ArchiveRow*> rows;
        std::vector<long long> ms;
        for (const ArchiveRow& r : a.rows)
            if (r.circuit == circuit) {
                const auto t = ArchiveSeconds(r.time);
                if (!t) continue;
                rows.push_back(&r);
                ms.push_back(*t * 1000);
            }
        if (rows.empty()) continue;
        w.BeginObject().Key("circuit").Int(circuit);
        w.Key("gap_seconds").Number(static_cast<double>(GapThreshold(ms)) / 1000.0);
        w.Key("time").BeginArray();
        for (long long t : ms)
            w.Int(t / 1000);
        w.EndArray();
        const auto column = [&](const char* name, auto field) {
            w.Key(name).BeginArray();
            for (const ArchiveRow* r : rows)
                field(*r);
            w.EndArray();
        };
        column("T11", [&](const ArchiveRow& r) { w.Optional(r.t11); });
        column("T2", [&](const ArchiveRow& r) { w.Optional(r.t2); });
        column("Tk", [&](const ArchiveRow& r) { w.Optional(r.tk); });
        column("Tn", [&](const ArchiveRow& r) { w.Optional(r.tn); });
        column("Real", [&](const ArchiveRow& r) { w.Optional(r.real); });
        column("Base", [&](const ArchiveRow& r) { w.Optional(r.base); });
        column("Klap", [&](const ArchiveRow& r) { w.Int(r.klap); });
        column("Errors", [&](const ArchiveRow& r) { w.Int(r.errors); });
        w.EndObject();
    }
    w.EndArray().EndObject();
    return out;
}

}  // namespace vir05::poll::web
