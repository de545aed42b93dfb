#include "poll/lease_pg.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <memory>
#include <random>

#include "poll/fleet.h"
#include "poll/pg_util.h"
#include "poll/store_pg.h"

namespace vir05::poll {

namespace {

using pg::Ok;
using pg::Result;
using pg::Run;

// The first key of the advisory lock by which a poller's lease session shows that it lives (any
// fixed number); the second key is drawn from the holder name.
constexpr const char* kLiveClass = "1448095797";

// The second key, computed by the server from a holder name: the first 32 bits of its MD5.
std::string LiveKey(const std::string& holder) {
    return "('x' || substr(md5(" + holder + "), 1, 8))::bit(32)::int";
}

// True while the session of `holder` (an SQL expression) holds its lock: the poller lives and its
// connection is open. The server drops the lock the moment the session ends, also when the
// process was killed or its connection cut.
std::string Alive(const std::string& holder) {
    return std::string(
               "EXISTS (SELECT 1 FROM pg_locks WHERE locktype = 'advisory'"
               " AND database = (SELECT oid FROM pg_database"
               " WHERE datname = current_database())"
               " AND classid = ") +
           kLiveClass + " AND objid = " + LiveKey(holder) + "::oid AND objsubid = 2 AND granted)";
}

// Eight random hex digits: the last part of a holder name.
std::string RandomToken() {
    std::random_device rd;
    char token[9];
    std::snprintf(token, sizeof token, "%08x", static_cast<unsigned>(rd()));
    return token;
}

// A text array literal of names.
std::string TextArray(const std::vector<std::string>& items) {
    std::string out = "{";
    for (const auto& s : items) {
        if (out.size() > 1) out += ',';
        out += '"';
        for (char c : s) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

}  // namespace

std::string MakeLeaseHolder(const std::string& host) {
    return host + "/" + std::to_string(::getpid()) + "/" + RandomToken();
}

PgLeases::PgLeases(std::string url, std::string holder, std::chrono::milliseconds lease)
    : url_(std::move(url)),
      shown_(DatabaseShown(url_)),
      holder_(std::move(holder)),
      lease_(lease) {}

PgLeases::~PgLeases() {
    {
        std::lock_guard lock(stopMutex_);
        stop_ = true;
    }
    stopCv_.notify_all();
    if (heartbeat_.joinable()) heartbeat_.join();
    ReleaseAll();
}

std::string PgLeases::Interval() const {
    return std::to_string(lease_.count()) + " milliseconds";
}

bool PgLeases::Open(std::string& error) {
    conn_ = OpenPgDatabase(url_, error);
    if (!conn_) return false;
    // Two live holders whose names give one key would each look alive while the other lives:
    // a name whose key is taken gets another random part.
    for (int attempt = 0; !LockLive(); ++attempt) {
        if (attempt == 8 || PQstatus(conn_.get()) != CONNECTION_OK) {
            error =
                shown_ + ": cannot take the poller's session lock: " + pg::LastMessage(conn_.get());
            return false;
        }
        const auto slash = holder_.rfind('/');
        holder_ = (slash == std::string::npos ? holder_ + "/" : holder_.substr(0, slash + 1)) +
                  RandomToken();
    }
    heartbeat_ = std::thread([this] { Heartbeat(); });
    return true;
}

bool PgLeases::LockLive() {
    Result r =
        Run(conn_.get(),
            (std::string("SELECT pg_try_advisory_lock(") + kLiveClass + ", " + LiveKey("$1") + ")")
                .c_str(),
            {holder_});
    return Ok(r) && PQntuples(r.get()) == 1 && PQgetvalue(r.get(), 0, 0)[0] == 't';
}

bool PgLeases::Connected() {
    if (PQstatus(conn_.get()) == CONNECTION_OK) return true;
    // A new session: it shows that this poller lives again. Until then the others may have
    // taken its controllers, and its store refuses the readings of those.
    if (!pg::Reconnect(conn_.get())) return false;
    LockLive();
    return true;
}

void PgLeases::Heartbeat() {
    const auto period = std::max(lease_ / 3, std::chrono::milliseconds(1));
    std::unique_lock stopLock(stopMutex_);
    while (!stopCv_.wait_for(stopLock, period, [this] { return stop_; })) {
        stopLock.unlock();
        {
            // A renewal that fails is tried again at the next beat; a lease that runs out in
            // between goes to another poller, and the store's fence keeps its reading single.
            std::lock_guard lock(mutex_);
            Connected();
            Run(conn_.get(),
                "UPDATE lease SET expires = now() + $2::interval"
                " WHERE holder = $1 AND NOT done AND expires IS NOT NULL",
                {holder_, Interval()});
            Run(conn_.get(),
                "UPDATE line_lease SET expires = now() + $2::interval WHERE holder = $1",
                {holder_, Interval()});
        }
        stopLock.lock();
    }
}

bool PgLeases::Take(std::int64_t slot, const std::string& controller, const std::string& line) {
    std::lock_guard lock(mutex_);
    if (!conn_) return false;
    if (!Connected()) {
        if (failure_.empty())
            failure_ = shown_ + ": connection lost: " + pg::LastMessage(conn_.get());
        return false;
    }
    // A line or controller is free when nobody holds it, its lease ran out (a poller that hangs
    // with its connection open), or its holder's session is gone (a poller that died): that one
    // is taken at once, not a lease later.
    // The line's holder before is returned, so that a line taken over from another is said.
    static const std::string takeLine =
        "WITH old AS (SELECT holder FROM line_lease WHERE line = $1)"
        " INSERT INTO line_lease(line, holder, expires)"
        " VALUES($1, $2, now() + $3::interval)"
        " ON CONFLICT(line) DO UPDATE SET holder = EXCLUDED.holder,"
        " expires = EXCLUDED.expires"
        " WHERE line_lease.holder = EXCLUDED.holder OR line_lease.expires < now()"
        " OR NOT " +
        Alive("line_lease.holder") + " RETURNING (SELECT holder FROM old)";
    static const std::string takeController =
        "WITH old AS (SELECT holder FROM lease WHERE slot = $1 AND controller = $2)"
        " INSERT INTO lease(slot, controller, holder, taken, expires)"
        " VALUES($1, $2, $3, now(), now() + $4::interval)"
        " ON CONFLICT(slot, controller) DO UPDATE SET holder = EXCLUDED.holder,"
        " taken = now(), expires = EXCLUDED.expires"
        " WHERE NOT lease.done AND (lease.holder IS NULL OR lease.expires < now()"
        " OR lease.holder = EXCLUDED.holder OR NOT " +
        Alive("lease.holder") + ") RETURNING (SELECT holder FROM old)";
    if (!line.empty()) {
        Result l = Run(conn_.get(), takeLine.c_str(), {line, holder_, Interval()});
        if (!Ok(l)) {
            if (failure_.empty())
                failure_ = shown_ + ": cannot take a lease: " + pg::LastMessage(conn_.get());
            return false;
        }
        if (PQntuples(l.get()) != 1) {
            if (warnedLines_.insert(line).second) {
                Result who =
                    Run(conn_.get(), "SELECT holder FROM line_lease WHERE line = $1", {line});
                const std::string other = Ok(who) && PQntuples(who.get()) == 1
                                              ? PQgetvalue(who.get(), 0, 0)
                                              : std::string();
                // Holders are HOST/PID/RANDOM: only a poller of this one's host name that
                // holds the line is the mistake of two pollers started with one --host.
                const auto hostOf = [](const std::string& h) { return h.substr(0, h.find('/')); };
                if (!other.empty() && hostOf(other) == hostOf(holder_))
                    warnings_.push_back("line " + line + " is polled by " + other +
                                        " (two pollers with one --host name?); this poller"
                                        " leaves it alone while that one runs");
                else
                    notes_.push_back("line " + line + " is polled by " +
                                     (other.empty() ? std::string("another poller") : other) +
                                     "; this poller leaves it to that one");
            }
            return false;
        }
        if (!PQgetisnull(l.get(), 0, 0) && PQgetvalue(l.get(), 0, 0) != holder_) {
            notes_.push_back("line " + line + " taken over from " + PQgetvalue(l.get(), 0, 0) +
                             " (its lease had run out, or its poller is gone)");
            warnedLines_.erase(line);
        }
    }
    Result r = Run(conn_.get(), takeController.c_str(),
                   {std::to_string(slot), controller, holder_, Interval()});
    if (!Ok(r)) {
        if (failure_.empty())
            failure_ = shown_ + ": cannot take a lease: " + pg::LastMessage(conn_.get());
        return false;
    }
    if (PQntuples(r.get()) != 1) return false;
    // Taken from another poller: one that died, gave it back or let its lease run out.
    if (!PQgetisnull(r.get(), 0, 0) && PQgetvalue(r.get(), 0, 0) != holder_)
        takenOver_[PQgetvalue(r.get(), 0, 0)].push_back(controller);
    return true;
}

std::string PgLeases::TakeFailure() {
    std::lock_guard lock(mutex_);
    std::string out;
    out.swap(failure_);
    return out;
}

bool PgLeases::Left(std::int64_t slot, const std::vector<std::string>& controllers, Remaining& out,
                    std::string& error) {
    out = {};
    std::lock_guard lock(mutex_);
    if (!conn_) return error = shown_ + ": not open", false;
    Connected();
    const std::string slotText = std::to_string(slot);
    if (!Ok(Run(conn_.get(),
                "UPDATE lease SET holder = NULL, expires = NULL"
                " WHERE slot = $1 AND holder = $2 AND NOT done",
                {slotText, holder_}))) {
        error = shown_ + ": " + pg::LastMessage(conn_.get());
        return false;
    }
    // Done leases of old slots are no longer needed by anyone.
    Run(conn_.get(), "DELETE FROM lease WHERE done AND taken < now() - interval '7 days'", {});
    // Held by another poller: one that lives, within its lease.
    static const std::string left =
        "SELECT n, l.done, l.holder IS NOT NULL AND l.expires >= now()"
        " AND " +
        Alive("l.holder") +
        " FROM unnest($2::text[]) AS n"
        " LEFT JOIN lease l ON l.slot = $1 AND l.controller = n";
    Result r = Run(conn_.get(), left.c_str(), {slotText, TextArray(controllers)});
    if (!Ok(r)) {
        error = shown_ + ": " + pg::LastMessage(conn_.get());
        return false;
    }
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        const bool known = !PQgetisnull(r.get(), i, 1);
        const bool done = known && PQgetvalue(r.get(), i, 1)[0] == 't';
        const bool live = known && PQgetvalue(r.get(), i, 2)[0] == 't';
        if (done) continue;
        if (live) {
            ++out.heldByOthers;
        } else {
            out.takeable.emplace_back(PQgetvalue(r.get(), i, 0));
        }
    }
    return true;
}

void PgLeases::ReleaseAll() {
    std::lock_guard lock(mutex_);
    if (!conn_ || PQstatus(conn_.get()) != CONNECTION_OK) return;
    // At the end, as a courtesy: leases not given back run out by themselves.
    Run(conn_.get(),
        "UPDATE lease SET holder = NULL, expires = NULL WHERE holder = $1 AND NOT done", {holder_});
    Run(conn_.get(), "DELETE FROM line_lease WHERE holder = $1", {holder_});
}

std::vector<std::string> PgLeases::TakeWarnings() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.swap(warnings_);
    return out;
}

std::vector<std::string> PgLeases::TakeNotes() {
    std::lock_guard lock(mutex_);
    for (const auto& [holder, controllers] : takenOver_) {
        std::string names;
        for (std::size_t i = 0; i < controllers.size() && i < 5; ++i)
            names += (i > 0 ? ", " : "") + QuotedShort(controllers[i]);
        if (controllers.size() > 5) names += ", ...";
        notes_.push_back(std::to_string(controllers.size()) +
                         " controller(s) of this round taken over from " + holder +
                         " (its poller is gone, or its lease ran out): " + names);
    }
    takenOver_.clear();
    std::vector<std::string> out;
    out.swap(notes_);
    return out;
}

}  // namespace vir05::poll
