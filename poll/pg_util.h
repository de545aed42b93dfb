// Small helpers over libpq shared by the PostgreSQL store and the leases: owned connections and
// results, statements with parameters, and libpq's messages as the poller prints them.
//
// Every exchange with the server has a bound (poll/server_wait.h): connecting, and the answer to
// each statement. A server that does not answer in time is given up: the connection is shut
// down, so that libpq sees it lost and the next use connects afresh, and the statement fails
// with a message that says so. A stop's limit cuts every wait short the same way.
#pragma once

#include <libpq-fe.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "poll/archive_rows.h"
#include "poll/server_wait.h"

namespace vir05::poll::pg {

// How long the poller waits for the server: to connect (the whole start of a session), and for
// the answer to one statement. The server's own statement_timeout is set below the latter, so
// that a live server that is merely slow (a lock held elsewhere) answers with its own error.
inline constexpr std::chrono::seconds kConnectBound{10};
inline constexpr std::chrono::seconds kStatementBound{40};
inline constexpr const char* kServerStatementTimeout = "-c statement_timeout=30s";

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

struct ConnectionDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using Connection = std::unique_ptr<PGconn, ConnectionDeleter>;

inline bool Ok(const Result& r) {
    const ExecStatusType s = PQresultStatus(r.get());
    return r && (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK);
}

// Why the last exchange of a connection on this thread was given up ("" when it was not).
struct GivenUp {
    const PGconn* conn = nullptr;
    std::string why;
};
inline thread_local GivenUp givenUp;

// A libpq message without the line break (and spaces) libpq ends it with.
inline std::string Trimmed(std::string message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

// The connection's last message, trimmed; for an exchange the poller gave up, why it did.
inline std::string LastMessage(PGconn* conn) {
    if (conn && givenUp.conn == conn) return givenUp.why;
    return conn ? Trimmed(PQerrorMessage(conn)) : std::string();
}

// Gives up the connection's session: shut down, so that libpq finds it lost (the next use
// connects afresh), with `why` as its last message.
inline void GiveUp(PGconn* conn, SocketWait wait, std::chrono::seconds bound) {
    givenUp.conn = conn;
    givenUp.why =
        wait == SocketWait::Stopped
            ? "the poller is stopping: the database server's answer is not awaited"
            : "no answer from the database server within " + std::to_string(bound.count()) + " s";
    if (PQsocket(conn) >= 0) ::shutdown(PQsocket(conn), SHUT_RDWR);
    PQconsumeInput(conn);  // sees the connection closed: PQstatus is CONNECTION_BAD from now
}

// Waits for the answer to what was sent on `conn` (PQsend...), within the statement bound: the
// last result, or null when it was given up or failed.
inline Result Answer(PGconn* conn, bool sent) {
    if (!sent) return Result(nullptr);
    const auto deadline = SteadyClock::now() + kStatementBound;
    // The statement may not have gone out whole yet (a large one, a server that reads slowly).
    for (int flush; (flush = PQflush(conn)) != 0;) {
        const SocketWait w =
            flush < 0 ? SocketWait::Failed : WaitForSocket(PQsocket(conn), true, deadline);
        if (w == SocketWait::Failed) return Result(PQgetResult(conn));
        if (w != SocketWait::Ready) return GiveUp(conn, w, kStatementBound), Result(nullptr);
        // Writable: PQflush sends more. (It also reads what came meanwhile.)
        if (PQconsumeInput(conn) == 0) break;
    }
    // Of several results (a script of statements) the first that failed, else the last.
    Result kept;
    for (;;) {
        while (PQisBusy(conn)) {
            const SocketWait w = WaitForSocket(PQsocket(conn), false, deadline);
            if (w == SocketWait::TimedOut || w == SocketWait::Stopped)
                return GiveUp(conn, w, kStatementBound), Result(nullptr);
            if (PQconsumeInput(conn) == 0) break;  // lost: PQgetResult says so
        }
        Result r(PQgetResult(conn));
        if (!r) return kept;
        if (!kept || Ok(kept)) kept = std::move(r);
    }
}

inline bool Sent(PGconn* conn, int sent) {
    if (givenUp.conn == conn) givenUp = {};  // a new exchange: the old reason no longer holds
    // Sends without blocking: a server that does not read must not hold the poller either.
    return sent == 1;
}

// Runs `sql` (one statement or a script without parameters).
inline Result Exec(PGconn* conn, const char* sql) {
    PQsetnonblocking(conn, 1);
    return Answer(conn, Sent(conn, PQsendQuery(conn, sql)));
}

// Runs `sql` with text parameters ($1, $2, ...); a parameter marked in `binary` goes as bytes.
inline Result Run(PGconn* conn, const char* sql, const std::vector<std::string>& params,
                  const std::vector<bool>& binary = {}) {
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (std::size_t i = 0; i < params.size(); ++i) {
        values.push_back(params[i].c_str());
        lengths.push_back(static_cast<int>(params[i].size()));
        formats.push_back(i < binary.size() && binary[i] ? 1 : 0);
    }
    PQsetnonblocking(conn, 1);
    return Answer(conn,
                  Sent(conn, PQsendQueryParams(conn, sql, static_cast<int>(params.size()), nullptr,
                                               values.data(), lengths.data(), formats.data(), 0)));
}

// Prepares `sql` as the statement `name` with `count` parameters.
inline Result Prepare(PGconn* conn, const char* name, const char* sql, int count) {
    PQsetnonblocking(conn, 1);
    return Answer(conn, Sent(conn, PQsendPrepare(conn, name, sql, count, nullptr)));
}

// Waits for a connection being made (PQconnectStart...) or made again (PQresetStart) to come
// up; `poll` is PQconnectPoll or PQresetPoll. False when it failed, timed out or was stopped.
template <typename PollFn>
bool Establish(PGconn* conn, PollFn poll) {
    const auto deadline = SteadyClock::now() + kConnectBound;
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK) {
        if (status == PGRES_POLLING_FAILED || PQsocket(conn) < 0) return false;
        const SocketWait w =
            WaitForSocket(PQsocket(conn), status == PGRES_POLLING_WRITING, deadline);
        if (w == SocketWait::TimedOut || w == SocketWait::Stopped) {
            GiveUp(conn, w, kConnectBound);
            if (w == SocketWait::TimedOut)
                givenUp.why = "no answer from the database server within " +
                              std::to_string(kConnectBound.count()) + " s of connecting";
            return false;
        }
        status = poll(conn);
    }
    return PQstatus(conn) == CONNECTION_OK;
}

// Connects to `url` within the bounds. The poller's defaults come first, so that the URL's own
// keys win: TCP keepalives (a server gone without a word is noticed by the system) and the
// server's statement timeout. Never null; PQstatus tells whether it worked, LastMessage why not.
inline Connection Connect(const std::string& url) {
    const char* keys[] = {"keepalives",
                          "keepalives_idle",
                          "keepalives_interval",
                          "keepalives_count",
                          "tcp_user_timeout",
                          "options",
                          "dbname",
                          nullptr};
    const char* values[] = {"1",         "30",   "10", "3", "30000", kServerStatementTimeout,
                            url.c_str(), nullptr};
    Connection conn(PQconnectStartParams(keys, values, 1));
    if (conn && PQstatus(conn.get()) != CONNECTION_BAD) {
        givenUp = {};
        Establish(conn.get(), PQconnectPoll);
    }
    return conn;
}

// Connects a lost connection again with its own keys, within the bounds. True when it is up.
inline bool Reconnect(PGconn* conn) {
    if (givenUp.conn == conn) givenUp = {};
    return PQresetStart(conn) == 1 && Establish(conn, PQresetPoll);
}

// A timestamptz column as the poller writes instants, "YYYY-MM-DDTHH:MM:SSZ" (UTC, whatever the
// session's time zone), and a timestamp column (a controller's clock) as "YYYY-MM-DD HH:MM:SS":
// SQL expressions for a statement's text.
inline std::string UtcTextOf(std::string_view column) {
    return "to_char(" + std::string(column) +
           " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')";
}
inline std::string ClockTextOf(std::string_view column) {
    return "to_char(" + std::string(column) + ", 'YYYY-MM-DD HH24:MI:SS')";
}

// A column's value in a row of a result; NULL is "" or nullopt.
inline std::string ColumnText(const Result& r, int row, int col) {
    return PQgetisnull(r.get(), row, col) ? std::string() : PQgetvalue(r.get(), row, col);
}
inline std::optional<double> ColumnReal(const Result& r, int row, int col) {
    if (PQgetisnull(r.get(), row, col)) return std::nullopt;
    return std::strtod(PQgetvalue(r.get(), row, col), nullptr);
}
inline std::optional<int> ColumnInt(const Result& r, int row, int col) {
    if (PQgetisnull(r.get(), row, col)) return std::nullopt;
    return std::atoi(PQgetvalue(r.get(), row, col));
}

// The columns of `archive_record` that ArchiveRowAt reads, in its order, its times as text.
inline std::string ArchiveRowColumns() {
    return "circuit, " + ClockTextOf("time") + ", " + UtcTextOf("time_utc") +
           ", t11, t2, tk, tn, real, base, klap, errors";
}

// The archive record in row `row` of a result that selects ArchiveRowColumns() first.
inline ArchiveRow ArchiveRowAt(const Result& r, int row) {
    ArchiveRow a;
    a.circuit = ColumnInt(r, row, 0).value_or(0);
    a.time = ColumnText(r, row, 1);
    a.timeUtc = ColumnText(r, row, 2);
    a.t11 = ColumnReal(r, row, 3);
    a.t2 = ColumnReal(r, row, 4);
    a.tk = ColumnReal(r, row, 5);
    a.tn = ColumnReal(r, row, 6);
    a.real = ColumnReal(r, row, 7);
    a.base = ColumnReal(r, row, 8);
    a.klap = ColumnInt(r, row, 9).value_or(0);
    a.errors = ColumnInt(r, row, 10).value_or(0);
    return a;
}

// The parameters of one statement by name. The statement's text names them (":controller"),
// and the list numbers them $1, $2, ... in the order they were added, so that no number is
// written by hand. A "::" in the text is a cast, never a name; the text holds no other colon.
class Params {
  public:
    void Text(std::string name, std::string value) { Add(std::move(name), std::move(value)); }
    void Null(std::string name) { Add(std::move(name), std::nullopt); }
    void Optional(std::string name, std::optional<std::string> value) {
        Add(std::move(name), std::move(value));
    }
    void Bytes(std::string name, std::string value) {
        Add(std::move(name), std::move(value), true);
    }

    // `sql` with every ":name" replaced by its number. False, naming it in `error`, when the
    // text names a parameter that was not added.
    bool Numbered(std::string_view sql, std::string& out, std::string& error) const;

    int Count() const { return static_cast<int>(params_.size()); }
    // Runs the statement prepared as `name` on `conn` with these values.
    Result ExecPrepared(PGconn* conn, const char* name) const;

  private:
    struct Param {
        std::string name;
        std::optional<std::string> value;  // nullopt: NULL
        bool binary = false;
    };
    void Add(std::string name, std::optional<std::string> value, bool binary = false) {
        params_.push_back(Param{std::move(name), std::move(value), binary});
    }
    std::vector<Param> params_;
};

inline bool Params::Numbered(std::string_view sql, std::string& out, std::string& error) const {
    const auto isName = [](char c) {
        return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               (c >= '0' && c <= '9');
    };
    out.clear();
    for (std::size_t i = 0; i < sql.size(); ++i) {
        if (sql[i] != ':') {
            out += sql[i];
            continue;
        }
        if (i + 1 < sql.size() && sql[i + 1] == ':') {  // a cast
            out += "::";
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < sql.size() && isName(sql[end]))
            ++end;
        const std::string_view name = sql.substr(i + 1, end - i - 1);
        std::size_t n = 0;
        while (n < params_.size() && params_[n].name != name)
            ++n;
        if (name.empty() || n == params_.size()) {
            error = "the statement names a parameter ':" + std::string(name) + "' it is not given";
            return false;
        }
        out += "$" + std::to_string(n + 1);
        i = end - 1;
    }
    return true;
}

inline Result Params::ExecPrepared(PGconn* conn, const char* name) const {
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const Param& p : params_) {
        values.push_back(p.value ? p.value->c_str() : nullptr);
        lengths.push_back(p.value ? static_cast<int>(p.value->size()) : 0);
        formats.push_back(p.binary ? 1 : 0);
    }
    PQsetnonblocking(conn, 1);
    return Answer(conn, Sent(conn, PQsendQueryPrepared(conn, name, Count(), values.data(),
                                                       lengths.data(), formats.data(), 0)));
}

}  // namespace vir05::poll::pg
