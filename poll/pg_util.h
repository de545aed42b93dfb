// Small helpers over libpq shared by the PostgreSQL store and the leases: owned connections and
// results, statements with parameters, and libpq's messages as the poller prints them.
#pragma once

#include <libpq-fe.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "poll/archive_rows.h"

namespace vir05::poll::pg {

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

struct ConnectionDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using Connection = std::unique_ptr<PGconn, ConnectionDeleter>;

// Opens a connection to `url` with bounds of its own, which the URL may set otherwise
// (`?connect_timeout=5`): a server that takes the connection and never answers fails it after
// 10 s, and a connection whose peer is gone (a network cut) is given up by TCP after a minute
// rather than waited on without end.
inline Connection Connect(const std::string& url) {
    // Keywords before "dbname" are defaults: those of the URL, expanded in its place, win.
    const char* const keys[] = {"connect_timeout",
                                "keepalives_idle",
                                "keepalives_interval",
                                "keepalives_count",
                                "tcp_user_timeout",
                                "dbname",
                                nullptr};
    const char* const values[] = {"10", "30", "10", "3", "60000", url.c_str(), nullptr};
    return Connection(PQconnectdbParams(keys, values, 1));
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
    return Result(PQexecParams(conn, sql, static_cast<int>(params.size()), nullptr, values.data(),
                               lengths.data(), formats.data(), 0));
}

inline bool Ok(const Result& r) {
    const ExecStatusType s = PQresultStatus(r.get());
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

// A libpq message without the line break (and spaces) libpq ends it with.
inline std::string Trimmed(std::string message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

// The connection's last message, trimmed.
inline std::string LastMessage(PGconn* conn) {
    return conn ? Trimmed(PQerrorMessage(conn)) : std::string();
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
    return Result(
        PQexecPrepared(conn, name, Count(), values.data(), lengths.data(), formats.data(), 0));
}

}  // namespace vir05::poll::pg
