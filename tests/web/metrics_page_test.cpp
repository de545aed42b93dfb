// /metrics: the Prometheus text format of the poller's memory, checked line by line and by
// promtool itself.
#include "poll/web/metrics_page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "web_fixture.h"

namespace vir05::poll::web::test {
namespace {

bool Has(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos || text.rfind(line + "\n", 0) == 0;
}

bool HasSeries(const std::string& text, const std::string& start) {
    return text.find("\n" + start) != std::string::npos;
}

TEST(MetricsPage, EveryControllerIsThereFromTheStartAndDownUntilItAnswers) {
    FleetView view(TcpFleet({"A", "B"}), "poller1", 60, 1796983200);
    const std::string text = MetricsText(view.Take());
    EXPECT_TRUE(Has(text, "vir05_controller_up{controller=\"A\"} 0")) << text;
    EXPECT_TRUE(Has(text, "vir05_controller_up{controller=\"B\"} 0"));
    EXPECT_TRUE(Has(text, "vir05_controller_readings_total{controller=\"A\"} 0"));
    EXPECT_TRUE(Has(text, "vir05_controller_consecutive_failures{controller=\"B\"} 0"));
    // Nothing that only a reading can tell.
    EXPECT_FALSE(HasSeries(text, "vir05_controller_last_success_timestamp_seconds{"));
    EXPECT_FALSE(HasSeries(text, "vir05_controller_clock_offset_seconds{"));
    EXPECT_FALSE(HasSeries(text, "vir05_circuit_"));
    EXPECT_FALSE(HasSeries(text, "vir05_poller_round_end_timestamp_seconds{"));
    EXPECT_TRUE(Has(text, "vir05_poller_rounds_total{host=\"poller1\"} 0"));
    EXPECT_TRUE(Has(text, "vir05_poller_round_interval_seconds{host=\"poller1\"} 60"));
    EXPECT_TRUE(Has(text, "vir05_poller_start_time_seconds{host=\"poller1\"} 1796983200"));
    EXPECT_TRUE(Has(text, "vir05_poller_controllers{host=\"poller1\"} 2"));
    // No broker in the fleet file: no broker series.
    EXPECT_FALSE(HasSeries(text, "vir05_poller_broker"));
}

TEST(MetricsPage, AReadControllerShowsItsValuesItsErrorsAndTheirTexts) {
    FleetView view(TcpFleet({"A", "B"}), "p", 0, 0);
    auto image = Image(1);
    PutU16(image.data(), CircuitField(0, rec::Errors), 0x2001);
    PutU16(image.data(), CircuitField(1, rec::Errors), 0xC000);  // bits without a text
    PutI16(image.data(), CircuitField(0, rec::T11), 5981);
    PutI16(image.data(), CircuitField(0, rec::T2), -10001);  // no value
    PutI16(image.data(), CircuitField(0, rec::Base), 6520);
    PutI16(image.data(), CircuitField(0, rec::Real), 6410);
    image[CircuitField(1, rec::Scheme)] = 0;  // circuit 2 does not regulate
    image[CircuitField(0, rec::KlapPercent)] = 72;
    Reading good = Timed(GoodReading("A", image), 2.25);
    good.changes = {ConfigChange{"Температура отключения", "", 1, "20", "18"},
                    ConfigChange{"Уставка", "", 2, "55", "60"}};
    view.OnReading(good);
    view.OnReading(Timed(FailedReading("B", 1, "Нет ответа"), 9));
    view.OnReading(Timed(FailedReading("B", 1, "Нет ответа"), 9));
    view.OnRoundEnd(1796983300, 12.5);
    view.CountDatabaseFailure();
    view.SetBrokerSource([] { return FleetView::Broker{false, 2, 3}; });
    const std::string t = MetricsText(view.Take());

    EXPECT_TRUE(Has(t, "vir05_controller_up{controller=\"A\"} 1")) << t;
    EXPECT_TRUE(Has(t, "vir05_controller_up{controller=\"B\"} 0"));
    EXPECT_TRUE(Has(t, "vir05_controller_failures_total{controller=\"B\"} 2"));
    EXPECT_TRUE(Has(t, "vir05_controller_consecutive_failures{controller=\"B\"} 2"));
    EXPECT_TRUE(Has(t, "vir05_controller_config_changes_total{controller=\"A\"} 2"));
    EXPECT_TRUE(Has(t, "vir05_controller_config_changes_total{controller=\"B\"} 0"));
    EXPECT_TRUE(Has(t, "vir05_controller_last_duration_seconds{controller=\"A\"} 2.25"));
    EXPECT_TRUE(
        Has(t, "vir05_controller_last_success_timestamp_seconds{controller=\"A\"} 1796983202"));
    EXPECT_FALSE(HasSeries(t, "vir05_controller_last_success_timestamp_seconds{controller=\"B\"}"));
    EXPECT_TRUE(HasSeries(t, "vir05_controller_clock_offset_seconds{controller=\"A\"} "));

    EXPECT_TRUE(Has(t, "vir05_circuit_error{controller=\"A\",circuit=\"1\"} 1"));
    EXPECT_TRUE(Has(t,
                    "vir05_circuit_error_bit{controller=\"A\",circuit=\"1\",bit=\"0\","
                    "text=\"Ошибка Т1\"} 1"));
    EXPECT_TRUE(Has(t,
                    "vir05_circuit_error_bit{controller=\"A\",circuit=\"1\",bit=\"13\","
                    "text=\"Разорван сигнальный контакт\"} 1"));
    // Bits 14 and 15 have no text: the window does not report them, nor do the metrics.
    EXPECT_TRUE(Has(t, "vir05_circuit_error{controller=\"A\",circuit=\"2\"} 0"));
    EXPECT_FALSE(HasSeries(t, "vir05_circuit_error_bit{controller=\"A\",circuit=\"2\""));

    EXPECT_TRUE(Has(t,
                    "vir05_circuit_temperature_celsius{controller=\"A\",circuit=\"1\","
                    "sensor=\"T11\"} 59.81"));
    EXPECT_FALSE(HasSeries(t,
                           "vir05_circuit_temperature_celsius{controller=\"A\",circuit=\"1\","
                           "sensor=\"T2\"}"));
    EXPECT_TRUE(Has(t, "vir05_circuit_setpoint_celsius{controller=\"A\",circuit=\"1\"} 65.2"));
    EXPECT_TRUE(Has(t, "vir05_circuit_actual_celsius{controller=\"A\",circuit=\"1\"} 64.1"));
    EXPECT_FALSE(HasSeries(t, "vir05_circuit_setpoint_celsius{controller=\"A\",circuit=\"2\"}"));
    EXPECT_TRUE(Has(t, "vir05_circuit_valve_percent{controller=\"A\",circuit=\"1\"} 72"));
    // A controller that never answered has no values to show.
    EXPECT_FALSE(HasSeries(t, "vir05_circuit_error{controller=\"B\""));

    EXPECT_TRUE(Has(t, "vir05_poller_rounds_total{host=\"p\"} 1"));
    EXPECT_TRUE(Has(t, "vir05_poller_round_duration_seconds{host=\"p\"} 12.5"));
    EXPECT_TRUE(Has(t, "vir05_poller_database_failures_total{host=\"p\"} 1"));
    EXPECT_TRUE(Has(t, "vir05_poller_broker_connected{host=\"p\"} 0"));
    EXPECT_TRUE(Has(t, "vir05_poller_broker_failures_total{host=\"p\"} 2"));
    EXPECT_TRUE(Has(t, "vir05_poller_messages_dropped_total{host=\"p\"} 3"));
}

TEST(MetricsPage, LabelValuesAreEscaped) {
    FleetView view(TcpFleet({"ЦТП \"12\"\\b\nc"}), "p", 0, 0);
    const std::string t = MetricsText(view.Take());
    EXPECT_TRUE(Has(t, "vir05_controller_up{controller=\"ЦТП \\\"12\\\"\\\\b\\nc\"} 0")) << t;
}

// promtool, the Prometheus tool, reads the page as Prometheus would and lints it.
TEST(MetricsPage, PromtoolAcceptsThePage) {
    FleetView view(TcpFleet({"ЦТП-1", "ЦТП \"2\"", "ЦТП-3"}), "p", 60, 1796983200);
    auto image = Image(1);
    PutU16(image.data(), CircuitField(0, rec::Errors), 0x0803);
    view.OnReading(Timed(GoodReading("ЦТП-1", image), 2));
    view.OnReading(Timed(FailedReading("ЦТП \"2\"", 1, "Нет ответа"), 9));
    view.OnRoundEnd(1796983300, 12.5);
    view.SetBrokerSource([] { return FleetView::Broker{true, 0, 0}; });
    char path[] = "/tmp/vir05-metrics-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string text = MetricsText(view.Take());
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    const std::string command = std::string("promtool check metrics < ") + path + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p))
        output += buf;
    const int status = pclose(p);
    unlink(path);
    EXPECT_EQ(status, 0) << "promtool (Debian package prometheus) says:\n" << output;
}

}  // namespace
}  // namespace vir05::poll::web::test
