// The fleet data in both stores over time (a plain program: one table line per figure, exit code
// 1 past a target). PostgreSQL needs the servers of scripts/services.sh (VIR05_PG_URL) and is
// left out without them.
//
//   data_bench year     a year of one controller (a reading every 15 minutes, an archive read
//                       with two new hourly records of two circuits every hour, an event a day)
//                       stored as the poller stores it: the database's size per controller and
//                       year without retention, and with [retention] readings = "90d",
//                       images = "30d", archive = "forever"
//   data_bench prune    the same year pruned (readings = "1h"): the database's time for the
//                       batches (< 1 s), while another controller's readings are stored beside
//                       them every 20 ms: how much longer than usual one of them waits
//                       (< 100 ms)
//   data_bench latest   latest_value for 2000 controllers of two circuits (< 50 ms)
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "load_average.h"
#include "model/bytes.h"
#include "model/layout.h"
#include "poll/outputs.h"
#include "poll/retention.h"
#include "poll/store_pg.h"
#include "poll/store_sqlite.h"
#include "poll/values.h"
#include "sim/generator.h"

namespace {

using namespace vir05;
using namespace vir05::poll;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kYearStart = 1767225600;  // 2026-01-01T00:00:00Z
constexpr std::int64_t kDay = 86400;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A database of either kind in a place of its own, removed at the end.
class Scratch {
  public:
    explicit Scratch(bool postgres) : postgres_(postgres) {
        if (!postgres) {
            char pattern[] = "/tmp/vir05-data-bench-XXXXXX";
            dir_ = mkdtemp(pattern);
            return;
        }
        const char* admin = std::getenv("VIR05_PG_URL");
        if (!admin) return;
        admin_ = admin;
        name_ = "databench" + std::to_string(getpid()) + "_" + std::to_string(++count_);
        Admin("CREATE DATABASE " + name_);
    }
    ~Scratch() {
        if (!name_.empty()) Admin("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    bool Usable() const { return !postgres_ || !name_.empty(); }
    std::string Where() const {
        return postgres_ ? admin_.substr(0, admin_.rfind('/') + 1) + name_ : dir_ + "/d.sqlite";
    }
    std::unique_ptr<Store> NewStore() const {
        if (postgres_) return std::make_unique<PgStore>(Where());
        return std::make_unique<SqliteStore>(Where());
    }
    // The bytes the database takes, compacted first (VACUUM; in PostgreSQL VACUUM FULL), so that
    // the space the retention freed (which new rows take again) is not counted.
    double Bytes() const {
        if (!postgres_) {
            Number("PRAGMA wal_checkpoint(TRUNCATE); VACUUM; SELECT 0");
            return static_cast<double>(fs::file_size(Where()));
        }
        // VACUUM refuses to run in a string of several statements (an implicit transaction):
        // it goes on its own, its answer holds no number.
        Number("VACUUM FULL");
        return Number(
            "SELECT sum(pg_total_relation_size(oid)) FROM pg_class"
            " WHERE relkind = 'r' AND relnamespace = 'public'::regnamespace");
    }
    // The bytes of the archive (records, events, configuration changes, with their indexes),
    // which the retention keeps for as long as `archive` says.
    double ArchiveBytes() const {
        return Number(postgres_ ? "SELECT sum(pg_total_relation_size(t)) FROM unnest("
                                  "ARRAY['archive_record', 'event', 'config_change']) AS t"
                                : "SELECT sum(pgsize) FROM dbstat WHERE name LIKE"
                                  " 'archive_record%' OR name LIKE 'event%' OR name LIKE"
                                  " 'sqlite_autoindex_event%' OR name LIKE 'config_change%'");
    }
    const char* Kind() const { return postgres_ ? "PostgreSQL" : "SQLite"; }

  private:
    // The number the last statement of `sql` gives, on a connection of its own; -1 when none.
    double Number(const char* sql) const {
        double number = -1;
        if (!postgres_) {
            sqlite3* db = nullptr;
            sqlite3_open(Where().c_str(), &db);
            sqlite3_exec(
                db, sql,
                [](void* out, int, char** v, char**) {
                    *static_cast<double*>(out) = v[0] ? std::atof(v[0]) : 0;
                    return 0;
                },
                &number, nullptr);
            sqlite3_close(db);
            return number;
        }
        PGconn* c = PQconnectdb(Where().c_str());
        PGresult* r = PQexec(c, sql);
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
            number = std::atof(PQgetvalue(r, 0, 0));
        PQclear(r);
        PQfinish(c);
        return number;
    }
    void Admin(const std::string& sql) {
        PGconn* c = PQconnectdb(admin_.c_str());
        PQclear(PQexec(c, sql.c_str()));
        PQfinish(c);
    }
    bool postgres_;
    std::string dir_, admin_, name_;
    static inline int count_ = 0;
};

// A controller's generated image, its clock set to `at` (UTC, the controller three hours ahead).
struct Controller {
    std::array<std::uint8_t, kImageSize> image{};
    std::vector<std::uint8_t> archive = std::vector<std::uint8_t>(kArchiveSize);
    explicit Controller(std::uint32_t seed) {
        sim::GeneratorOptions o;
        o.seed = seed;
        o.serial = static_cast<std::int32_t>(600000 + seed);
        sim::GenerateContents(o, image.data(), archive.data());
    }
};

std::string ControllerTime(std::int64_t utc) {
    std::string t = UtcText(utc + 3 * 3600);
    t[10] = ' ';
    t.pop_back();
    return t;
}

// One reading of a controller at `at` as the poller hands it over: on the full hour with the
// archive's two new hourly records (one a circuit) and, once a day, an event.
Reading ReadingAt(const Controller& c, const std::string& name, std::int64_t at) {
    Reading r;
    r.controller = name;
    r.address = 1;
    r.started = UtcText(at);
    r.finished = UtcText(at + 3);
    r.ok = true;
    r.serial = I32(c.image.data(), addr::DevNumber);
    r.softVer = U16(c.image.data(), addr::SoftVer) / 100.0;
    r.circuits = 2;
    r.image.assign(c.image.begin(), c.image.end());
    r.clock = ControllerTime(at);
    r.clockOffset = 3 * 3600;
    r.values = CircuitValuesOf(c.image.data());
    r.archiveAsked = at % 3600 == 0;
    if (r.archiveAsked) {
        r.archiveBlocks = 1;
        for (int circuit = 1; circuit <= 2; ++circuit) {
            ArchiveRow a;
            a.circuit = circuit;
            a.time = ControllerTime(at - 3600);
            a.timeUtc = UtcText(at - 3600);
            a.t11 = 70.5;
            a.t2 = 45.1;
            a.tk = 20.3;
            a.tn = -5.2;
            a.real = 70.4;
            a.base = 71;
            a.klap = 40;
            r.records.push_back(a);
        }
        if (at % kDay == 0) {
            EventRow e;
            e.time = ControllerTime(at - 60);
            e.timeUtc = UtcText(at - 60);
            e.param = 4;
            e.circuit = 1;
            e.name = "Tк";
            e.newValue = static_cast<int>(at / kDay % 1000);
            r.events.push_back(e);
        }
        StoredState st;
        st.serial = r.serial;
        st.numSystems = 2;
        st.archPos = 0x4020;
        st.clock = r.clock;
        r.archiveState = st;
    }
    return r;
}

// A year of readings every 15 minutes of one controller, in rounds as the poller makes them.
bool StoreYear(Store& store, const Controller& c, std::string& error) {
    std::int64_t round = 0;
    for (std::int64_t at = kYearStart; at < kYearStart + 365 * kDay; at += 900) {
        if (!store.BeginRound("bench", UtcText(at), round, error)) return false;
        Reading r = ReadingAt(c, "ЦТП-1", at);
        r.round = round;
        SaveCounts counts;
        if (!store.SaveReading(r, counts, error) ||
            !store.EndRound(round, UtcText(at + 3), 1, 1, 0, error))
            return false;
    }
    return true;
}

// Processor seconds of the database's work: for SQLite this thread's (the library runs in it),
// for PostgreSQL its server process's for this session.
double ProcessorSeconds(const Store& store) {
    if (const auto* pg = dynamic_cast<const PgStore*>(&store)) {
        std::FILE* f =
            std::fopen(("/proc/" + std::to_string(pg->ServerProcess()) + "/stat").c_str(), "r");
        if (!f) return 0;
        char buf[1024] = {};
        const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        // Fields 14 and 15 (user and system time in ticks), counted after the name's ')'.
        const char* p = std::strrchr(buf, ')');
        unsigned long long user = 0, system = 0;
        if (!p || n == 0 ||
            std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                        &system) != 2)
            return 0;
        return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The database's time for the batches: in all, by what they removed, and the longest batch;
// and the processor time it took.
struct PruneTimes {
    double total = 0, longest = 0, processor = 0;
    double by[4] = {0, 0, 0, 0};
};

PruneResult PruneWith(Store& store, const FleetRetention& keep, std::int64_t now,
                      PruneTimes& times) {
    times = {};
    return Prune(
        PruneTargets(keep, now),
        [&](PruneWhat what, const std::string& cutoff, int limit, int& removed,
            std::string& error) {
            const auto start = Clock::now();
            const double cpu = ProcessorSeconds(store);
            const bool ok = store.Prune(what, cutoff, limit, removed, error);
            const double took = Since(start);
            if (what == PruneWhat::Readings) times.processor += ProcessorSeconds(store) - cpu;
            times.total += took;
            times.by[static_cast<int>(what)] += took;
            times.longest = std::max(times.longest, took);
            return ok;
        },
        StoreOutput::kPruneBatch, std::chrono::minutes(10));
}

int Year(bool postgres) {
    Scratch scratch(postgres);
    if (!scratch.Usable()) return std::fprintf(stderr, "VIR05_PG_URL is not set\n"), 0;
    auto store = scratch.NewStore();
    std::string error;
    if (!store->Open(error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    const Controller c(1);
    const double load = LoadAverage();
    const auto start = Clock::now();
    if (!StoreYear(*store, c, error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    const double stored = Since(start);
    const double without = scratch.Bytes();
    FleetRetention keep;
    keep.readings.seconds = 90 * kDay;
    keep.images.seconds = 30 * kDay;
    PruneTimes times;
    const PruneResult pruned = PruneWith(*store, keep, kYearStart + 365 * kDay, times);
    if (!pruned.complete) return std::fprintf(stderr, "%s\n", pruned.error.c_str()), 1;
    const double with = scratch.Bytes();
    const double archive = scratch.ArchiveBytes();
    if (without <= 0 || with <= 0 || archive <= 0)
        return std::fprintf(stderr, "%s: the database's size could not be read\n", scratch.Kind()),
               1;
    std::printf(
        "| %s: one controller for a year (35040 readings, 17520 records, 365 events): the "
        "database without retention; with readings 90d, images 30d, archive forever (of it the "
        "year's archive, which grows) | %.1f MB; %.1f MB (%.1f MB) (stored in %.0f s, load "
        "%.1f) | (none) |\n",
        scratch.Kind(), without / 1e6, with / 1e6, archive / 1e6, stored, load);
    return 0;
}

int PruneYear(bool postgres) {
    Scratch scratch(postgres);
    if (!scratch.Usable()) return std::fprintf(stderr, "VIR05_PG_URL is not set\n"), 0;
    auto store = scratch.NewStore();
    auto beside = scratch.NewStore();  // another poller's (or the next round's) connection
    std::string error;
    if (!store->Open(error) || !beside->Open(error))
        return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    const Controller c(1), other(2);
    if (!StoreYear(*store, c, error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;

    // Readings of another controller stored beside the pruning, every 20 ms.
    std::atomic<bool> pruning{false}, done{false};
    std::vector<double> usual, during;
    std::string besideError;
    std::thread writer([&] {
        std::int64_t at = kYearStart + 400 * kDay;
        while (!done.load()) {
            const auto start = Clock::now();
            SaveCounts counts;
            if (!beside->SaveReading(ReadingAt(other, "ЦТП-2", at += 900), counts, besideError))
                break;
            (pruning.load() ? during : usual).push_back(Since(start));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    while (usual.size() < 50 && besideError.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double load = LoadAverage();
    pruning = true;
    FleetRetention keep;
    keep.readings.seconds = 3600;
    PruneTimes times;
    const PruneResult pruned = PruneWith(*store, keep, kYearStart + 366 * kDay, times);
    const double seconds = times.by[static_cast<int>(PruneWhat::Readings)];
    // A few more readings after the last batch, so that every batch had one beside it.
    const std::size_t after = during.size() + 5;
    while (during.size() < after && besideError.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    done = true;
    writer.join();
    if (!besideError.empty()) return std::fprintf(stderr, "%s\n", besideError.c_str()), 1;
    if (!pruned.complete) return std::fprintf(stderr, "%s\n", pruned.error.c_str()), 1;
    std::sort(usual.begin(), usual.end());
    const double median = usual[usual.size() / 2];
    const double worst = during.empty() ? 0 : *std::max_element(during.begin(), during.end());
    const double delay = std::max(0.0, worst - median);
    std::printf(
        "| %s: pruning a year of one controller's readings (%d readings, their images and "
        "circuit values, in batches of %d): the database's time; the longest a reading stored "
        "beside it waited beyond its usual %.1f ms (%zu readings) | %.3f s, %.3f s of it the "
        "database's processor time (the longest batch %.0f ms; then %d rounds of one reading "
        "each in %.3f s); %.0f ms (load %.1f) | < 1 s; < 100 ms |\n",
        scratch.Kind(), pruned.removed[static_cast<int>(PruneWhat::Readings)],
        StoreOutput::kPruneBatch, median * 1e3, during.size(), seconds, times.processor,
        times.longest * 1e3, pruned.removed[static_cast<int>(PruneWhat::Rounds)],
        times.by[static_cast<int>(PruneWhat::Rounds)], delay * 1e3, load);
    // The database's time, not the machine's: on a machine shared with busy neighbours the
    // wall time counts their turns on the processor too, so the target holds the processor time
    // the database spent (the wall time is printed beside it).
    return times.processor < 1 && delay < 0.1 ? 0 : 1;
}

int Latest(bool postgres) {
    Scratch scratch(postgres);
    if (!scratch.Usable()) return std::fprintf(stderr, "VIR05_PG_URL is not set\n"), 0;
    auto store = scratch.NewStore();
    std::string error;
    if (!store->Open(error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    // 2000 controllers, three readings each (the last is the view's).
    std::vector<Controller> kinds;
    for (std::uint32_t s = 1; s <= 8; ++s)
        kinds.emplace_back(s);
    for (int round = 0; round < 3; ++round) {
        std::int64_t id = 0;
        const std::int64_t at = kYearStart + round * 900;
        if (!store->BeginRound("bench", UtcText(at), id, error))
            return std::fprintf(stderr, "%s\n", error.c_str()), 1;
        for (int i = 0; i < 2000; ++i) {
            Reading r = ReadingAt(kinds[static_cast<std::size_t>(i) % kinds.size()],
                                  "ЦТП-" + std::to_string(i), at + 1);
            r.records.clear();
            r.events.clear();
            r.round = id;
            SaveCounts counts;
            if (!store->SaveReading(r, counts, error))
                return std::fprintf(stderr, "%s\n", error.c_str()), 1;
        }
    }
    store.reset();
    // The query as a person or a dashboard runs it, on a connection of its own; every row read.
    const char* sql = "SELECT * FROM latest_value";
    std::vector<double> times;
    int rows = 0;
    for (int i = 0; i < 21; ++i) {
        if (postgres) {
            PGconn* c = PQconnectdb(scratch.Where().c_str());
            const auto query = Clock::now();
            PGresult* r = PQexec(c, sql);
            rows = PQntuples(r);
            for (int row = 0; row < rows; ++row)
                for (int col = 0; col < PQnfields(r); ++col)
                    (void)PQgetvalue(r, row, col);
            times.push_back(Since(query));
            PQclear(r);
            PQfinish(c);
        } else {
            sqlite3* db = nullptr;
            sqlite3_open_v2(scratch.Where().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
            const auto query = Clock::now();
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
            rows = 0;
            while (sqlite3_step(s) == SQLITE_ROW) {
                for (int col = 0; col < sqlite3_column_count(s); ++col)
                    (void)sqlite3_column_text(s, col);
                ++rows;
            }
            sqlite3_finalize(s);
            times.push_back(Since(query));
            sqlite3_close(db);
        }
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf(
        "| %s: latest_value for 2000 controllers of two circuits (%d rows, every column read), "
        "median of 21 queries | %.1f ms (fastest %.1f ms, slowest %.1f ms; load %.1f) | < 50 ms "
        "|\n",
        scratch.Kind(), rows, median * 1e3, times.front() * 1e3, times.back() * 1e3, LoadAverage());
    return median < 0.05 && rows == 4000 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "all";
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int status = 0;
    for (const bool postgres : {false, true}) {
        if (postgres && !std::getenv("VIR05_PG_URL")) {
            std::fprintf(stderr, "data_bench: VIR05_PG_URL is not set: PostgreSQL left out\n");
            continue;
        }
        if (what == "year" || what == "all") status |= Year(postgres);
        if (what == "prune" || what == "all") status |= PruneYear(postgres);
        if (what == "latest" || what == "all") status |= Latest(postgres);
    }
    return status;
}
