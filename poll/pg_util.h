// Small helpers over libpq shared by the PostgreSQL store and the leases: owned connections and
// results, statements with parameters, and libpq's messages as the poller prints them.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vir05::poll::pg {

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

struct ConnectionDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using Connection = std::unique_ptr<PGconn, ConnectionDeleter>;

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
