// The fleet file: which controllers one poller reads, over which lines, and where it keeps what
// it read.
//
//     [poll]        database, output, tcp_parallel, archive, settings, lease_seconds,
//                   current_every, archive_every
//     [[line]]      name, port, baud, host      a serial line: an RS485 bus or a modem
//                   current_every, archive_every   (for the line's controllers)
//     [[controller]] name, line | host+port, address, phone, pin, current_every, archive_every
//     [retention]   readings, images, archive
//     [mqtt]        broker, user, password_file, prefix, discovery_prefix, expire_after,
//                   manufacturer
//     [web]         token_file
//
// Every error names the file, the line in it and the key, and is found before anything is
// polled: unknown keys, wrong types, duplicate names, a controller on a missing line, an
// address outside 0..255, two controllers a bus could not tell apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "poll/due.h"

namespace vir05::poll {

enum class ArchiveMode {
    New,   // only the archive blocks that hold what is not stored yet
    All,   // the whole archive every time
    None,  // the memory image only
};

std::optional<ArchiveMode> ParseArchiveMode(std::string_view text);
const char* ArchiveModeName(ArchiveMode mode);

struct FleetLine {
    std::string name;
    std::string port;  // "COMn" (mapped by the settings file) or a device path
    std::uint32_t baud = 9600;
    std::string host;  // set: only the poller started with this --host polls the line
    std::optional<Every> currentEvery, archiveEvery;  // set: for the line's controllers
    int sourceLine = 0;
};

struct FleetController {
    std::string name;
    std::string line;  // set: on that serial line
    std::string host;  // set: over TCP
    std::uint16_t tcpPort = 10001;
    int address = 1;
    std::string phone;  // set: dialled through the modem on the line
    std::string pin;    // kept for later writes; never printed or stored
    std::optional<Every> currentEvery, archiveEvery;  // set: this controller's own
    int sourceLine = 0;

    bool OverTcp() const { return !host.empty(); }
};

// [mqtt]: where readings are published (poll/mqtt.h).
struct FleetMqtt {
    std::string broker;  // "mqtt://HOST[:PORT]"; empty: no [mqtt] table
    std::string user;
    std::string passwordFile;  // resolved like the database
    std::string prefix = "vir05";
    std::string discoveryPrefix = "homeassistant";
    // Seconds after which a front end shows a controller's values as stale when no newer one
    // came (a poller that stopped); nullopt: three intervals of --every, or three hours in
    // the timer's single rounds; 0: never.
    std::optional<std::int64_t> expireAfter;
    std::string manufacturer = "ВИР";  // the controllers' maker as front ends show it
    int sourceLine = 0;
};

// [web]: the poller's web endpoint (vir05poll --listen, poll/web/).
struct FleetWeb {
    std::string tokenFile;  // resolved like the database; empty: no access token
    int sourceLine = 0;
};

// [retention]: how long what was read is kept. Nothing is removed unless asked for.
struct FleetRetention {
    Keep readings;  // the readings with their current values (each controller's last stays)
    Keep images;    // the 1955-byte image of a reading (at most as long as the reading)
    Keep archive;   // archive records, events and configuration changes, by their UTC time
    int sourceLine = 0;

    bool KeepsEverything() const {
        return !readings.seconds && !images.seconds && !archive.seconds;
    }
};

// A database given as a PostgreSQL connection URL rather than a file.
bool IsDatabaseUrl(std::string_view database);

struct Fleet {
    std::string path;      // the fleet file as given
    std::string database;  // absolute or relative to the working directory, resolved
    std::string output;    // empty: no files per controller
    std::string settings;  // the settings file with the COMn mapping (may not exist)
    int tcpParallel = 16;
    ArchiveMode archive = ArchiveMode::New;
    int leaseSeconds = 60;  // how long a controller taken by a poller stays its own unrenewed
    ReadSchedule schedule;  // [poll]'s current_every and archive_every
    FleetRetention retention;
    FleetMqtt mqtt;
    FleetWeb web;
    std::vector<FleetLine> lines;
    std::vector<FleetController> controllers;

    const FleetLine* Line(std::string_view name) const;
    // The controller's intervals: its own keys, else its line's, else the fleet's. Its archive
    // slots begin after as many intervals of its current values as its place among its line's
    // controllers (a TCP controller: a number made from its name), counted round the number of
    // such intervals in one of the archive, so that the archives of a line fall due spread over
    // the rounds. `controller` is one of `controllers`.
    ReadSchedule ScheduleOf(const FleetController& controller) const;

  private:
    std::uint64_t PlaceOf(const FleetController& controller) const;
};

// The tables of the fleet file ("poll", "line", "controller", "retention", "mqtt", "web") and the
// keys of each: the reader asks for these and no others, and the manual page documents every one.
struct FleetTableKeys {
    std::string_view table;
    std::vector<std::string_view> keys;
};
const std::vector<FleetTableKeys>& FleetKeys();

// Parses a fleet file's text. `path` names the file in messages and anchors relative paths.
// On failure returns nullopt and sets `error` to "PATH:LINE: message".
std::optional<Fleet> ParseFleet(std::string_view text, const std::string& path, std::string& error);
std::optional<Fleet> LoadFleet(const std::string& path, std::string& error);

// A controller's name is used as a folder name under the output folder: it must be a single
// path component a file system takes.
bool NameIsUsable(std::string_view name);

}  // namespace vir05::poll
