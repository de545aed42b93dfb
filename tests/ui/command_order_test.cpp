// The order of the window's commands against the simulated controller: a command the user
// superseded never takes over the areas, a follow-up read never stops the user's next command,
// and nothing edits the image while a command may be sending it. Slow replies of the simulator
// hold each command open long enough for the user's second action to fall inside it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <cstring>
#include <memory>

#include "app/window_run.h"
#include "core/protocol/frame.h"
#include "model/bytes.h"
#include "model/datafile.h"
#include "tests/core/test_util.h"
#include "tests/ui/session_fixture.h"
#include "ui/graph/graph.h"

namespace vir05 {
namespace {

class CommandOrderTest : public test::SessionTest {
  protected:
    std::size_t FramesOf(std::uint8_t op) {
        std::size_t n = 0;
        for (const auto& f : controller_.ReceivedFrames())
            n += f.size() > 4 && f[4] == op;
        return n;
    }
    // Runs the event loop until nothing runs or waits to run, the follow-up pause included.
    bool WaitSettled() {
        return WaitFor([this] { return !session_->Busy() && !session_->FollowUpPending(); });
    }
};

TEST_F(CommandOrderTest, AFileOpenedDuringAnArchiveReadIsNotReplacedByTheStoppedRead) {
    test::ScopedTempDir dir;
    const std::string name = dir.File("500077.vi5");
    const auto file = test::SaveGeneratedFile(name, 500077, 11);
    ASSERT_NE(file, nullptr);

    UsePatientLink();
    StallReply(3, 600000);  // the image, the first block, then the second block stalls
    session_->ReadArchClick();
    ASSERT_TRUE(WaitFor([&] { return FramesOf(kOpArchive) >= 2; }));
    session_->OpenDataFile(name);
    ASSERT_TRUE(WaitSettled());
    QApplication::processEvents();
    EXPECT_EQ(I32(areas_->DeviceImage(), addr::DevNumber), 500077);
    EXPECT_EQ(std::memcmp(areas_->ArchiveImage(), file->ArchiveImage(), kArchiveSize), 0);
    EXPECT_EQ(Caption().toStdString(), name);
    EXPECT_TRUE(session_->Window().ReadPanelVisible());
    tcp_.reset();  // ends the stalled reply
}

TEST_F(CommandOrderTest, TheFollowUpReadOfTheClockDoesNotStopTheUsersNextCommand) {
    UsePatientLink();
    session_->ReadTekClick(true);
    ASSERT_TRUE(WaitIdle());
    SetPin("2749");
    {
        test::QuestionAnswers ok;
        Control<QPushButton>("SetTime")->click();
        ASSERT_TRUE(WaitIdle());
    }
    ASSERT_EQ(Caption(), "Коррекция времени произведена");
    // Within the second after it, the engineer reads the archive, and the read takes longer
    // than that second.
    controller_.ClearReceivedFrames();
    StallReply(3, 1500);
    session_->ReadArchClick();
    ASSERT_TRUE(WaitSettled());
    EXPECT_TRUE(Caption().startsWith("Чтение успешно ")) << Caption().toStdString();
    EXPECT_EQ(FramesOf(kOpArchive), 4u);
    // The user's command took the follow-up's place: no second read of the image.
    EXPECT_EQ(FramesOf(kOpRead), 1u);
}

TEST_F(CommandOrderTest, TheValueGraphEditorDoesNotEditTheImageWhileAWriteRuns) {
    UsePatientLink();
    session_->ReadTekClick(true);
    ASSERT_TRUE(WaitIdle());
    SetPin("2749");
    Control<QPushButton>("ShowGr")->click();
    auto* editor = session_->Window().findChild<TValueGraph*>();
    ASSERT_NE(editor, nullptr);
    const int slot = ScheduleAddr(0, 0) + 4 * 4;
    std::uint8_t before[4];
    std::memcpy(before, areas_->DeviceImage() + slot, 4);

    auto* tv = Control<QSpinBox>("Tv");
    ASSERT_NE(tv, nullptr);
    tv->setValue(tv->value() == 23 ? 24 : 23);
    StallReply(1, 1500);  // the first write's acknowledgement comes late
    controller_.ClearReceivedFrames();
    session_->WriteCfgClick(false, false);
    ASSERT_TRUE(session_->Busy());
    // Row 5 (slot 4): 06:30 on Mondays, -5, applied while the write runs.
    test::EnterScheduleRow(*editor, 5, 6, 30, 0b0000001, -5);
    editor->ApplyClick();
    EXPECT_EQ(std::memcmp(areas_->DeviceImage() + slot, before, 4), 0);
    EXPECT_FALSE(editor->findChild<QPushButton*>("Apply")->isEnabled());
    ASSERT_TRUE(WaitSettled());
    EXPECT_EQ(Caption(), "Конфигурация записана");
    EXPECT_EQ(std::memcmp(controller_.Image().data() + slot, before, 4), 0);
    // Once the write has ended the editor applies again.
    EXPECT_TRUE(editor->findChild<QPushButton*>("Apply")->isEnabled());
}

}  // namespace
}  // namespace vir05
