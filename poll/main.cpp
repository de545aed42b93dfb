// vir05poll: reads a fleet of controllers, once or on a schedule, into a database.
//
// A run: the command line and the fleet file are checked before anything is polled; this
// poller's share of the fleet is what is left after the lines of other hosts; the outputs the
// fleet file and the command line ask for are opened (the database first); then the rounds run,
// until the last or a stop (SIGINT, SIGTERM); the outputs are closed, and the exit code tells
// whether the last round read every controller.
#include <QCoreApplication>
#include <algorithm>
#include <csignal>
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

#ifndef VIR05_VERSION
#error "VIR05_VERSION is set by the build"
#endif

namespace {

constexpr const char* kVersion = VIR05_VERSION;

using namespace vir05;
using namespace vir05::poll;

// The exit codes are poll/poller.h's ExitCode.
constexpr int kAllRead = kExitAllRead;
constexpr int kUnusable = kExitUnusable;

int Usage(const std::string& message) {
    Fail(message);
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
    if (!args.empty() && args[0] == "--version") {
        std::cout << "vir05poll " << kVersion << "\n";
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
            return Usage("--only: " + options.fleet + " has no controller " + QuotedShort(name));
    own = fleet;
    KeepOwnLines(own, host);
    std::string error;
    if (!CheckLineDevices(own, error)) {
        Fail(error);
        return kUnusable;
    }
    if (options.only.empty()) return std::nullopt;
    std::erase_if(options.only, [&](const std::string& name) { return !inFleet(own, name); });
    if (!options.only.empty()) return std::nullopt;
    Note("the controllers of --only are on lines of other hosts");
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

// --export: one controller's archive for a period, from the database, written whole or not at
// all; no controller is read. Its file is checked as the rounds' outputs are (never an input,
// never among the system's files): exit code 2. A file that could not be written after all is
// exit code 3. A stop (SIGINT, SIGTERM, SIGHUP) cuts a wait on the database server short and is
// never a success: exit code 4, nothing written when it came before the writing.
int RunExport(const Options& options, const Fleet& fleet, const StopRequests& stops) {
    const std::string& name = *options.exportName;
    std::string error;
    if (options.output && !CheckExportOutput(fleet, *options.output, error)) {
        Fail(error);
        return kUnusable;
    }
    // A database that is not there is not made by an export.
    if (!IsDatabaseUrl(fleet.database) && ClassifyNode(fleet.database) != NodeKind::Regular) {
        Fail(fleet.database + ": there is no database to export from");
        return kUnusable;
    }
    const std::unique_ptr<Store> store = MakeStore(fleet.database);
    ArchiveExport data;
    bool known = false;
    if (!store->Open(error) ||
        !store->ReadArchive(name, *options.from, *options.to, options.events, data, known, error)) {
        Fail(error);
        return stops.Any() ? kExitStopped : kUnusable;
    }
    if (stops.Any()) {
        Fail("--export: stopped; nothing was written");
        return kExitStopped;
    }
    if (!known) {
        Fail("--export: the database has no controller '" + name + "'");
        return kUnusable;
    }
    const std::string text = options.format.value_or(ExportFormat::Csv) == ExportFormat::Json
                                 ? ExportJson(data)
                                 : ExportCsv(data);
    if (options.output) {
        if (!ReplaceFileWith(*options.output, text, error)) {
            Fail(*options.output + ": cannot be written: " + error);
            return kExitNotDone;
        }
    } else if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
               std::fflush(stdout) != 0) {
        Fail("the export could not be written to standard output");
        return kExitNotDone;
    }
    return stops.Any() ? kExitStopped : kAllRead;
}

}  // namespace

int main(int argc, char** argv) {
    BlockStopSignals();  // first: every thread started from here on inherits them blocked
    // A closed pipe on standard output is a failed write its output reports (--json -), not
    // the end of the poller in the middle of its round.
    std::signal(SIGPIPE, SIG_IGN);

    Options options;
    if (const auto exit = ReadCommandLine(argc, argv, options)) return *exit;
    std::string error;
    const std::optional<Fleet> fleet = LoadFleet(options.fleet, error);
    if (!fleet) {
        Fail(error);
        return kUnusable;
    }
    if (options.exportName) {
        StopRequests stops;
        const SignalWatch signalWatch(stops);
        return RunExport(options, *fleet, stops);
    }
    const std::string host = options.host.value_or(HostName());
    Fleet own;
    if (const auto exit = TakeShare(*fleet, host, options, own)) return *exit;

    // Stops are taken from here on: opening the outputs may wait on a server.
    StopRequests stops;
    const SignalWatch signalWatch(stops);
    const OutputOptions asked{options.json,
                              options.metrics,
                              options.every.has_value(),
                              options.every.value_or(0),
                              options.listen,
                              [&stops](std::chrono::seconds time) { return stops.WaitFor(time); }};
    if (!CheckOutputs(own, asked, error)) {
        Fail(error);
        return kUnusable;
    }
    Outputs outputs;
    StoreOutput& store = RegisterOutputs(outputs, own, asked, host);
    if (!outputs.Open(error)) {
        Fail(error);
        outputs.Close();
        return stops.Any() ? kExitStopped : kUnusable;
    }

    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    const QCoreApplication app(qtArgc, qtArgv);
    Schedule schedule(RoundsAsked(options, own, store), outputs, stops);
    int exitCode = schedule.Run();
    outputs.Close();
    // What the outputs could not do at their close (messages the broker never took) is a
    // failure of the run.
    if (!outputs.TakeFailure().empty()) exitCode = kExitNotDone;
    return exitCode;
}
