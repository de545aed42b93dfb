// The PostgreSQL store: the same tables as the SQLite store in a database shared by several
// pollers, the schema version in the table schema_version, one transaction per reading.
//
// Several pollers share one fleet through the table lease (see poll/lease_pg.h). When a fence is
// set, a reading is stored only while this poller still holds the controller's lease for the
// slot, in the same transaction that marks the lease done: a poller that lost its lease (it was
// stalled past the expiry and another took over) stores nothing, so no reading is stored twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "poll/pg_util.h"
#include "poll/store.h"

namespace vir05::poll {

// The number of the schema's last step (store_pg.cpp checks it against its steps).
inline constexpr int kPgSchemaVersion = 3;

// Creates or upgrades the schema on an open connection up to `version` (the tests of the
// upgrades stop early), one step a transaction; several pollers starting at once take turns
// through an advisory lock. False with a message in `error`.
bool EnsurePgSchema(PGconn* conn, std::string& error, int version = kPgSchemaVersion);

// Connects to `url` and makes sure its schema is there; null with a message naming the
// database in `error`.
pg::Connection OpenPgDatabase(const std::string& url, std::string& error,
                              int version = kPgSchemaVersion);

class PgStore : public Store {
  public:
    explicit PgStore(std::string url);
    ~PgStore() override;
    PgStore(const PgStore&) = delete;
    PgStore& operator=(const PgStore&) = delete;

    bool Open(std::string& error) override;
    bool State(const std::string& controller, std::optional<StoredState>& state,
               std::string& error) override;
    bool Memory(const std::string& controller, ControllerMemory& memory,
                std::string& error) override;
    bool SaveReading(const Reading& reading, SaveCounts& counts, std::string& error) override;
    bool SaveFailure(const Reading& reading, std::string& error) override;
    bool BeginRound(const std::string& poller, const std::string& startedUtc, std::int64_t& id,
                    std::string& error) override;
    bool EndRound(std::int64_t id, const std::string& finishedUtc, int controllers, int ok,
                  int failed, std::string& error) override;
    bool Prune(PruneWhat what, const std::string& cutoffUtc, int limit, int& removed,
               std::string& error) override;
    bool ReadArchive(const std::string& controller, const std::string& fromUtc,
                     const std::string& toUtc, bool withEvents, ArchiveExport& out, bool& known,
                     std::string& error) override;

    // Opens the database taking the schema steps only up to `version`, for the tests of the
    // upgrades: a store opened below the last version can be upgraded, not used.
    bool OpenAt(int version, std::string& error);
    // The reads of the web pages (store_pg_read.cpp).
    bool ControllerRecord(const std::string& controller, std::optional<StoredController>& row,
                          std::string& error) override;
    bool RecentReadings(const std::string& controller, int limit, std::vector<ReadingSummary>& rows,
                        std::string& error) override;
    bool NewestRecordTime(const std::string& controller, std::string& time,
                          std::string& error) override;
    bool ArchiveRecords(const std::string& controller, const std::string& from,
                        const std::string& to, int limit, std::vector<ArchiveRow>& rows,
                        bool& truncated, std::string& error) override;

    // From now on every reading is stored only under the controller's lease of `slot` held by
    // `holder`, and marks that lease done. A cancelled reading (LinkStatus::Cancelled) releases the
    // lease instead, so that another poller reads the controller in the same round.
    void SetFence(std::int64_t slot, std::string holder);
    void ClearFence() {
        fenced_ = false;
        statesLoaded_ = false;
    }

    const std::string& Url() const { return url_; }
    // The server process of this store's session (0 when not connected), whose processor time
    // the benchmarks count as the database's.
    int ServerProcess() const { return conn_ ? PQbackendPID(conn_.get()) : 0; }

  private:
    bool Connected(std::string& error);
    bool Exec(const char* sql, std::string& error);
    bool Fence(const std::string& controller, std::int64_t readingId, bool done,
               std::string& error);
    std::string Error(const std::string& what) const;
    std::string LostLease(const std::string& controller) const;
    // The statement of a reading, prepared once a session; its parameters for `reading`.
    bool Prepared(const pg::Params& params, std::string& error);
    pg::Params SaveParams(const Reading& reading) const;

    // After a connection lost and not made again, readings fail at once for this long before
    // the next try: a server that is away costs each reading nothing, not a connect bound.
    static constexpr std::chrono::seconds kRetryPause{10};

    std::string url_;
    std::string shown_;  // the URL for messages: without its password
    pg::Connection conn_;
    SteadyClock::time_point retryAfter_{}, lastTry_{};
    std::string lostBecause_;
    bool prepared_ = false;  // the statement of a reading, on this session
    bool fenced_ = false;
    std::int64_t slot_ = 0;
    std::string holder_;
    bool LoadMemory(std::string& error);
    // What a reading stored changes in the memory of this round.
    void Remember(const Reading& reading);

    bool statesLoaded_ = false;  // memory_ holds every controller's, as of this round's start
    std::map<std::string, ControllerMemory> memory_;
};

}  // namespace vir05::poll
