// The SQLite store: one database file in WAL mode, the schema version in PRAGMA user_version,
// one transaction per reading.
#pragma once

#include <memory>
#include <string>

#include "poll/store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vir05::poll {

// The number of the schema's last step (store_sqlite.cpp checks it against its steps).
inline constexpr int kSqliteSchemaVersion = 2;

class SqliteStore : public Store {
  public:
    explicit SqliteStore(std::string path);
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    bool Open(std::string& error) override;
    bool State(const std::string& controller, std::optional<StoredState>& state,
               std::string& error) override;
    bool SaveReading(const Reading& reading, SaveCounts& counts, std::string& error) override;
    bool SaveFailure(const Reading& reading, std::string& error) override;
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
    bool Migrate(std::string& error);
    bool RunStep(int step, std::string& error);
    std::string Error(const char* what) const;
    bool InsertReading(const Reading& r, std::int64_t& id, std::string& error);
    bool InsertValues(const Reading& r, std::int64_t id, std::string& error);
    bool InsertRecords(const Reading& r, std::int64_t id, int& added, std::string& error);
    bool InsertEvents(const Reading& r, std::int64_t id, int& added, std::string& error);
    bool UpsertController(const Reading& r, std::string& error);
    bool UpdateCounts(std::int64_t id, const SaveCounts& counts, std::string& error);
    void Close();

    std::string path_;
    // Declared first, so that the statements are finalized before the database is closed.
    Database db_;
    Statement insertReading_;
    Statement insertValue_;
    Statement insertRecord_;
    Statement insertEvent_;
    Statement upsertOk_;
    Statement upsertFailed_;
    Statement updateCounts_;
    Statement selectState_;
};

}  // namespace vir05::poll
