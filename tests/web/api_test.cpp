// The JSON API the pages read: the fleet, one controller with the window's current values, the
// archive as chart columns; always valid JSON, whatever a name or an error text holds.
#include "poll/web/api.h"

#include <gtest/gtest.h>

#include "core/present/present.h"
#include "poll/web/json.h"
#include "web_fixture.h"

namespace vir05::poll::web::test {
namespace {

TEST(Api, TheFleetListsEveryControllerWithItsStateAndValues) {
    FleetView view(TcpFleet({"A", "B", "C"}), "p", 60, 1796983000);
    auto image = Image(1);
    PutU16(image.data(), CircuitField(1, rec::Errors), 0x0002);
    PutI16(image.data(), CircuitField(0, rec::T11), 5981);
    PutI16(image.data(), CircuitField(0, rec::T2), 30000);
    view.OnReading(Timed(GoodReading("A", image), 2));
    view.OnReading(Timed(FailedReading("B", 1, "Нет ответа", "2026-12-11T10:00:05Z"), 9));
    const QJsonObject fleet = ParseObject(FleetJson(view.Take(), 1796983215));
    EXPECT_EQ(Str(fleet["now"]), "2026-12-11T10:00:15Z");
    EXPECT_EQ(fleet["poller"].toObject()["interval_seconds"].toInt(), 60);
    EXPECT_TRUE(fleet["poller"].toObject()["broker"].isNull());
    const QJsonArray list = fleet["controllers"].toArray();
    ASSERT_EQ(list.size(), 3);

    const QJsonObject a = list[0].toObject();
    EXPECT_EQ(Str(a["name"]), "A");
    EXPECT_EQ(Str(a["state"]), "ok");
    EXPECT_EQ(a["serial"].toInteger(), 500001);
    EXPECT_DOUBLE_EQ(a["last_reading_age_seconds"].toDouble(), 13);
    const QJsonArray circuits = a["circuits"].toArray();
    ASSERT_EQ(circuits.size(), 2);
    EXPECT_DOUBLE_EQ(circuits[0].toObject()["temperatures"].toObject()["T11"].toDouble(), 59.81);
    EXPECT_TRUE(circuits[0].toObject()["temperatures"].toObject()["T2"].isNull());
    EXPECT_FALSE(circuits[0].toObject()["in_error"].toBool());
    const QJsonObject c2 = circuits[1].toObject();
    EXPECT_TRUE(c2["in_error"].toBool());
    ASSERT_EQ(c2["errors"].toArray().size(), 1);
    EXPECT_EQ(Str(c2["errors"].toArray()[0].toObject()["text"]), "Ошибка Т2");

    const QJsonObject b = list[1].toObject();
    EXPECT_EQ(Str(b["state"]), "failed");
    EXPECT_EQ(Str(b["last_error"].toObject()["text"]), "Нет ответа");
    EXPECT_TRUE(b["serial"].isNull());
    EXPECT_TRUE(b["circuits"].toArray().isEmpty());

    const QJsonObject c = list[2].toObject();
    EXPECT_EQ(Str(c["state"]), "never");
    EXPECT_TRUE(c["last_reading"].isNull());
    EXPECT_TRUE(c["last_reading_age_seconds"].isNull());
}

TEST(Api, AnswersStayValidJsonWhateverTheTextsHold) {
    // Markup in a name, control characters, and an error text that is not UTF-8 (a server's
    // message in another code page).
    FleetView view(TcpFleet({"</script><b>\"x\"\\", "tab\there"}), "p", 0, 0);
    view.OnReading(Timed(FailedReading("tab\there", 1, std::string("bad \xff\xfe bytes \x01")), 1));
    const std::string text = FleetJson(view.Take(), 0);
    const QJsonArray list = ParseObject(text)["controllers"].toArray();
    EXPECT_EQ(Str(list[0].toObject()["name"]), "</script><b>\"x\"\\");
    EXPECT_EQ(Str(list[1].toObject()["name"]), "tab\there");
    EXPECT_EQ(Str(list[1].toObject()["last_error"].toObject()["text"]),
              "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes \x01");
}

// The controller's answer groups the current values as the window's "Текущие" page, with the
// texts the window's presentation gives them.
TEST(Api, AControllerShowsTheWindowsCurrentValues) {
    FleetView view(TcpFleet({"A"}), "p", 0, 0);
    auto image = Image(7);
    PutU16(image.data(), CircuitField(0, rec::Errors), 0x2001);
    image[CircuitField(0, rec::ParamReg2)] = static_cast<std::uint8_t>(-1);  // no second loop
    view.OnReading(Timed(GoodReading("A", image), 2));
    StoredDetails stored;
    ReadingSummary r;
    r.started = "2026-12-11T10:00:00Z";
    r.ok = true;
    r.archiveBlocks = 2;
    r.recordsNew = 4;
    stored.readings.push_back(r);
    const QJsonObject c = ParseObject(ControllerJson(*view.Find("A"), stored, 1796983300));

    auto areas = std::make_unique<MemoryAreas>();
    std::copy(image.begin(), image.end(), areas->DeviceImage());
    PresentationState state;
    ControlState window;
    PresentImage(*areas, state, window);

    const QJsonObject current = c["current"].toObject();
    EXPECT_EQ(Str(current["clock"].toArray()[0].toObject()["value"]), window["PanelTime"].text);
    const QJsonArray circuits = current["circuits"].toArray();
    ASSERT_EQ(circuits.size(), 2);
    const QJsonArray groups = circuits[0].toObject()["groups"].toArray();
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(Str(groups[0].toObject()["title"]), "Регулирование");
    EXPECT_EQ(Str(groups[1].toObject()["title"]), "Температуры, °C");
    const auto value = [&](int group, const std::string& label) {
        for (const QJsonValue& row : groups[group].toObject()["rows"].toArray())
            if (Str(row.toObject()["label"]) == label) return Str(row.toObject()["value"]);
        return std::string("<missing>");
    };
    EXPECT_EQ(value(1, "Т11 (Т3)"), window["ValT0"].text);
    EXPECT_EQ(value(1, "Т обратки расчетная"), window["CalcTo"].text);
    EXPECT_EQ(value(0, "Задание"), window["PanelBase"].text);
    EXPECT_EQ(value(0, "Задание2"), "<missing>");  // hidden in the window, left out here
    EXPECT_EQ(value(2, "Насос 1"), window["Pomp1"].text);
    const QJsonArray errors = circuits[0].toObject()["errors"].toArray();
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(Str(errors[0]), "Ошибка Т1");
    EXPECT_EQ(Str(errors[1]), "Разорван сигнальный контакт");

    const QJsonArray readings = c["recent_readings"].toArray();
    ASSERT_EQ(readings.size(), 1);
    EXPECT_EQ(readings[0].toObject()["records_new"].toInt(), 4);
    EXPECT_TRUE(readings[0].toObject()["events_new"].isNull());
    EXPECT_TRUE(c["store_error"].isNull());

    // Not read since the start: no current values, and what the store knows.
    FleetView fresh(TcpFleet({"A"}), "p", 0, 0);
    StoredDetails known;
    known.row = StoredController{500007, 1.07, 2, "2026-12-01T00:00:00Z", ""};
    const QJsonObject n = ParseObject(ControllerJson(*fresh.Find("A"), known, 0));
    EXPECT_TRUE(n["current"].isNull());
    EXPECT_EQ(n["stored"].toObject()["serial"].toInteger(), 500007);
    EXPECT_TRUE(n["stored"].toObject()["last_error"].isNull());
}

TEST(Api, ArchivePeriodBounds) {
    struct Case {
        const char* text;
        bool endOfDay;
        const char* expected;  // nullptr: refused
    };
    const Case cases[] = {
        {"2026-12-10", false, "2026-12-10 00:00:00"},
        {"2026-12-10", true, "2026-12-10 23:59:59"},
        {"2026-12-10T08:30", false, "2026-12-10 08:30:00"},
        {"2026-12-10T08:30", true, "2026-12-10 08:30:00"},
        {"2026-12-10 08:30:15", false, "2026-12-10 08:30:15"},
        {"2026-12-10T08:30:15", false, "2026-12-10 08:30:15"},
        {"2026-02-29", false, nullptr},  // not a leap year
        {"2026-13-01", false, nullptr},
        {"2026-12-10T24:00", false, nullptr},
        {"2026-12-10T08:3", false, nullptr},
        {"2026-12-10T08:30:15Z", false, nullptr},
        {"2026-12-10x08:30", false, nullptr},
        {"2026-1-10", false, nullptr},
        {"+026-12-10", false, nullptr},
        {"", false, nullptr},
        {"'; DROP TABLE reading; --", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto t = ParseArchiveTime(c.text, c.endOfDay);
        if (c.expected) {
            ASSERT_TRUE(t);
            EXPECT_EQ(*t, c.expected);
        } else {
            EXPECT_FALSE(t);
        }
    }
    EXPECT_EQ(ShiftArchiveTime("2026-03-01 00:30:00", -86400), "2026-02-28 00:30:00");
    EXPECT_EQ(ShiftArchiveTime("garbage", 5), "");
}

TEST(Api, TheArchiveIsColumnsPerCircuitWithTheGapOfTheRecords) {
    ArchiveAnswer a;
    a.controller = "A";
    a.from = "2026-12-10 00:00:00";
    a.to = "2026-12-10 23:59:59";
    // Circuit 1: a record every minute, then ten minutes missing; circuit 2: one record.
    for (int m : {0, 1, 2, 3, 13, 14}) {
        ArchiveRow r;
        r.circuit = 1;
        char t[32];
        std::snprintf(t, sizeof t, "2026-12-10 10:%02d:00", m);
        r.time = t;
        r.t11 = 50 + m;
        r.klap = m;
        a.rows.push_back(r);
    }
    ArchiveRow lone;
    lone.circuit = 2;
    lone.time = "2026-12-10 10:00:00";
    lone.tn = -3.5;
    lone.errors = 0x8005;
    a.rows.push_back(lone);
    const QJsonObject o = ParseObject(ArchiveJson(a));
    EXPECT_EQ(o["count"].toInt(), 7);
    const QJsonArray circuits = o["circuits"].toArray();
    ASSERT_EQ(circuits.size(), 2);
    const QJsonObject c1 = circuits[0].toObject();
    EXPECT_EQ(c1["gap_seconds"].toDouble(), 180);  // three times the usual step
    ASSERT_EQ(c1["time"].toArray().size(), 6);
    EXPECT_EQ(c1["time"].toArray()[4].toInteger() - c1["time"].toArray()[3].toInteger(), 600);
    EXPECT_EQ(c1["T11"].toArray()[5].toDouble(), 64);
    EXPECT_TRUE(c1["T2"].toArray()[0].isNull());
    EXPECT_EQ(c1["Klap"].toArray()[3].toInt(), 3);
    const QJsonObject c2 = circuits[1].toObject();
    EXPECT_EQ(c2["gap_seconds"].toDouble(), 60);  // at least a minute
    EXPECT_EQ(c2["Tn"].toArray()[0].toDouble(), -3.5);
    EXPECT_EQ(c2["Errors"].toArray()[0].toInt(), 0x8005);
}

TEST(Api, JsonNumbersAndTimes) {
    EXPECT_EQ(JsonNumber(59.81), "59.81");
    EXPECT_EQ(JsonNumber(-0.0), "0");
    EXPECT_EQ(JsonNumber(1e300 * 1e300), "null");
    EXPECT_EQ(UtcText(1796983200), "2026-12-11T10:00:00Z");
}

}  // namespace
}  // namespace vir05::poll::web::test
