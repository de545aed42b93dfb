// vir05poll: reads a fleet of controllers, once or on a schedule, into a database.
//
// A run: the command line and the fleet file are checked before anything is polled; this
// poller's share of the fleet is what is left after the lines of other hosts; the outputs the
// fleet file and the command line ask for are opened (the database first); then the rounds run,
// until the last or a stop (SIGINT, SIGTERM); the outputs are closed, and the exit code tells
// whether the last round read every controller.
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "link/qt_lines.h"
#include "model/safe_file.h"
#include "poll/console.h"
#include "poll/options.h"
#include "poll/outputs.h"
#include "poll/schedule.h"
#include "poll/sharing.h"
#include "poll/stop.h"

namespace {

using namespace vir05;
using namespace vir05::poll;

// The exit codes.
constexpr int kAllRead = 0;
constexpr int kUnusable = 2;  // the fleet file, the database or an option

int Usage(const std::string& message) {
    Warn(message);
    std::cerr << kUsage;
    return kUnusable;
}

// The command line; nullopt to go on, else the exit code (--help, or an unusable option).
std::optional<int> ReadCommandLine(int argc, char** argv, Options& options) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return kAllRead;
    }
    if (const auto error = ParseOptions(args, options)) return Usage(*error);
    return std::nullopt;
}

// This poller's share of the fleet: the lines of other hosts are theirs. --only names
// controllers of the fleet file; those on other hosts' lines are left out of it. Nullopt to go
// on, else the exit code.
std::optional<int> TakeShare(const Fleet& fleet, const std::string& host, Options& options,
                             Fleet& own) {
    const auto inFleet = [](const Fleet& f, const std::string& name) {
        return std::any_of(f.controllers.begin(), f.controllers.end(),
                           [&](const FleetController& c) { return c.name == name; });
    };
    for (const std::string& name : options.only)
        if (!inFleet(fleet, name))
            return Usage("--only: " + options.fleet + " has no controller '" + name + "'");
    own = fleet;
    KeepOwnLines(own, host);
    if (options.only.empty()) return std::nullopt;
    std::erase_if(options.only, [&](const std::string& name) { return !inFleet(own, name); });
    if (!options.only.empty()) return std::nullopt;
    Warn("the controllers of --only are on lines of other hosts");
    return kAllRead;
}

LineFactory RealLines(const std::string& settings) {
    return [settings] {
        WorkerLines lines;
        lines.serial = std::make_unique<QtSerialLine>(settings);
        lines.tcp = std::make_unique<QtTcpLine>();
        return lines;
    };
}

// The rounds the options ask for: over this poller's share, into its store.
ScheduleSetup RoundsAsked(const Options& options, const Fleet& own, StoreOutput& store) {
    PollOptions poll;
    poll.archive = options.archive.value_or(own.archive);
    poll.archiveAsGiven = options.archive.has_value();
    poll.only = options.only;
    return {own,           store.Get(),       store.Leases(), poll, RealLines(own.settings),
            options.every, store.PollerName()};
}

// True when `path` names one of the files the poller reads: an export is never written over them.
bool IsAnInput(const Fleet& fleet, const std::string& path) {
    std::vector<std::string> inputs = {fleet.path, fleet.settings, fleet.mqtt.passwordFile};
    if (!IsDatabaseUrl(fleet.database))
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            inputs.push_back(fleet.database + suffix);
    return std::any_of(inputs.begin(), inputs.end(), [&](const std::string& input) {
        return !input.empty() && (input == path || SameExistingFile(input, path));
    });
}

// --export: one controller's archive for a period, from the database, written whole or not at
// all; no controller is read.
int RunExport(const Options& options, const Fleet& fleet) {
    const std::string& name = *options.exportName;
    if (options.output && IsAnInput(fleet, *options.output)) {
        Warn("-o: " + *options.output + " is one of the poller's own files; it is not written");
        return kUnusable;
    }
    // A database that is not there is not made by an export.
    if (!IsDatabaseUrl(fleet.database) && ClassifyNode(fleet.database) != NodeKind::Regular) {
        Warn(fleet.database + ": there is no database to export from");
        return kUnusable;
    }
    const std::unique_ptr<Store> store = MakeStore(fleet.database);
    std::string error;
    ArchiveExport data;
    bool known = false;
    if (!store->Open(error) ||
        !store->ReadArchive(name, *options.from, *options.to, options.events, data, known, error)) {
        Warn(error);
        return kUnusable;
    }
    if (!known) {
        Warn("--export: the database has no controller '" + name + "'");
        return kUnusable;
    }
    const std::string text = options.format.value_or(ExportFormat::Csv) == ExportFormat::Json
                                 ? ExportJson(data)
                                 : ExportCsv(data);
    if (options.output) {
        if (!ReplaceFileWith(*options.output, text, error)) {
            Warn(*options.output + ": cannot be written: " + error);
            return kUnusable;
        }
    } else if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
               std::fflush(stdout) != 0) {
        Warn("the export could not be written to standard output");
        return kUnusable;
    }
    return kAllRead;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const auto exit = ReadCommandLine(argc, argv, options)) return *exit;
    // The export only reads the database and writes its file whole or not at all: SIGINT and
    // SIGTERM end it as they end any program, also while it waits on a database server. Rounds
    // take them as stop requests: blocked before any thread starts, so every thread inherits
    // them blocked and only the SignalWatch takes them.
    if (!options.exportName) BlockStopSignals();
    std::string error;
    const std::optional<Fleet> fleet = LoadFleet(options.fleet, error);
    if (!fleet) {
        Warn(error);
        return kUnusable;
    }
    if (options.exportName) return RunExport(options, *fleet);
    const std::string host = options.host.value_or(HostName());
    Fleet own;
    if (const auto exit = TakeShare(*fleet, host, options, own)) return *exit;

    Outputs outputs;
    StoreOutput& store =
        RegisterOutputs(outputs, own,
                        OutputOptions{options.json, options.metrics, options.every.has_value(),
                                      options.every.value_or(0), options.listen},
                        host);
    if (!outputs.Open(error)) {
        Warn(error);
        return kUnusable;
    }

    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    const QCoreApplication app(qtArgc, qtArgv);
    StopRequests stops;
    const SignalWatch signalWatch(stops);
    Schedule schedule(RoundsAsked(options, own, store), outputs, stops);
    const int exitCode = schedule.Run();
    outputs.Close();
    return exitCode;
}
