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
// address outside 0..255, two controllers a bus could not tell apart, a fleet without
// controllers, a database that would keep nothing (":memory:", a "file:" URI). Texts of the file
// quoted in a message are cut to kQuotedMax characters.
//
// The fleet file and the MQTT password file are read only when they are regular files (a FIFO,
// device or directory is refused without waiting on it) of at most kFleetFileMax and
// kPasswordFileMax bytes. A UTF-8 byte-order mark at the start is skipped.
#pragma once

#include <cstddef>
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

// The database as messages name it: a URL's password (after "user:" or as "password=") is
// replaced by "***"; a file name stays as it is.
std::string DatabaseShown(std::string_view database);

// Limits of the files the poller reads: a fleet of ten thousand controllers takes about 1 MiB.
inline constexpr std::size_t kFleetFileMax = 16u << 20;
inline constexpr std::size_t kPasswordFileMax = 4096;
// The longest text of the fleet file or the command line a message quotes, in characters.
inline constexpr std::size_t kQuotedMax = 80;

// The poller's state directory: the default database of a fleet file under /etc lies there
// (/etc holds configuration; the units keep their state in /var/lib/vir05).
inline constexpr const char* kStateDirectory = "/var/lib/vir05";
inline constexpr const char* kDefaultDatabase = "vir05.sqlite";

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

// Reads a whole input file of at most `limit` bytes. A name that is not a regular file once
// opened (a directory, FIFO, device or socket) is refused without blocking. False with
// "PATH: reason" in `error`.
bool ReadInputFile(const std::string& path, std::size_t limit, std::string& text,
                   std::string& error);

// The MQTT password: the first line of the password file, without a line end or trailing
// blanks. False with "PATH: reason" in `error` (not a regular file, too large, empty).
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error);

// Two lines of this poller (the fleet after KeepOwnLines) that reach one device are refused:
// "COM1" and "/dev/ttyS0", or a link under /dev/serial and the device it names. COMn texts are
// mapped by the fleet's settings file. False with "PATH:LINE: [[line]] 'NAME': key 'port': ..."
// in `error`.
bool CheckLineDevices(const Fleet& fleet, std::string& error);

// `text` in single quotes, cut to kQuotedMax characters (whole UTF-8 characters) with "..."
// after a cut: a message never carries a text of any length.
std::string QuotedShort(std::string_view text);

// A controller's name is used as a folder name under the output folder: it must be a single
// path component a file system takes.
bool NameIsUsable(std::string_view name);

}  // namespace vir05::poll
