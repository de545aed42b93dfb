#include "core/command_cycle.h"

#include "core/completion.h"
#include "core/protocol/commands.h"

namespace vir05 {

CommandOutcome CompleteCommand(const CompletedCommand& d) {
    CommandOutcome o;
    if (d.status != LinkStatus::Success) {
        o.exitCode = 1;
        if (d.status == LinkStatus::Cancelled) {
            o.keepCaption = true;  // a cancellation is not reported
        } else {
            o.caption = "Ошибка: " + d.now + " " + d.errorText;
        }
        // A transmission error does not end cyclic reading; a cancellation or a port that
        // cannot be opened does.
        if (d.cycleMode && IsTransmissionError(d.status) && d.command == LinkCommand::ReadCurrent)
            o.followUp = LinkCommand::ReadCurrent;
        else
            o.restorePanels = true;
        return o;
    }
    o.success = true;
    o.exitCode = 0;
    switch (d.command) {
        case LinkCommand::ReadArchive:
            if (d.archiveStopped) {
                // What was read is shown, but a stop is no success: the data file named after
                // the serial number is left as it is, and nothing follows.
                o.success = false;
                o.exitCode = 1;
                o.takeOverRead = true;
                o.archiveRead = true;
                o.restorePanels = true;
                o.caption = "Чтение архива остановлено: прочитано " + std::to_string(d.blocksRead) +
                            " из " + std::to_string(d.blocksPlanned) +
                            " блоков, файл данных не сохранён";
                break;
            }
            [[fallthrough]];
        case LinkCommand::ReadCurrent:
            o.takeOverRead = true;
            o.archiveRead = d.command == LinkCommand::ReadArchive;
            o.saveDataFile = o.archiveRead;
            o.caption = "Чтение успешно " + ElapsedText(d.durationDays);
            if (d.cycleMode)
                o.followUp = d.command;
            else
                o.restorePanels = true;
            break;
        case LinkCommand::WriteConfig:
            o.restorePanels = true;
            o.caption = "Конфигурация записана";
            break;
        case LinkCommand::SetClock:
            o.restorePanels = true;
            o.caption = "Коррекция времени произведена";
            o.followUp = LinkCommand::ReadCurrent;
            o.pauseMs = 1000;
            break;
        case LinkCommand::WriteSerial:
            o.restorePanels = true;
            o.caption = "S/N записан";
            o.followUp = LinkCommand::ReadCurrent;
            o.pauseMs = 1000;
            o.advanceSerial = true;
            break;
        case LinkCommand::EmulatorStep:
            o.emulatorStep = true;
            o.keepCaption = true;
            break;
        default:
            o.restorePanels = true;
            o.keepCaption = true;
            break;
    }
    return o;
}

}  // namespace vir05
