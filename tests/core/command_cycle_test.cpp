// The outcome of a completed command: caption, take-over, follow-up, exit code.
#include <gtest/gtest.h>

#include "core/command_cycle.h"

namespace vir05 {
namespace {

TEST(CommandCycle, Successes) {
    struct Case {
        LinkCommand command;
        bool cycle;
        const char* caption;
        bool takeOver, archive, save, restore;
        LinkCommand followUp;
        int pauseMs;
        bool serial;
    } cases[] = {
        {LinkCommand::ReadCurrent, false, "Чтение успешно 0:12:00", true, false, false, true,
         LinkCommand::None, 0, false},
        {LinkCommand::ReadCurrent, true, "Чтение успешно 0:12:00", true, false, false, false,
         LinkCommand::ReadCurrent, 0, false},
        {LinkCommand::ReadArchive, false, "Чтение успешно 0:12:00", true, true, true, true,
         LinkCommand::None, 0, false},
        {LinkCommand::ReadArchive, true, "Чтение успешно 0:12:00", true, true, true, false,
         LinkCommand::ReadArchive, 0, false},
        {LinkCommand::WriteConfig, false, "Конфигурация записана", false, false, false, true,
         LinkCommand::None, 0, false},
        {LinkCommand::SetClock, false, "Коррекция времени произведена", false, false, false, true,
         LinkCommand::ReadCurrent, 1000, false},
        {LinkCommand::WriteSerial, false, "S/N записан", false, false, false, true,
         LinkCommand::ReadCurrent, 1000, true},
    };
    for (const Case& c : cases) {
        CompletedCommand done;
        done.command = c.command;
        done.cycleMode = c.cycle;
        done.durationDays = 12.0 / 86400.0;  // twelve seconds
        const CommandOutcome o = CompleteCommand(done);
        EXPECT_TRUE(o.success);
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_EQ(o.caption, c.caption) << ToCell(c.command);
        EXPECT_EQ(o.takeOverRead, c.takeOver) << ToCell(c.command);
        EXPECT_EQ(o.archiveRead, c.archive) << ToCell(c.command);
        EXPECT_EQ(o.saveDataFile, c.save) << ToCell(c.command);
        EXPECT_EQ(o.restorePanels, c.restore) << ToCell(c.command);
        EXPECT_EQ(o.followUp, c.followUp) << ToCell(c.command);
        EXPECT_EQ(o.pauseMs, c.pauseMs) << ToCell(c.command);
        EXPECT_EQ(o.advanceSerial, c.serial) << ToCell(c.command);
    }
    CompletedCommand emu;
    emu.command = LinkCommand::EmulatorStep;
    EXPECT_TRUE(CompleteCommand(emu).emulatorStep);
}

// An archive read the user stopped: shown, but neither a success nor saved, and never repeated.
TEST(CommandCycle, AStoppedArchiveReadIsNoSuccess) {
    for (const bool cycle : {false, true}) {
        CompletedCommand d;
        d.command = LinkCommand::ReadArchive;
        d.cycleMode = cycle;
        d.archiveStopped = true;
        d.blocksRead = 1;
        d.blocksPlanned = 4;
        const CommandOutcome o = CompleteCommand(d);
        EXPECT_FALSE(o.success);
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_EQ(o.caption,
                  "Чтение архива остановлено: прочитано 1 из 4 блоков, файл данных не сохранён");
        EXPECT_TRUE(o.takeOverRead);
        EXPECT_TRUE(o.archiveRead);
        EXPECT_FALSE(o.saveDataFile);
        EXPECT_TRUE(o.restorePanels);
        EXPECT_EQ(o.followUp, LinkCommand::None);
    }
}

TEST(CommandCycle, Failures) {
    CompletedCommand d;
    d.status = LinkStatus::Checksum;
    d.command = LinkCommand::ReadCurrent;
    d.errorText = "Не сошлась контрольная сумма";
    d.now = "10.12.2026 10:15:42";
    CommandOutcome o = CompleteCommand(d);
    EXPECT_FALSE(o.success);
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.caption, "Ошибка: 10.12.2026 10:15:42 Не сошлась контрольная сумма");
    EXPECT_TRUE(o.restorePanels);
    EXPECT_FALSE(o.takeOverRead);

    // Cyclic reading goes on after a transmission error ...
    d.cycleMode = true;
    o = CompleteCommand(d);
    EXPECT_EQ(o.followUp, LinkCommand::ReadCurrent);
    EXPECT_FALSE(o.restorePanels);
    // ... but not after a port that cannot be opened, nor after a cancellation.
    d.status = LinkStatus::NotOpened;
    o = CompleteCommand(d);
    EXPECT_EQ(o.followUp, LinkCommand::None);
    EXPECT_TRUE(o.restorePanels);
    d.status = LinkStatus::Cancelled;
    o = CompleteCommand(d);
    EXPECT_EQ(o.followUp, LinkCommand::None);
    EXPECT_TRUE(o.keepCaption);
    EXPECT_EQ(o.exitCode, 1);
    // A failed archive read in cyclic mode does not repeat.
    d.status = LinkStatus::NoReply;
    d.command = LinkCommand::ReadArchive;
    EXPECT_EQ(CompleteCommand(d).followUp, LinkCommand::None);
}

}  // namespace
}  // namespace vir05
