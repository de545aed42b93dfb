// Pictures of the whole screen with the window after an archive read from the simulated
// controller: every page, every dialog, and the printed chart as a PDF.
//
// Runs only when VIR05_SHOT_DIR names a directory; scripts/screenshots.sh runs it under a virtual
// X server at two screen sizes (VIR05_SHOT_PREFIX names the files of one size). The modal
// dialogs are pictured from a timer while they wait for the user, and then closed.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <functional>

#include "tests/ui/session_fixture.h"
#include "ui/main/archive_view.h"
#include "ui/main/window_frame.h"

namespace vir05 {
namespace {

using test::SessionTest;

class ScreenshotSession : public SessionTest {
  protected:
    void Wait(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    bool Shoot(const QString& name) {
        Wait(300);
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        return !shot.isNull() && shot.save(QString("%1/%2-%3.png").arg(dir_, prefix_, name));
    }
    // Runs `open` (which blocks in a modal dialog), pictures the dialog and closes it.
    void ShootModal(const QString& name, const std::function<void()>& open) {
        QTimer::singleShot(800, [this, name] {
            EXPECT_TRUE(Shoot(name)) << name.toStdString();
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        });
        open();
    }

    QString dir_ = qEnvironmentVariable("VIR05_SHOT_DIR");
    QString prefix_ = qEnvironmentVariable("VIR05_SHOT_PREFIX", "screen");
};

TEST_F(ScreenshotSession, EveryPageDialogAndThePrintedChart) {
    if (dir_.isEmpty()) GTEST_SKIP() << "VIR05_SHOT_DIR not set";
    ASSERT_TRUE(QDir().mkpath(dir_));
    QTranslator* russian = InstallToolkitTranslations(*qApp);
    QTemporaryDir settings;
    session_.reset();
    session_ = std::make_unique<WindowSession>(*areas_, commandLine_, StartupOutcome{}, log_,
                                               test::Fast());
    session_->KeepPlaces(settings.filePath("vir05.ini").toStdString());
    session_->Window().show();
    session_->FormShow();
    TFormConnect& c = session_->Connection();
    // As the user sets the dialog (showing it loads the saved settings into it).
    auto setUp = [&] {
        PointDialogAtSimulator();
        SetPin("2749");
    };
    EXPECT_TRUE(Shoot("00-start"));
    setUp();
    session_->ReadArchClick();
    ASSERT_TRUE(WaitIdle(60000));

    QTabWidget* tabs = session_->Window().PageControl();
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        const QString name = tabs->widget(i)->objectName();
        EXPECT_TRUE(Shoot(QString("page-%1-%2").arg(i, 2, 10, QChar('0')).arg(name)));
    }
    // The whole screen, as maximised: the pages of fields keep their labels near the fields.
    const QRect normal = session_->Window().geometry();
    session_->Window().setGeometry(session_->Window().screen()->availableGeometry());
    for (const char* page : {"TabSheet14", "TabSheet1", "TabSheet12"}) {
        tabs->setCurrentWidget(tabs->findChild<QWidget*>(page));
        EXPECT_TRUE(Shoot(QString("maximized-%1").arg(page)));
    }
    session_->Window().setGeometry(normal);
    tabs->setCurrentIndex(tabs->indexOf(tabs->findChild<QWidget*>("TabSheet9")));

    // The dialogs that stay open beside the window.
    c.show();
    setUp();
    EXPECT_TRUE(Shoot("dialog-connect"));
    // A TCP port that is no port is said under the field.
    c.findChild<QComboBox*>("_IP_port")->setEditText("100001");
    EXPECT_TRUE(Shoot("dialog-connect-port-note"));
    PointDialogAtSimulator();
    if (auto* ask = c.findChild<QPushButton*>("Button1")) ask->click();
    EXPECT_TRUE(Shoot("dialog-comport"));
    // Put away without saving: the settings file beside the tests stays as it is.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != &session_->Window() && w->isVisible()) w->hide();
    if (auto* show = session_->Window().Pages()->findChild<QPushButton*>("ShowGr")) show->click();
    EXPECT_TRUE(Shoot("dialog-valuegraph"));
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != &session_->Window() && w->isVisible()) w->hide();

    // The modal ones.
    ShootModal("dialog-confirm-write", [this] { session_->WriteCfgClick(false, true); });
    ShootModal("dialog-open", [this] { session_->OpenClick(); });
    ShootModal("dialog-about", [this] {
        if (auto* about = session_->Window().findChild<QAction*>("AboutMnu")) about->trigger();
    });
    ShootModal("dialog-print", [this] {
        if (auto* print = session_->Window().Pages()->findChild<QPushButton*>("Button2"))
            print->click();
    });

    // The printed chart.
    auto* view = session_->findChild<ArchiveView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->PrintToPdf(dir_ + "/" + prefix_ + "-printed.pdf"));
    ShootModal("dialog-print-preview", [this] {
        if (auto* preview = session_->Window().Pages()->findChild<QPushButton*>("PrintPreview"))
            preview->click();
    });

    // Fields changed and not written are marked; a read or closing the window asks first.
    tabs->setCurrentWidget(tabs->findChild<QWidget*>("TabSheet1"));
    auto* heating = Control<QSpinBox>("T1r");
    auto* gain = Control<QDoubleSpinBox>("K1_P");
    ASSERT_NE(heating, nullptr);
    ASSERT_NE(gain, nullptr);
    const int heatingWas = heating->value();
    const double gainWas = gain->value();
    heating->setValue(heatingWas - 5);
    gain->setValue(gainWas + 0.5);
    EXPECT_TRUE(Shoot("edits-marked"));
    ShootModal("dialog-read-over-edits", [this] { session_->ReadTekClick(true); });
    ShootModal("dialog-close-with-edits", [this] { session_->Window().close(); });
    EXPECT_FALSE(session_->Busy());
    heating->setValue(heatingWas);
    gain->setValue(gainWas);

    // A read that fails: while it runs, then the status bar with the values of the last
    // successful read marked as old.
    tabs->setCurrentWidget(tabs->findChild<QWidget*>("TabSheet14"));
    faults_.Set({sim::FaultKind::Silence});
    session_->ReadTekClick(true);
    EXPECT_TRUE(Shoot("status-reading"));
    ASSERT_TRUE(WaitIdle(60000));
    EXPECT_TRUE(Shoot("status-failed-read"));
    faults_.Clear();

    // Current values read: the archive pages are empty and say how the archive is read.
    session_->ReadTekClick(true);
    ASSERT_TRUE(WaitIdle(60000));
    for (const char* page : {"TabSheet6", "TabSheetEvents", "TabSheet9"}) {
        tabs->setCurrentWidget(tabs->findChild<QWidget*>(page));
        EXPECT_TRUE(Shoot(QString("after-current-%1").arg(page)));
    }

    // An archive read held at its second block (the phase in the progress bar), then stopped.
    tabs->setCurrentWidget(tabs->findChild<QWidget*>("TabSheet14"));
    StallReply(3, 600000);  // the image, the first block, then the second block stalls
    session_->ReadArchClick();
    EXPECT_TRUE(WaitFor([this] { return session_->Link().Request().ArchiveBlocksRead.load() >= 1; },
                        60000));
    EXPECT_TRUE(Shoot("archive-reading"));
    session_->StopButtonClick();
    ASSERT_TRUE(WaitIdle(60000));
    EXPECT_TRUE(Shoot("archive-stopped"));
    tcp_.reset();  // ends the stalled reply

    if (russian) {
        QCoreApplication::removeTranslator(russian);
        delete russian;
    }
}

}  // namespace
}  // namespace vir05
