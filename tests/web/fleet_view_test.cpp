// The poller's picture of its fleet: every controller from the start, the outcome of its
// readings, its values decoded as the window shows them, its clock against the poller's.
#include "poll/web/fleet_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "web_fixture.h"

namespace vir05::poll::web::test {
namespace {

TEST(FleetView, KnowsEveryControllerFromTheStartAndCountsItsReadings) {
    FleetView view(TcpFleet({"A", "B", "C"}), "host1", 60, 1000);
    FleetSnapshot s = view.Take();
    ASSERT_EQ(s.controllers.size(), 3u);
    for (const ControllerPtr& c : s.controllers) {
        EXPECT_EQ(c->state, LinkState::Never) << c->name;
        EXPECT_EQ(c->readings, 0u);
        EXPECT_EQ(c->image, nullptr);
    }
    EXPECT_EQ(s.controllers[1]->where, "127.0.0.1:10002, адрес 1");

    view.OnReading(Timed(GoodReading("A", Image(1)), 1.5));
    view.OnReading(Timed(FailedReading("B", 1, "Нет ответа"), 3.0));
    view.OnReading(Timed(FailedReading("B", 2, "Ошибка контрольной суммы"), 3.5));
    view.OnReading(Timed(GoodReading("Z", Image(2)), 1.0));  // not of this fleet: ignored
    s = view.Take();
    const ControllerView& a = *s.controllers[0];
    const ControllerView& b = *s.controllers[1];
    EXPECT_EQ(a.state, LinkState::Ok);
    EXPECT_EQ(a.serial, 500001);
    EXPECT_EQ(a.circuits, 2);
    EXPECT_EQ(a.values.size(), 2u);
    EXPECT_DOUBLE_EQ(a.lastDuration, 1.5);
    EXPECT_EQ(b.state, LinkState::Failed);
    EXPECT_EQ(b.readings, 2u);
    EXPECT_EQ(b.failures, 2u);
    EXPECT_EQ(b.failuresInARow, 2u);
    EXPECT_EQ(b.lastStatus, 2);
    EXPECT_EQ(b.lastError, "Ошибка контрольной суммы");
    EXPECT_EQ(s.controllers[2]->state, LinkState::Never);

    // A good reading after failures: up again, the run of failures ends, the counts stay.
    view.OnReading(
        Timed(GoodReading("B", Image(3), "2026-12-11T11:00:00Z", "2026-12-11T11:00:04Z"), 4));
    const ControllerPtr b2 = view.Find("B");
    EXPECT_EQ(b2->state, LinkState::Ok);
    EXPECT_EQ(b2->failures, 2u);
    EXPECT_EQ(b2->failuresInARow, 0u);
    EXPECT_EQ(b2->readings, 3u);
    EXPECT_GT(b2->lastSuccess, b.lastFailure);
    EXPECT_EQ(view.Find("nobody"), nullptr);

    // A failure after a good reading keeps the values of the good one (they are the last known).
    view.OnReading(Timed(FailedReading("A", 1, "Нет ответа"), 2));
    const ControllerPtr a2 = view.Find("A");
    EXPECT_EQ(a2->state, LinkState::Failed);
    EXPECT_EQ(a2->serial, 500001);
    EXPECT_EQ(a2->values.size(), 2u);
}

// A reading the database did not take: the controller answered (or not) all the same; the
// values stay those of the last reading the database holds.
TEST(FleetView, AReadingNotStoredCountsItsOutcomeOnly) {
    FleetView view(TcpFleet({"A"}), "h", 0, 0);
    auto image = Image(1);
    view.OnReading(Timed(GoodReading("A", image), 2));
    ReadingOutcome answered;
    answered.finished = "2026-12-11T11:00:00Z";
    answered.seconds = 3;
    view.OnUnstored("A", answered);
    ControllerPtr a = view.Find("A");
    EXPECT_EQ(a->state, LinkState::Ok);
    EXPECT_EQ(a->readings, 2u);
    EXPECT_DOUBLE_EQ(a->lastDuration, 3);
    EXPECT_EQ(a->image->at(0), image[0]);
    ReadingOutcome silent;
    silent.finished = "2026-12-11T12:00:00Z";
    silent.status = LinkStatus::NoReply;
    silent.error = "Нет ответа";
    view.OnUnstored("A", silent);
    view.OnUnstored("nobody", silent);
    a = view.Find("A");
    EXPECT_EQ(a->state, LinkState::Failed);
    EXPECT_EQ(a->failuresInARow, 1u);
    EXPECT_EQ(a->lastError, "Нет ответа");
    EXPECT_EQ(a->values.size(), 2u);
}

TEST(FleetView, DecodesTheCircuitsAsTheWindowShowsThem) {
    struct Case {
        const char* what;
        void (*set)(std::vector<std::uint8_t>&);
        void (*check)(const std::vector<CircuitValues>&);
    };
    const Case cases[] = {
        {"temperatures in hundredths; the window's no-value range left out",
         [](std::vector<std::uint8_t>& i) {
             PutI16(i.data(), CircuitField(0, rec::T11), 5981);
             PutI16(i.data(), CircuitField(0, rec::T2), -10001);
             PutI16(i.data(), CircuitField(0, rec::Tk), 20000);
             PutI16(i.data(), CircuitField(0, rec::Tn), 20001);
             PutI16(i.data(), CircuitField(0, rec::T21), -10000);
         },
         [](const std::vector<CircuitValues>& v) {
             const auto& t = v[0].temperatures;
             EXPECT_DOUBLE_EQ(*t[std::size_t(Sensor::T11)], 59.81);
             EXPECT_FALSE(t[std::size_t(Sensor::T2)]);
             EXPECT_DOUBLE_EQ(*t[std::size_t(Sensor::Tk)], 200);
             EXPECT_FALSE(t[std::size_t(Sensor::Tn)]);
             EXPECT_DOUBLE_EQ(*t[std::size_t(Sensor::T21)], -100);
         }},
        {"computed supply temperature read unsigned: 0xFFFF is no value, not -0.01",
         [](std::vector<std::uint8_t>& i) {
             PutU16(i.data(), CircuitField(1, rec::CalcTp), 0xFFFF);
             PutU16(i.data(), CircuitField(1, rec::CalcTo), 4500);
         },
         [](const std::vector<CircuitValues>& v) {
             EXPECT_FALSE(v[1].temperatures[std::size_t(Sensor::CalcTp)]);
             EXPECT_DOUBLE_EQ(*v[1].temperatures[std::size_t(Sensor::CalcTo)], 45);
         }},
        {"set point and actual value while the loop regulates",
         [](std::vector<std::uint8_t>& i) {
             PutI16(i.data(), CircuitField(0, rec::Base), 6520);
             PutI16(i.data(), CircuitField(0, rec::Real), 6410);
             PutI16(i.data(), CircuitField(1, rec::KlapManual), 1);  // manual valve: no loop
         },
         [](const std::vector<CircuitValues>& v) {
             EXPECT_DOUBLE_EQ(*v[0].setPoint, 65.2);
             EXPECT_DOUBLE_EQ(*v[0].actual, 64.1);
             EXPECT_FALSE(v[1].setPoint);
             EXPECT_FALSE(v[1].actual);
         }},
        {"no scheme or automatic control off: no loop",
         [](std::vector<std::uint8_t>& i) {
             i[CircuitField(0, rec::Scheme)] = 0;
             i[CircuitField(1, rec::AutoCtrlOff)] = 1;
         },
         [](const std::vector<CircuitValues>& v) {
             EXPECT_FALSE(v[0].setPoint);
             EXPECT_FALSE(v[1].setPoint);
         }},
        {"valve position signed, errors as stored",
         [](std::vector<std::uint8_t>& i) {
             i[CircuitField(0, rec::KlapPercent)] = static_cast<std::uint8_t>(-5);
             PutU16(i.data(), CircuitField(1, rec::Errors), 0x2001);
         },
         [](const std::vector<CircuitValues>& v) {
             EXPECT_EQ(v[0].valvePercent, -5);
             EXPECT_EQ(v[1].errors, 0x2001);
         }},
        {"one circuit", [](std::vector<std::uint8_t>& i) { i[addr::NumSystems] = 1; },
         [](const std::vector<CircuitValues>& v) { ASSERT_EQ(v.size(), 1u); }},
        {"a circuit count that is neither 1 nor 2 counts as 2, as in the window",
         [](std::vector<std::uint8_t>& i) { i[addr::NumSystems] = 7; },
         [](const std::vector<CircuitValues>& v) {
             ASSERT_EQ(v.size(), 2u);
             EXPECT_EQ(v[1].circuit, 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = Image(4);
        c.set(image);
        c.check(DecodeCircuits(image.data()));
    }
}

class LocalZone : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz, had_ = true;
        // Three hours east of UTC, without any zone file: the poller's local clock.
        setenv("TZ", "MSK-3", 1);
        tzset();
    }
    void TearDown() override {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string saved_;
    bool had_ = false;
};

TEST_F(LocalZone, TheClockOffsetIsTheControllersClockMinusThePollersLocalClock) {
    const double start = 1796983200;  // 2026-12-11 10:00:00 UTC, 13:00:00 local
    auto image = Image(1);
    SetClock(image, 2026, 12, 11, 13, 5, 0);
    EXPECT_DOUBLE_EQ(*ClockOffset(image.data(), start), 300);
    SetClock(image, 2026, 12, 11, 10, 0, 0);  // a controller left on UTC: three hours behind
    EXPECT_DOUBLE_EQ(*ClockOffset(image.data(), start), -3 * 3600);
    SetClock(image, 2026, 2, 30, 13, 0, 0);  // no such day
    EXPECT_FALSE(ClockOffset(image.data(), start));
    image[addr::ClockHour] = 0x3A;  // not BCD
    EXPECT_FALSE(ClockOffset(image.data(), start));

    // A reading measures it against its own start.
    FleetView view(TcpFleet({"A"}), "h", 0, 0);
    SetClock(image, 2026, 12, 11, 12, 59, 30);
    view.OnReading(
        Timed(GoodReading("A", image, "2026-12-11T10:00:00Z", "2026-12-11T10:01:40Z"), 100));
    EXPECT_DOUBLE_EQ(*view.Find("A")->clockOffset, -30);
}

// Pages read while readings come in: every view a reader gets is one reading's whole result.
TEST(FleetView, AReaderAlwaysSeesAWholeReading) {
    FleetView view(TcpFleet({"A", "B"}), "h", 0, 0);
    const auto good = GoodReading("A", Image(1));
    const auto bad = FailedReading("A", 1, "Нет ответа");
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 3000; ++i)
            view.OnReading(Timed(i % 3 == 0 ? bad : good, 1));
        done = true;
    });
    std::uint64_t seen = 0;
    std::string broken;
    while (!done.load() && broken.empty()) {
        const FleetSnapshot s = view.Take();
        const ControllerView& a = *s.controllers[0];
        if (a.readings < seen) broken = "the count went backwards";
        seen = a.readings;
        if (a.state == LinkState::Ok && a.failuresInARow != 0) broken = "up with failures in a row";
        if (a.state == LinkState::Failed && a.failuresInARow == 0)
            broken = "down without a failure";
        if (a.failures != (a.readings + 2) / 3) broken = "failures and readings of two readings";
    }
    writer.join();
    EXPECT_EQ(broken, "");
    EXPECT_EQ(view.Find("A")->readings, 3000u);
}

}  // namespace
}  // namespace vir05::poll::web::test
