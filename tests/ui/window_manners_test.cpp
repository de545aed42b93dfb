// How the window meets the user around its commands: the connection dialog's Esc and close
// button, its note on a TCP port that is no port and its first focus; the confirmations that
// offer "Отмена" first; the write controls that say why they are disabled; files dropped on
// any page.
#include <gtest/gtest.h>

#include <QAbstractProxyModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cstring>
#include <memory>

#include "model/bytes.h"
#include "model/datafile.h"
#include "tests/core/test_util.h"
#include "tests/ui/session_fixture.h"
#include "ui/graph/graph.h"
#include "ui/main/status_line.h"
#include "ui/main/window_frame.h"

namespace vir05 {
namespace {

TEST(ConnectDialogManners, EscAndTheCloseButtonDropTheChoiceLikeCancel) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const bool byEsc : {true, false}) {
        SCOPED_TRACE(byEsc ? "Esc" : "close button");
        TFormConnect d;
        d.SetProgramDir(dir.path().toStdString() + "/");
        d.SetPortLister([] { return QStringList{"COM1"}; });
        d.show();
        ASSERT_TRUE(d.findChild<QRadioButton*>("RS")->isChecked());
        d.findChild<QRadioButton*>("Modem")->setChecked(true);
        if (byEsc)
            QTest::keyClick(&d, Qt::Key_Escape);
        else
            d.close();
        EXPECT_FALSE(d.isVisible());
        // The read goes where the dialog, reopened, says it goes: the saved RS485 line.
        EXPECT_EQ(d.ConnectionValues().transport, Transport::Rs485);
        EXPECT_TRUE(d.findChild<QRadioButton*>("RS")->isChecked());
    }
}

TEST(ConnectDialogManners, APortThatIsNoPortIsSaidUnderTheField) {
    TFormConnect d;
    auto* port = d.findChild<QComboBox*>("_IP_port");
    auto* note = d.findChild<QLabel*>("PortNote");
    ASSERT_NE(note, nullptr);
    const struct {
        const char* text;
        bool said;
    } cases[] = {{"10001", false}, {"1", false},  {"65535", false}, {"0", true},
                 {"65536", true},  {"abc", true}, {"", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        port->setEditText(c.text);
        EXPECT_EQ(d.PortNote().isEmpty(), !c.said);
        EXPECT_EQ(!note->isHidden(), c.said);
        if (c.said) {
            EXPECT_TRUE(note->text().contains("10001")) << note->text().toStdString();
        }
    }
}

TEST(ConnectDialogManners, OpensWithTheFocusInItsFirstField) {
    QTemporaryDir dir;
    TFormConnect d;
    d.SetProgramDir(dir.path().toStdString() + "/");
    d.SetPortLister([] { return QStringList{"COM1"}; });
    d.show();
    d.activateWindow();
    EXPECT_EQ(d.focusWidget(), d.findChild<QComboBox*>("_Port"));
}

TEST(ConnectDialogManners, EnterInAnyFieldIsOk) {
    const struct {
        const char* transport;
        const char* field;
    } cases[] = {{"RS", "_Port"},     {"RS", "_BaudRate"}, {"Modem", "_Num"}, {"TCP", "_IP_addr"},
                 {"TCP", "_IP_port"}, {"RS", "_NetAddr"},  {"RS", "PinCode"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        QTemporaryDir dir;
        TFormConnect d;
        d.SetProgramDir(dir.path().toStdString() + "/");
        d.SetPortLister([] { return QStringList{"COM1"}; });
        d.show();
        d.findChild<QRadioButton*>(c.transport)->setChecked(true);
        auto* field = d.findChild<QWidget*>(c.field);
        ASSERT_NE(field, nullptr);
        // The key goes where typing goes: the line inside a list or a spin box.
        QWidget* typed = field;
        if (auto* line = field->findChild<QLineEdit*>()) typed = line;
        QTest::keyClick(typed, Qt::Key_Return);
        EXPECT_FALSE(d.isVisible());
        QFile saved(QString::fromStdString(d.SettingsFile()));
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_TRUE(saved.readAll().contains("Interface=")) << "the choice was not saved";
    }
}

class WindowMannersTest : public test::SessionTest {
  protected:
    QAction* Action(const char* name) { return session_->Window().findChild<QAction*>(name); }
    void Drop(QWidget* target, const QString& file) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(file)});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
    }
};

// The configuration write asks with "Отмена" as the button Enter presses.
TEST_F(WindowMannersTest, TheWriteQuestionOffersCancelFirst) {
    session_->ReadTekClick(true);
    ASSERT_TRUE(WaitIdle());
    SetPin("2749");
    bool asked = false;
    bool cancelFirst = false;
    QTimer::singleShot(20, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked = true;
            cancelFirst = box->defaultButton() == box->button(QMessageBox::Cancel);
            box->defaultButton()->click();
        }
    });
    controller_.ClearReceivedFrames();
    session_->WriteCfgClick(false, true);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(cancelFirst);
    EXPECT_FALSE(session_->Busy());
    EXPECT_TRUE(controller_.ReceivedFrames().empty());
}

TEST_F(WindowMannersTest, DisabledWriteControlsSayWhy) {
    SetPin("1234");
    EXPECT_FALSE(Action("WriteCfg")->isEnabled());
    EXPECT_TRUE(Action("WriteCfg")->toolTip().contains("сервисном режиме"))
        << Action("WriteCfg")->toolTip().toStdString();
    SetPin("2749");
    EXPECT_FALSE(Action("WriteCfg")->isEnabled());
    EXPECT_TRUE(Action("WriteCfg")->toolTip().contains("прочитайте прибор"));
    session_->ReadTekClick(true);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(Action("WriteCfg")->isEnabled());
    EXPECT_EQ(Action("WriteCfg")->toolTip(), "Записать конфигурацию");
}

// Every page takes a dropped data file, the chart page too, whose chart would take the drop for
// itself; a file that is no data file is said so and opens nothing.
TEST_F(WindowMannersTest, FilesDroppedOnAnyPage) {
    test::ScopedTempDir dir;
    const std::string name = dir.File("500077.vi5");
    ASSERT_NE(test::SaveGeneratedFile(name, 500077, 1), nullptr);
    test::WriteFile(dir.File("notes.txt"), "not a reading");

    session_->Window().show();  // files are dropped on a window on the screen
    QTabWidget* tabs = session_->Window().PageControl();
    tabs->setCurrentWidget(tabs->findChild<QWidget*>("TabSheet9"));
    QWidget* chartPage = tabs->findChild<QWidget*>("TabSheet9");
    ASSERT_NE(chartPage, nullptr);
    QWidget* target = nullptr;
    for (QWidget* w : chartPage->findChildren<QWidget*>())
        if (w->acceptDrops()) target = w;
    ASSERT_NE(target, nullptr) << "the chart takes drops";
    Drop(target, QString::fromStdString(name));
    EXPECT_EQ(I32(areas_->DeviceImage(), addr::DevNumber), 500077);
    EXPECT_EQ(Caption().toStdString(), name);

    Drop(target, QString::fromStdString(dir.File("notes.txt")));
    EXPECT_EQ(I32(areas_->DeviceImage(), addr::DevNumber), 500077);
    EXPECT_TRUE(session_->Status().ActivityLabel()->text().contains("не файл данных"))
        << session_->Status().ActivityLabel()->text().toStdString();
}

// The status bar is the full account: the hint where to begin goes once a command starts, a
// failure names its line, its address and the retries, a stopped archive read never passes for
// a finished one, and every field holds its whole text in its tooltip.
TEST(StatusBarAccount, SaysWhatRanWhereHowLongAndHowItEnded) {
    StatusText s;
    s.SetLine("TCP 127.0.0.1:10001, адрес 0");
    s.Started(LinkCommand::ReadCurrent);
    EXPECT_FALSE(s.Data().contains("выберите линию")) << s.Data().toStdString();
    s.Finished(LinkStatus::NoReply, 12.6, false, "10:00:00", "Не пришло ни одного байта", 4);
    // Beside the line field that names the line, the failure does not repeat it; once the line
    // field shows another line, the failure names its own.
    EXPECT_EQ(s.Activity().toStdString(),
              "Чтение текущих значений: ошибка после 12,6 с, повторов 4 — Не пришло ни одного "
              "байта");
    s.SetLine("COM3 9600 бод, адрес 0");
    EXPECT_EQ(s.Activity().toStdString(),
              "Чтение текущих значений (TCP 127.0.0.1:10001, адрес 0): ошибка после 12,6 с, "
              "повторов 4 — Не пришло ни одного байта");

    s.Started(LinkCommand::ReadArchive);
    s.Finished(LinkStatus::Success, 57.1, true, "10:02:00", {}, 0,
               "прочитано 2 из 4 блоков, файл данных не сохранён");
    EXPECT_FALSE(s.Activity().contains("выполнено")) << s.Activity().toStdString();
    EXPECT_TRUE(s.Activity().contains("остановлено")) << s.Activity().toStdString();
    EXPECT_TRUE(s.Activity().contains("прочитано 2 из 4 блоков"));
    // The values are new, the archive shown only a part.
    EXPECT_EQ(s.Data(), "Значения прочитаны в 10:02:00, архив прочитан не полностью");
    EXPECT_FALSE(s.Stale());
}

TEST_F(WindowMannersTest, TheBarsFieldsHoldTheirWholeTextInTheirTooltips) {
    session_->ReadTekClick(true);
    ASSERT_TRUE(WaitIdle());
    const StatusLine& status = session_->Status();
    EXPECT_EQ(status.ActivityLabel()->toolTip(), status.ActivityLabel()->text());
    EXPECT_EQ(status.DataLabel()->toolTip(), status.DataLabel()->text());
    EXPECT_TRUE(status.LineLabel()->toolTip().endsWith(status.LineLabel()->text()));
}

// An archive read's progress never goes back and says its phase.
TEST_F(WindowMannersTest, ArchiveProgressNeverGoesBackAndSaysThePhase) {
    auto* bar = session_->Window().findChild<QProgressBar*>("ProgressBar");
    ASSERT_NE(bar, nullptr);
    session_->ReadArchClick();
    int last = 0;
    bool saidBlock = false;
    QElapsedTimer t;
    t.start();
    while (session_->Busy() && t.elapsed() < 20000) {
        QApplication::processEvents(QEventLoop::AllEvents, 2);
        EXPECT_GE(bar->value(), last);
        last = bar->value();
        saidBlock = saidBlock || bar->format().contains("блок");
    }
    EXPECT_FALSE(session_->Busy());
    EXPECT_TRUE(saidBlock);
}

// Small things of the window: Ctrl+Tab turns the pages, the record number of the archive grid
// stands right like the other numbers, empty archive pages say how the archive is read, and
// "Сохранить..." proposes the reading's serial number as the name.
TEST_F(WindowMannersTest, PagesKeysNotesAndTheProposedName) {
    session_->Window().show();
    session_->Window().activateWindow();
    QTabWidget* tabs = session_->Window().PageControl();
    tabs->setCurrentIndex(0);
    // The keys need the window active, which every platform of the tests gives but may not.
    if (QTest::qWaitForWindowActive(&session_->Window())) {
        QTest::keyClick(&session_->Window(), Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(tabs->currentIndex(), 1);
        QTest::keyClick(&session_->Window(), Qt::Key_Backtab,
                        Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(tabs->currentIndex(), 0);
    }

    session_->ReadTekClick(true);
    ASSERT_TRUE(WaitIdle());
    auto* note = session_->Window().findChild<QLabel*>("StringGrid1EmptyNote");
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isHidden());
    EXPECT_TRUE(note->text().contains("F6"));
    session_->ReadArchClick();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(note->isHidden());
    auto* grid = session_->Window().findChild<QTableView*>("StringGrid1");
    const QVariant align = grid->model()->index(0, 0).data(Qt::TextAlignmentRole);
    EXPECT_TRUE(align.value<Qt::Alignment>() & Qt::AlignRight);

    QString proposed;
    QTimer::singleShot(50, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            proposed = QFileInfo(dialog->selectedFiles().value(0)).fileName();
            dialog->reject();
        }
    });
    session_->SaveClick();
    EXPECT_EQ(proposed, "500042.vi5");
}

TEST(FileDialogWords, TheTypeColumnSpeaksRussian) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    test::WriteFile(dir.filePath("500042.vi5").toStdString(), std::string(135168, 'x'));
    test::WriteFile(dir.filePath("toExcel.txt").toStdString(), "x");
    EXPECT_EQ(RussianFileType(QFileInfo(dir.path())), "Папка");
    EXPECT_EQ(RussianFileType(QFileInfo(dir.filePath("500042.vi5"))), "Файл данных ВИР-05");
    EXPECT_EQ(RussianFileType(QFileInfo(dir.filePath("toExcel.txt"))), "Файл TXT");
    QFileDialog dialog;
    UseRussianFileTypes(dialog);
    ASSERT_NE(dialog.iconProvider(), nullptr);
    EXPECT_EQ(dialog.iconProvider()->type(QFileInfo(dir.path())), "Папка");
    // The size and the date in Russian too, whatever language the system speaks.
    QAbstractProxyModel* shown = dialog.proxyModel();
    ASSERT_NE(shown, nullptr);
    auto* files = qobject_cast<QFileSystemModel*>(shown->sourceModel());
    ASSERT_NE(files, nullptr);
    const QModelIndex data = shown->mapFromSource(files->index(dir.filePath("500042.vi5")));
    const QString size = data.siblingAtColumn(1).data().toString();
    const QString date = data.siblingAtColumn(3).data().toString();
    EXPECT_EQ(size, "132 КБ");
    EXPECT_TRUE(
        QRegularExpression("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d$").match(date).hasMatch())
        << date.toStdString();
}

// A connection that cannot be made names its line and address and the system's reason; a read
// that needed retries says how many.
TEST_F(WindowMannersTest, FailuresNameTheLineTheAddressAndTheReason) {
    const std::uint16_t port = tcp_->Port();
    tcp_.reset();  // nothing listens
    session_->ReadTekClick(true);
    ASSERT_TRUE(WaitIdle());
    const StatusLine& status = session_->Status();
    const QString line = QString("TCP 127.0.0.1:%1, адрес 1").arg(port);
    // The line field beside the failure names the line; the failure does not say it twice.
    EXPECT_EQ(status.LineLabel()->text(), line);
    const QString activity = status.ActivityLabel()->text();
    EXPECT_TRUE(activity.contains("Невозможно установить соединение (")) << activity.toStdString();
    EXPECT_FALSE(activity.contains(line)) << activity.toStdString();
    EXPECT_TRUE(Caption().endsWith("Невозможно установить соединение"));  // as it always was
    // The date and time in Russian, whatever language the system speaks.
    EXPECT_TRUE(QRegularExpression("^Ошибка: \\d\\d\\.\\d\\d\\.\\d{4} \\d{1,2}:\\d\\d:\\d\\d Нев")
                    .match(Caption())
                    .hasMatch())
        << Caption().toStdString();
    // Once the engineer has chosen another line, the failure names the line it happened on.
    TFormConnect& c = session_->Connection();
    c.show();
    c.findChild<QComboBox*>("_IP_port")->setEditText(QString::number(port == 1 ? 2 : port - 1));
    c.hide();
    EXPECT_NE(status.LineLabel()->text(), line);
    EXPECT_TRUE(status.ActivityLabel()->text().contains(line))
        << status.ActivityLabel()->text().toStdString();

    tcp_ = std::make_unique<sim::TcpServer>(controller_, faults_, port);
    std::string error;
    ASSERT_TRUE(tcp_->Start(error)) << error;
    PointDialogAtSimulator();
    faults_.ApplyToNext(sim::FaultKind::BadChecksum, 1);
    session_->ReadTekClick(true);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(session_->Status().ActivityLabel()->text().contains("повторов 1"))
        << session_->Status().ActivityLabel()->text().toStdString();
}

// On a wide screen the pages of fields keep their labels near the fields; the archive table
// takes the whole width.
TEST(WideWindow, PagesOfFieldsDoNotSpreadTheirLabels) {
    TFormCfg window;
    window.show();
    window.resize(1900, 1000);  // after the first show, which fits the window to the screen
    QApplication::processEvents();
    QTabWidget* tabs = window.PageControl();
    for (const char* page : {"TabSheet14", "TabSheet1", "TabSheet12"}) {
        SCOPED_TRACE(page);
        tabs->setCurrentWidget(tabs->findChild<QWidget*>(page));
        QApplication::processEvents();
        EXPECT_LE(tabs->findChild<QWidget*>(page)->width(), kFieldPageMaxWidth);
    }
    tabs->setCurrentWidget(tabs->findChild<QWidget*>("TabSheet6"));
    QApplication::processEvents();
    EXPECT_GT(tabs->findChild<QWidget*>("TabSheet6")->width(), kFieldPageMaxWidth);
}

// Esc closes the value graph editor, as it closes a dialog.
TEST_F(WindowMannersTest, EscClosesTheValueGraphEditor) {
    Control<QPushButton>("ShowGr")->click();
    auto* editor = session_->Window().findChild<TValueGraph*>();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->isVisible());
    if (!QTest::qWaitForWindowActive(editor)) GTEST_SKIP() << "no active window here";
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(editor->isVisible());
}

}  // namespace
}  // namespace vir05
