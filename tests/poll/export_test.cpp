// The export of one controller's archive: the bytes of the CSV and JSON files, and the period.
#include <gtest/gtest.h>

#include "poll/export.h"

namespace vir05::poll {
namespace {

ArchiveExport TwoRecordsAndAnEvent() {
    ArchiveExport data;
    data.controller = "ЦТП-12, \"Север\"";
    data.serial = 500001;
    data.fromUtc = "2024-03-01T00:00:00Z";
    data.toUtc = "2024-03-02T00:00:00Z";
    ArchiveRow a;
    a.timeUtc = "2024-03-01T11:00:00Z";
    a.time = "2024-03-01 14:00:00";
    a.circuit = 1;
    a.t11 = 71.5;
    a.t2 = 45;
    a.tk = -0.1;
    a.tn = -12.3;
    a.real = 70;
    a.base = 70.5;
    a.klap = 38;
    ArchiveRow b = a;
    b.circuit = 2;
    b.t11 = std::nullopt;  // no value
    b.errors = 0x0005;     // bits 0 and 2
    b.klap = 0;
    data.records = {a, b};
    EventRow e;
    e.timeUtc = "2024-03-01T11:02:04Z";
    e.time = "2024-03-01 14:02:04";
    e.circuit = 2;
    e.param = 23;
    e.name = "Параметр насосов 1, 2";
    e.newValue = 5;
    e.oldValue = -3;
    data.events = {e};
    return data;
}

TEST(ExportTest, CsvForASpreadsheetAndPandas) {
    ArchiveExport data = TwoRecordsAndAnEvent();
    const std::string header =
        "\xEF\xBB\xBF"
        "kind,time_utc,time_controller,circuit,t11,t2,tk,tn,set_point,actual,valve,errors,"
        "error_bits,event,new_value,old_value\r\n";
    const std::string records =
        "record,2024-03-01 11:00:00,2024-03-01 14:00:00,1,71.5,45.0,-0.1,-12.3,70.5,70.0,38,0,,,,"
        "\r\n"
        "record,2024-03-01 11:00:00,2024-03-01 14:00:00,2,,45.0,-0.1,-12.3,70.5,70.0,0,5,"
        "\"1,3\",,,\r\n";
    EXPECT_EQ(ExportCsv(data), header + records);
    data.withEvents = true;
    EXPECT_EQ(ExportCsv(data), header + records +
                                   "event,2024-03-01 11:02:04,2024-03-01 14:02:04,2,,,,,,,,,,"
                                   "\"Параметр насосов 1, 2\",5,-3\r\n");
    // Every row has as many fields as the header.
    const std::string csv = ExportCsv(data);
    std::size_t at = 0;
    int rows = 0;
    while (at < csv.size()) {
        const std::size_t end = csv.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        std::string row = csv.substr(at, end - at);
        bool quoted = false;
        int commas = 0;
        for (char ch : row) {
            if (ch == '"') quoted = !quoted;
            if (ch == ',' && !quoted) ++commas;
        }
        EXPECT_EQ(commas, 15) << row;
        at = end + 2;
        ++rows;
    }
    EXPECT_EQ(rows, 4);
}

TEST(ExportTest, JsonWithNullForNoValue) {
    ArchiveExport data = TwoRecordsAndAnEvent();
    data.records.resize(1);
    data.records[0].t2 = std::nullopt;
    data.records[0].errors = 0xA000;
    data.withEvents = true;
    EXPECT_EQ(ExportJson(data),
              "{\"controller\": \"ЦТП-12, \\\"Север\\\"\", \"serial\": 500001,"
              " \"from\": \"2024-03-01T00:00:00Z\", \"to\": \"2024-03-02T00:00:00Z\",\n"
              " \"records\": [\n"
              "  {\"time_utc\": \"2024-03-01T11:00:00Z\", \"time_controller\":"
              " \"2024-03-01T14:00:00\", \"circuit\": 1, \"t11\": 71.5, \"t2\": null,"
              " \"tk\": -0.1, \"tn\": -12.3, \"set_point\": 70.5, \"actual\": 70.0, \"valve\": 38,"
              " \"errors\": 40960, \"error_bits\": [14,16]}\n"
              " ],\n"
              " \"events\": [\n"
              "  {\"time_utc\": \"2024-03-01T11:02:04Z\", \"time_controller\":"
              " \"2024-03-01T14:02:04\", \"circuit\": 2, \"param\": 23,"
              " \"name\": \"Параметр насосов 1, 2\", \"new_value\": 5, \"old_value\": -3}\n"
              " ]}\n");
    ArchiveExport empty;
    empty.controller = "a";
    EXPECT_EQ(ExportJson(empty),
              "{\"controller\": \"a\", \"serial\": null, \"from\": \"\", \"to\": \"\",\n"
              " \"records\": []}\n");
}

TEST(ExportTest, PeriodTimes) {
    struct Case {
        const char* text;
        bool end;
        const char* utc;  // nullptr: refused
    };
    const Case cases[] = {
        {"2024-03-01", false, "2024-03-01T00:00:00Z"},
        {"2024-03-31", true, "2024-04-01T00:00:00Z"},
        {"2024-12-31", true, "2025-01-01T00:00:00Z"},
        {"2024-02-29", true, "2024-03-01T00:00:00Z"},
        {"2024-03-01T14:05", true, "2024-03-01T14:05:00Z"},
        {"2024-03-01 14:05:09", false, "2024-03-01T14:05:09Z"},
        {"2024-03-01T14:05:09Z", false, "2024-03-01T14:05:09Z"},
        {"2023-02-29", false, nullptr},
        {"2024-13-01", false, nullptr},
        {"2024-03-01T24:00", false, nullptr},
        {"2024-03-01T14:60", false, nullptr},
        {"2024-3-1", false, nullptr},
        {"2024-03-01x14:05", false, nullptr},
        {"2024-03-0 1", false, nullptr},
        {"01.03.2024", false, nullptr},
        {"", false, nullptr},
        {"yesterday", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto utc = ParsePeriodTime(c.text, c.end);
        if (!c.utc) {
            EXPECT_FALSE(utc) << *utc;
            continue;
        }
        ASSERT_TRUE(utc);
        EXPECT_EQ(*utc, c.utc);
    }
}

}  // namespace
}  // namespace vir05::poll
