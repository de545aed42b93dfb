// The poller's web endpoint for a fleet of 2000 controllers (VIR05_WEB_BENCH_N): how fast the
// fleet page and its data are served, and whether serving delays a reading, that is the
// poller's hand-over of a reading to the endpoint's picture of the fleet, measured while
// clients fetch the fleet's data and the metrics without pause. A plain program: table lines,
// exit code 1 past a target.
//
//   web_bench            the figures
//   web_bench --serve    serves the same fleet (and a database with the archives of its first
//                        three controllers) until its standard input ends; prints "PORT n".
//                        bench/web_render.py measures the page's rendering in Chromium with it.
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "model/bytes.h"
#include "model/layout.h"
#include "poll/increment.h"
#include "poll/store_sqlite.h"
#include "poll/web/endpoint.h"
#include "poll/web/fleet_view.h"
#include "sim/generator.h"

namespace {

using namespace vir05;
using namespace vir05::poll;
using Clock = std::chrono::steady_clock;

const int kControllers =
    std::getenv("VIR05_WEB_BENCH_N") ? std::atoi(std::getenv("VIR05_WEB_BENCH_N")) : 2000;
constexpr double kServeTargetMs = 100;
constexpr double kDelayTargetMs = 1;  // the 99th percentile of a reading's hand-over under load

struct Generated {
    std::vector<std::uint8_t> image, archive;
};

Generated Generate(int i) {
    Generated g{std::vector<std::uint8_t>(kImageSize), std::vector<std::uint8_t>(kArchiveSize)};
    sim::GeneratorOptions o;
    o.seed = static_cast<std::uint32_t>(i + 1);
    o.circuits = 1 + i % 2;
    o.serial = 500001 + i;
    sim::GenerateContents(o, g.image.data(), g.archive.data());
    return g;
}

Reading Timed(Reading r, double seconds) {
    r.seconds = seconds;
    return r;
}

Reading Good(const std::string& name, const Generated& g, double finished) {
    Reading r;
    r.controller = name;
    const auto text = [](double t) {
        const auto s = static_cast<std::time_t>(t);
        std::tm tm{};
        gmtime_r(&s, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
        return std::string(buf);
    };
    r.started = text(finished - 3);
    r.finished = text(finished);
    r.ok = true;
    r.image = g.image;
    r.serial = I32(g.image.data(), addr::DevNumber);
    r.softVer = U16(g.image.data(), addr::SoftVer) / 100.0;
    r.circuits = NormalisedCircuits(g.image.data());
    r.lineBytes = 140000;
    r.archiveBlocks = 4;
    return r;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The fleet: every 30th controller silent, every 17th with an error bit, every 50th not read.
struct Bench {
    Fleet fleet;
    std::vector<Generated> contents;
    std::unique_ptr<web::FleetView> view;
    std::string folder;

    Bench() {
        for (int i = 0; i < kControllers; ++i) {
            FleetController c;
            char name[32];
            std::snprintf(name, sizeof name, "ЦТП-%04d", i + 1);
            c.name = name;
            c.host = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
            c.address = 1;
            fleet.controllers.push_back(c);
        }
        view = std::make_unique<web::FleetView>(fleet, "bench", 900, Now() - 3600);
        const double now = Now();
        for (int i = 0; i < kControllers; ++i) {
            contents.push_back(Generate(i));
            if (i % 17 == 3)
                PutU16(contents.back().image.data(), CircuitField(0, rec::Errors), 0x2001);
            const std::string& name = fleet.controllers[static_cast<std::size_t>(i)].name;
            if (i % 50 == 7) continue;
            if (i % 30 == 5) {
                Reading r;
                r.controller = name;
                r.started = r.finished = "2026-12-11T10:00:00Z";
                r.status = LinkStatus::NoReply;
                r.error = "Нет ответа от контроллера";
                view->OnReading(Timed(r, 12.6));
            } else {
                view->OnReading(Timed(Good(name, contents.back(), now - i % 900), 2.5));
            }
        }
        view->OnRoundEnd(now - 60, 41.5);
    }
    ~Bench() {
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }

    // A database with the whole archives of the first three controllers.
    std::unique_ptr<Store> Database() {
        char pattern[] = "/tmp/vir05-web-bench-XXXXXX";
        folder = mkdtemp(pattern);
        const std::string path = folder + "/fleet.sqlite";
        SqliteStore store(path);
        std::string error;
        if (!store.Open(error)) {
            std::cerr << error << "\n";
            std::exit(2);
        }
        for (int i = 0; i < std::min(3, kControllers); ++i) {
            const Generated& g = contents[static_cast<std::size_t>(i)];
            Reading r = Good(fleet.controllers[static_cast<std::size_t>(i)].name, g, Now());
            r.records = DecodeRecords(g.archive.data(), r.circuits,
                                      WholeArchiveBlocks(U32(g.image.data(), addr::ArchPos)));
            SaveCounts counts;
            if (!store.SaveReading(r, counts, error)) {
                std::cerr << error << "\n";
                std::exit(2);
            }
        }
        auto reads = std::make_unique<SqliteStore>(path);
        if (!reads->Open(error)) std::exit(2);
        return reads;
    }
};

// Milliseconds of each GET of `path`, a connection each, as a browser opening the page.
std::vector<double> Fetch(int port, const std::string& path, int times, std::size_t& bytes) {
    std::vector<double> ms;
    for (int i = 0; i < times; ++i) {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(60, 0);
        const auto start = Clock::now();
        const auto res = c.Get(path);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!res || res->status != 200) {
            std::cerr << path << ": no answer\n";
            std::exit(1);
        }
        bytes = res->body.size();
    }
    return ms;
}

// Microseconds of each reading's hand-over to the endpoint's picture.
std::vector<double> HandOvers(Bench& b, int count) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(count));
    const double now = Now();
    for (int i = 0; i < count; ++i) {
        const auto k = static_cast<std::size_t>(i % kControllers);
        const Reading r = Timed(Good(b.fleet.controllers[k].name, b.contents[k], now), 2.5);
        const auto start = Clock::now();
        b.view->OnReading(r);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return us;
}

}  // namespace

int main(int argc, char** argv) {
    const bool serve = argc > 1 && std::string(argv[1]) == "--serve";
    Bench bench;
    web::EndpointOptions options;
    options.listen.port = 0;
    web::Endpoint endpoint(*bench.view, serve ? bench.Database() : nullptr, options);
    std::string error;
    if (!endpoint.Start(error)) {
        std::cerr << error << "\n";
        return 2;
    }
    if (serve) {
        std::cout << "PORT " << endpoint.Port() << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        return 0;
    }

    std::size_t pageBytes = 0, dataBytes = 0, metricsBytes = 0;
    Fetch(endpoint.Port(), "/api/v1/controllers", 3, dataBytes);  // warm up
    const auto page = Fetch(endpoint.Port(), "/", 40, pageBytes);
    const auto data = Fetch(endpoint.Port(), "/api/v1/controllers", 40, dataBytes);
    const auto metrics = Fetch(endpoint.Port(), "/metrics", 20, metricsBytes);

    const auto idle = HandOvers(bench, 20000);
    std::atomic<bool> stop{false};
    std::atomic<long> served{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", endpoint.Port());
            c.set_read_timeout(60, 0);
            const char* path = i % 2 == 0 ? "/api/v1/controllers" : "/metrics";
            while (!stop.load())
                if (c.Get(path)) ++served;
        });
    // Readings handed over until the clients have had 40 answers (a minute at most), so that
    // the hand-overs meet the serving throughout.
    std::vector<double> loaded;
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (served.load() < 40 && Clock::now() < until) {
        const auto batch = HandOvers(bench, 2000);
        loaded.insert(loaded.end(), batch.begin(), batch.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    for (auto& t : clients)
        t.join();

    // The control: as many hand-overs beside 4 busy loops that never touch the endpoint, so
    // that what the machine's scheduler adds shows apart from what serving adds.
    std::vector<double> busy;
    {
        std::atomic<bool> spin{true};
        std::vector<std::thread> loops;
        for (int i = 0; i < 4; ++i)
            loops.emplace_back([&] {
                volatile unsigned long x = 0;
                while (spin.load())
                    x = x + 1;
            });
        while (busy.size() < loaded.size()) {
            const auto batch = HandOvers(bench, 2000);
            busy.insert(busy.end(), batch.begin(), batch.end());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        spin = false;
        for (auto& t : loops)
            t.join();
    }

    const double pageP95 = Percentile(page, 0.95) + Percentile(data, 0.95);
    std::printf("web_bench: %d controllers, on %u cores\n", kControllers,
                std::thread::hardware_concurrency());
    std::printf(
        "fleet page: HTML %.2f ms (%zu B) + its data %.1f ms median, %.1f ms p95, %.1f ms "
        "max (%zu kB): %.1f ms p95 together (target < %.0f ms)\n",
        Percentile(page, 0.5), pageBytes, Percentile(data, 0.5), Percentile(data, 0.95),
        Percentile(data, 1.0), dataBytes / 1024, pageP95, kServeTargetMs);
    std::printf("/metrics: %.1f ms median, %.1f ms max (%zu kB; no target)\n",
                Percentile(metrics, 0.5), Percentile(metrics, 1.0), metricsBytes / 1024);
    std::printf(
        "a reading's hand-over: idle %.1f us median, %.1f us p99, %.0f us max; %zu while 4 "
        "clients fetched %ld answers: %.1f us median, %.1f us p99, %.0f us max "
        "(target p99 < %.0f ms)\n",
        Percentile(idle, 0.5), Percentile(idle, 0.99), Percentile(idle, 1.0), loaded.size(),
        served.load(), Percentile(loaded, 0.5), Percentile(loaded, 0.99), Percentile(loaded, 1.0),
        kDelayTargetMs);
    std::printf(
        "  (the control, beside 4 busy loops instead of the clients: %.1f us median, %.1f us "
        "p99, %.0f us max)\n",
        Percentile(busy, 0.5), Percentile(busy, 0.99), Percentile(busy, 1.0));
    const bool ok = pageP95 < kServeTargetMs && Percentile(loaded, 0.99) < kDelayTargetMs * 1000;
    return ok ? 0 : 1;
}
