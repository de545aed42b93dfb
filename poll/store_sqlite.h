// The SQLite store: one database file in WAL mode, the schema version in PRAGMA user_version,
// one transaction per reading.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "poll/store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vir05::poll {

// The number of the schema's last step (store_sqlite.cpp checks it against its steps).
inline constexpr int kSqliteSchemaVersion = 3;

class SqliteStore : public Store {
  public:
    explicit SqliteStore(std::string path);
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    bool Open(std::string& error) override;
    bool State(const std::string& controller, std::optional<StoredState>& state,
               std::string& error) override;
    bool Memory(const std::string& controller, ControllerMemory& memory,
                std::string& error) override;
    bool SaveReading(const Reading& reading, SaveCounts& counts, std::string& error) override;
    bool SaveFailure(const Reading& reading, std::string& error) override;
    bool BeforeRound(std::string& error, std::string& notice) override;
    bool AfterRound(std::string& error) override;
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
    // The reads of the web pages (store_sqlite_read.cpp).
    bool ControllerRecord(const std::string& controller, std::optional<StoredController>& row,
                          std::string& error) override;
    bool RecentReadings(const std::string& controller, int limit, std::vector<ReadingSummary>& rows,
                        std::string& error) override;
    bool NewestRecordTime(const std::string& controller, std::string& time,
                          std::string& error) override;
    bool ArchiveRecords(const std::string& controller, const std::string& from,
                        const std::string& to, int limit, std::vector<ArchiveRow>& rows,
                        bool& truncated, std::string& error) override;

    const std::string& Path() const { return path_; }

    // False with a message when the file at Path() is no longer the one opened (removed, or
    // another file put in its place): what is stored then goes into a file nobody sees.
    bool StillTheFile(std::string& error) const;

  private:
    struct CloseDatabase {
        void operator()(sqlite3* db) const;
    };
    struct FinalizeStatement {
        void operator()(sqlite3_stmt* s) const;
    };
    using Database = std::unique_ptr<sqlite3, CloseDatabase>;
    using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

    bool Exec(const char* sql, std::string& error);
    // Ends the open transaction without storing anything; `error` becomes `why`. Always false.
    bool RolledBack(const std::string& why, std::string& error);
    bool Prepare(Statement& stmt, const char* sql, std::string& error);
    bool PrepareAll(std::string& error);
    bool ReadVersion(int& version, std::string& error);
    bool Migrate(int target, std::string& error);
    bool TakesWrites(std::string& error);
    bool RunStep(int step, std::string& error);
    std::string Error(const char* what) const;
    bool InsertReading(const Reading& r, std::int64_t& id, std::string& error);
    bool InsertValues(const Reading& r, std::int64_t id, std::string& error);
    bool InsertRecords(const Reading& r, std::int64_t id, int& added, std::string& error);
    bool InsertEvents(const Reading& r, std::int64_t id, int& added, std::string& error);
    bool InsertChanges(const Reading& r, std::int64_t id, std::string& error);
    bool UpsertController(const Reading& r, std::int64_t id, std::string& error);
    bool UpdateCounts(std::int64_t id, const SaveCounts& counts, std::string& error);
    bool RunPrune(const char* sql, const std::string& cutoffUtc, int limit,
                  const std::string* controller, int& removed, std::string& error);
    bool PruneReadings(const std::string& cutoffUtc, int limit, int& removed, std::string& error);
    bool PruneArchive(const std::string& cutoffUtc, int limit, int& removed, std::string& error);
    void Close();
    std::vector<Statement*> Statements();

    std::string path_;
    unsigned long long device_ = 0, inode_ = 0;  // the file opened
    // Declared first, so that the statements are finalized before the database is closed.
    Database db_;
    Statement insertReading_;
    Statement insertImage_;
    Statement insertValue_;
    Statement insertRecord_;
    Statement insertEvent_;
    Statement insertChange_;
    Statement upsertOk_;
    Statement upsertFailed_;
    Statement updateCounts_;
    Statement selectMemory_;
    Statement beginRound_;
    Statement endRound_;
    Statement selectRecords_;
    Statement selectEvents_;
    Statement selectSerial_;
};

}  // namespace vir05::poll
