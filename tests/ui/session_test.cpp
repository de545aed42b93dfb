// The window's command cycle end to end against the simulated controller over TCP: start, read,
// present, edit, write and what the controller received, the PIN refusal, the circuit switch,
// the service-code gating, the captions, closing during a long read.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <cstring>
#include <memory>

#include "app/window_run.h"
#include "tests/ui/session_fixture.h"
#include "ui/connect/comport.h"
#include "ui/graph/graph.h"

#include <QCheckBox>
#include <QTableWidget>
#include "core/protocol/frame.h"
#include "model/bytes.h"
#include "sim/controller.h"
#include "sim/faults.h"
#include "sim/generator.h"
#include "sim/lines.h"

namespace vir05 {
namespace {

using test::SessionTest;

TEST_F(SessionTest, ReadPresentsAndReportsInTheCaption) {
    session_->ReadTekClick(true);
    EXPECT_TRUE(Caption().startsWith("Чтение ("));
    EXPECT_TRUE(Caption().endsWith(", Адр:1)"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(Caption().startsWith("Чтение успешно ")) << Caption().toStdString();
    EXPECT_EQ(Control<QLabel>("PanelSerial")->text(), "S/N 500042");
    EXPECT_TRUE(session_->Window().ReadPanelVisible());
    EXPECT_FALSE(session_->Window().ProgressPanelVisible());
}

TEST_F(SessionTest, ConfigurationWriteSendsOnlyTheEditedBytes) {
    session_->ReadTekClick(true);
    ASSERT_TRUE(WaitIdle());
    SetPin("2749");
    auto* tv = Control<QAbstractSpinBox>("Tv");
    ASSERT_NE(tv, nullptr);
    if (auto* d = qobject_cast<QDoubleSpinBox*>(tv)) d->setValue(23);
    if (auto* i = qobject_cast<QSpinBox*>(tv)) i->setValue(23);
    controller_.ClearReceivedFrames();
    session_->WriteCfgClick(false, false);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Caption(), "Конфигурация записана");
    const auto frames = controller_.ReceivedFrames();
    ASSERT_EQ(frames.size(), 1u);
    // A write of one byte, 23, at Tv of circuit 1 (105 + 84 = 189 = 0x00BD).
    std::vector<std::uint8_t> want = {0x55, 0x01, 0xFE, 0x0C, 0x81, 0x03, 0x00, 0xBD, 23};
    want.push_back(FrameChecksum(want.data(), want.size()));
    EXPECT_EQ(frames[0], want);
    EXPECT_EQ(controller_.Image()[189], 23);
}

TEST_F(SessionTest, AWriteWithoutEditsSendsNothing) {
    // Values the window cannot show exactly: 21.50 °C in a whole-degree field, 90 s in minutes.
    PutI16(image_.get(), CircuitField(0, rec::TConst), 2150);
    PutU32(image_.get(), CircuitField(0, rec::TimeRC), 90);
    controller_.Load(image_.get(), archive_.get());
    session_->ReadTekClick(true);
    ASSERT_TRUE(WaitIdle());
    SetPin("2749");
    controller_.ClearReceivedFrames();
    session_->WriteCfgClick(false, false);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Caption(), "Конфигурация записана");
    EXPECT_TRUE(controller_.ReceivedFrames().empty());
    // The mirror follows an edit of TConst; the edit alone is written.
    auto* korr = Control<QAbstractSpinBox>("Korr");
    auto* tconst = Control<QAbstractSpinBox>("TConst");
    ASSERT_TRUE(korr && tconst);
    if (auto* d = qobject_cast<QDoubleSpinBox*>(tconst)) d->setValue(25);
    if (auto* i = qobject_cast<QSpinBox*>(tconst)) i->setValue(25);
    EXPECT_EQ(korr->text(), "25");
    session_->WriteCfgClick(false, false);
    ASSERT_TRUE(WaitIdle());
    const auto frames = controller_.ReceivedFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(I16(controller_.Image().data(), CircuitField(0, rec::TConst)), 2500);
    EXPECT_EQ(U32(controller_.Image().data(), CircuitField(0, rec::TimeRC)), 90u);
}

// Answers the next confirmation the way the engineer would: OK.
void ConfirmNextQuestion() {
    QTimer::singleShot(20, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Ok)->click();
    });
}

TEST_F(SessionTest, ArchiveEraseFromTheServicePageEndsAsARead) {
    session_->ReadArchClick();
    ASSERT_TRUE(WaitIdle());
    SetPin("2749");
    controller_.ClearReceivedFrames();
    ConfirmNextQuestion();
    Control<QPushButton>("ClrStat")->click();
    ASSERT_TRUE(WaitIdle());
    const auto frames = controller_.ReceivedFrames();
    ASSERT_EQ(frames.size(), 2u);
    // Write the byte 2 at address 96 (0x0060), then the image read.
    const std::vector<std::uint8_t> erase = {0x55, 0x01, 0xFE, 0x0C, 0x81,
                                             0x03, 0x00, 0x60, 0x02, 0xB9};
    EXPECT_EQ(frames[0], erase);
    EXPECT_EQ(frames[1][3], 0x0F);  // the image read
    EXPECT_TRUE(Caption().startsWith("Чтение успешно ")) << Caption().toStdString();
    // Completed as a read of current values: the archive shown is empty now.
    EXPECT_EQ(Control<QTableView>("StringGrid1")->model()->rowCount(), 0);
    EXPECT_EQ(areas_->DeviceImage()[addr::ServiceCommand], 0);
}

// The pages' requests reach the session: each graph button opens the value graph editor on its
// graph, and "?" of the connection dialog brings up the port browser.
TEST_F(SessionTest, PageRequestsOpenTheirWindows) {
    auto* editor = session_->Window().findChild<TValueGraph*>();
    ASSERT_NE(editor, nullptr);
    const struct {
        const char* button;
        int graph;
    } cases[] = {{"GrN3", 2}, {"GrN1", 1}, {"ShowGr", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        editor->hide();
        Control<QPushButton>(c.button)->click();
        EXPECT_TRUE(editor->isVisible());
        EXPECT_EQ(editor->Graph(), c.graph);
    }
    auto* browser = session_->Window().findChild<TFormComPort*>();
    ASSERT_NE(browser, nullptr);
    EXPECT_FALSE(browser->isVisible());
    session_->Connection().findChild<QPushButton*>("Button1")->click();
    EXPECT_TRUE(browser->isVisible());
}

TEST_F(SessionTest, AScheduleEditedInTheGraphEditorGoesOutWithTheNextWrite) {
    session_->ReadTekClick(true);
    ASSERT_TRUE(WaitIdle());
    SetPin("2749");
    Control<QPushButton>("ShowGr")->click();  // graph 0 of circuit 1
    auto* editor = session_->Window().findChild<TValueGraph*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    // Row 5 (slot 4, unused): 06:30 on Mondays, -5.
    test::EnterScheduleRow(*editor, 5, 6, 30, 0b0000001, -5);
    editor->findChild<QPushButton*>("Apply")->click();
    const int slot = ScheduleAddr(0, 0) + 4 * 4;
    const std::uint8_t want[] = {0x30, 0x06, 0x01, 0xFB};
    EXPECT_EQ(0, std::memcmp(areas_->DeviceImage() + slot, want, 4));
    controller_.ClearReceivedFrames();
    session_->WriteCfgClick(false, false);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Caption(), "Конфигурация записана");
    EXPECT_EQ(0, std::memcmp(controller_.Image().data() + slot, want, 4));
    // Addresses 551..554 straddle two 17-byte windows (535..551, 552..568): two writes.
    EXPECT_EQ(controller_.ReceivedFrames().size(), 2u);
}

TEST_F(SessionTest, WrongPinStopsTheWriteBeforeAnythingIsSent) {
    session_->ReadTekClick(true);
    ASSERT_TRUE(WaitIdle());
    SetPin("0000");  // the controller's PIN is 4629
    controller_.ClearReceivedFrames();
    session_->WriteCfgClick(false, false);
    EXPECT_FALSE(session_->Busy());
    EXPECT_TRUE(controller_.ReceivedFrames().empty());
    EXPECT_TRUE(session_->Connection().isVisible());
    // The controller's own PIN code lets the write go.
    SetPin("4629");
    session_->WriteCfgClick(false, false);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Caption(), "Конфигурация записана");
}

TEST_F(SessionTest, CircuitSwitchKeepsTheEditsOfBothCircuits) {
    session_->ReadTekClick(true);
    ASSERT_TRUE(WaitIdle());
    auto setTv = [this](double v) {
        auto* tv = Control<QAbstractSpinBox>("Tv");
        if (auto* d = qobject_cast<QDoubleSpinBox*>(tv)) d->setValue(v);
        if (auto* i = qobject_cast<QSpinBox*>(tv)) i->setValue(static_cast<int>(v));
    };
    auto tv = [this] { return Control<QAbstractSpinBox>("Tv")->text(); };
    setTv(25);
    session_->SelectCircuit(1);
    EXPECT_EQ(areas_->SelectedCircuit, 1);
    setTv(61);
    session_->SelectCircuit(0);
    EXPECT_EQ(tv(), "25");
    session_->SelectCircuit(1);
    EXPECT_EQ(tv(), "61");
    EXPECT_EQ(areas_->DeviceImage()[CircuitField(0, rec::Tv)], 25);
    EXPECT_EQ(areas_->DeviceImage()[CircuitField(1, rec::Tv)], 61);
}

TEST_F(SessionTest, ServiceCodeGatesThePagesAndTheWrite) {
    session_->Window().show();
    QTabWidget* tabs = session_->Window().PageControl();
    auto visible = [tabs](const char* name) {
        return tabs->isTabVisible(tabs->indexOf(tabs->findChild<QWidget*>(name)));
    };
    EXPECT_FALSE(visible("TabSheetServ"));
    EXPECT_FALSE(visible("TabSheetEvents"));
    EXPECT_FALSE(visible("TabSheetEmu"));
    // A presentation leaves the gating as it is.
    session_->ReadTekClick(true);
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(visible("TabSheetServ"));
    EXPECT_FALSE(session_->Window().findChild<QAction*>("WriteCfg")->isEnabled());
    SetPin("2749");
    EXPECT_TRUE(visible("TabSheetServ"));
    EXPECT_TRUE(visible("TabSheetEvents"));
    EXPECT_TRUE(visible("TabSheetEmu"));
    SetPin("1234");
    EXPECT_FALSE(visible("TabSheetServ"));
}

TEST_F(SessionTest, AReadClickDuringCyclicReadingEndsTheCycleWithoutAReport) {
    sim::FaultRule silence;
    silence.kind = sim::FaultKind::Silence;
    faults_.Set(silence);
    session_->ReadCycleClick();
    EXPECT_TRUE(session_->CycleMode());
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 50)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    // The click clears the cycle; its start, made while the link runs, only cancels the read.
    session_->ReadTekClick(true);
    const QString clicked = Caption();
    EXPECT_TRUE(clicked.startsWith("Чтение ("));
    EXPECT_FALSE(session_->CycleMode());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(session_->Link().GetStatus(), LinkStatus::Cancelled);
    EXPECT_EQ(Caption(), clicked);  // a cancellation is not reported
    EXPECT_TRUE(session_->Window().ReadPanelVisible());
}

TEST_F(SessionTest, FailureCaptionAndClosingDuringALongRead) {
    sim::FaultRule silence;
    silence.kind = sim::FaultKind::Silence;
    faults_.Set(silence);
    session_->ReadTekClick(true);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(Caption().startsWith("Ошибка: ")) << Caption().toStdString();
    EXPECT_TRUE(Caption().endsWith("Не пришло ни одного байта")) << Caption().toStdString();

    session_->ReadArchClick();
    QApplication::processEvents();
    QElapsedTimer t;
    t.start();
    session_->FormClose();
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_TRUE(session_->Link().Parked());
}

}  // namespace
}  // namespace vir05

namespace vir05 {
namespace {

// `-show` with the connection on the command line: the command runs at once in the window.
TEST_F(SessionTest, CommandLineCommandWithTheWindowShown) {
    session_.reset();
    commandLine_ = ParseCommandLine(
        {"-si127.0.0.1", "-sp" + std::to_string(tcp_->Port()), "-n1", "-r", "-show"});
    commandLine_.outputName.clear();
    StartupOutcome startup;
    startup.kind = StartupOutcome::StartCommand;
    startup.command = commandLine_.Command();
    commandLine_.commandLineRun = 0;
    session_ = std::make_unique<WindowSession>(*areas_, commandLine_, startup, log_, test::Fast());
    session_->Window().show();
    session_->FormShow();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(Caption().startsWith("Чтение успешно ")) << Caption().toStdString();
    EXPECT_EQ(Control<QLabel>("PanelSerial")->text(), "S/N 500042");
    // The dialog holds the command line's values until it is confirmed.
    EXPECT_TRUE(session_->Connection().findChild<QRadioButton*>("TCP")->isChecked());
    QTabWidget* tabs = session_->Window().PageControl();
    EXPECT_FALSE(tabs->isTabVisible(tabs->indexOf(tabs->findChild<QWidget*>("TabSheetServ"))));
}

}  // namespace
}  // namespace vir05

namespace vir05 {
namespace {

// Pictures of every page after a read from the simulator, for a person to look at: written
// when VIR05_SHOT_DIR names a directory (run under a virtual X server for real fonts).
TEST_F(SessionTest, PicturesOfEveryPageAfterARead) {
    const QString dir = qEnvironmentVariable("VIR05_SHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "VIR05_SHOT_DIR is not set";
    SetPin("2749");
    session_->Window().show();
    session_->ReadArchClick();
    ASSERT_TRUE(WaitIdle(60000));
    QTabWidget* tabs = session_->Window().PageControl();
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QApplication::processEvents();
        const QString name = QString("%1/window-%2-%3.png")
                                 .arg(dir)
                                 .arg(i, 2, 10, QChar('0'))
                                 .arg(tabs->widget(i)->objectName());
        EXPECT_TRUE(session_->Window().grab().save(name)) << name.toStdString();
    }
}

}  // namespace
}  // namespace vir05
