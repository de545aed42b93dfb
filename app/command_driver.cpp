#include "app/command_driver.h"

#include <QDateTime>
#include <QLocale>

#include "core/completion.h"
#include "model/datafile.h"
#include "model/memory.h"

namespace vir05 {

ConnectionValues CommandLineConnection(const CommandLine& cl) {
    ConnectionValues v;
    v.transport = !cl.host.empty()    ? Transport::Tcp
                  : !cl.phone.empty() ? Transport::Modem
                                      : Transport::Rs485;
    v.host = cl.host;
    v.tcpPort = cl.tcpPort;
    v.netAddr = cl.NetAddress();
    v.port = cl.PortName();
    v.phone = cl.phone;
    v.baudRate = static_cast<std::uint32_t>(cl.baudRate);
    return v;
}

QString FailureTimeText(const QDateTime& at) {
    // The system's formats when it speaks Russian; otherwise the Russian ones, as the rest of
    // the window: a system set to English would put "Dec" into a Russian caption.
    const QLocale system = QLocale::system();
    const QLocale russian =
        system.language() == QLocale::Russian ? system : QLocale(QLocale::Russian, QLocale::Russia);
    // The long time format without a time zone's name.
    QString time = russian.timeFormat(QLocale::LongFormat);
    time.remove(QLatin1Char('t'));
    return russian.toString(at.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           at.time().toString(time.trimmed());
}

bool CommandDriver::Start(LinkCommand command, const ConnectionValues& v, int archiveSlots) {
    const bool started =
        v.IsTcp() ? link_.StartTcpCommand(command, v.host, v.tcpPort, v.netAddr,
                                          areas_.ReceiveArea.data(), &areas_.ProgressCell)
                  : link_.StartSerialCommand(command, v.port, v.netAddr, v.phone, v.baudRate,
                                             areas_.ReceiveArea.data(), &areas_.ProgressCell);
    if (started && archiveSlots != 0) link_.Request().ArchiveSlots = archiveSlots;
    return started;
}

bool CommandDriver::Start(LinkCommand command, const CommandLine& cl) {
    return Start(command, CommandLineConnection(cl), cl.archiveSlots);
}

bool CommandDriver::Poll() {
    link_.ServeSynchronize();
    return link_.Parked();
}

Completion CommandDriver::TakeOver(bool cycleMode, const CycleReactions& reactions) {
    const LinkRequest& req = link_.Request();
    Completion c;
    c.done.status = link_.GetStatus();
    c.done.command = req.CommandNow();
    c.done.errorText = req.ErrorText;
    c.done.errorDetail = req.ErrorDetail;
    c.done.durationDays = req.DurationDays();
    c.done.cycleMode = cycleMode;
    c.done.now = FailureTimeText(QDateTime::currentDateTime()).toStdString();
    c.done.archiveStopped = req.ArchiveStopped;
    c.done.blocksRead = req.ArchiveBlocksRead;
    c.done.blocksPlanned = req.ArchiveBlocksPlanned;
    c.started = req.StartCommand;
    c.outcome = CompleteCommand(c.done);
    // The link sent from its own copy of the image; what the command changed there (the clock,
    // the service byte) comes into the areas now, on this thread.
    ApplySentImage(req, areas_.DeviceImage());
    if (reactions.ended) reactions.ended(c);
    if (c.outcome.takeOverRead) TakeOverRead(areas_, c.outcome.archiveRead);
    if (c.outcome.saveDataFile) {
        const std::string name = ArchiveDataFileName(areas_);
        if (std::string why; !SaveDataFile(name, areas_, why)) {
            c.unsavedFile = name;
            c.unsavedWhy = why;
        }
    }
    if (c.outcome.takeOverRead && reactions.present) reactions.present(c);
    return c;
}

}  // namespace vir05
