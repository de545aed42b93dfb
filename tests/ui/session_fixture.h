// A window session against the simulated controller over TCP, with the connection dialog set to
// it as a user would set it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <cstring>
#include <memory>
#include <string>

#include "../sim_controller.h"
#include "app/window_run.h"
#include "model/datafile.h"
#include "sim/controller.h"
#include "sim/faults.h"
#include "sim/lines.h"

namespace vir05::test {

// A data file of a generated controller with serial number `serial`, saved as `path`; its areas
// are returned for comparing.
inline std::unique_ptr<MemoryAreas> SaveGeneratedFile(const std::string& path, std::int32_t serial,
                                                      std::uint32_t seed) {
    auto file = std::make_unique<MemoryAreas>();
    sim::GeneratorOptions o;
    o.seed = seed;
    o.serial = serial;
    sim::GenerateContents(o, file->DeviceImage(), file->ArchiveImage());
    std::memcpy(file->ConfigShadow(), file->DeviceImage(), kImageSize);
    if (!SaveDataFile(path, *file)) return nullptr;
    return file;
}

// Sets the value graph editor's row `row` from its controls, as the engineer would: the time,
// the days (bit 0 Monday .. bit 6 Sunday) and the value.
inline void EnterScheduleRow(QWidget& editor, int row, int hour, int minute, unsigned days,
                             int value) {
    editor.findChild<QTableWidget*>("GraphGrid")->setCurrentCell(row, 1);
    editor.findChild<QSpinBox*>("RxSpinEditH")->setValue(hour);
    editor.findChild<QSpinBox*>("RxSpinEditM")->setValue(minute);
    for (int d = 1; d <= 7; ++d)
        editor.findChild<QCheckBox*>(QString("W%1").arg(d))->setChecked((days >> (d - 1)) & 1u);
    editor.findChild<QSpinBox*>("RxSpinEditV")->setValue(value);
}

// Answers every question box that comes up while it lives, with OK (or "Отмена" when `ok` is
// false), and keeps the questions' texts.
class QuestionAnswers {
  public:
    explicit QuestionAnswers(bool ok = true) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this, ok] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            texts.push_back(box->text());
            if (QAbstractButton* b = box->button(ok ? QMessageBox::Ok : QMessageBox::Cancel))
                b->click();
        });
        timer_.start();
    }
    QStringList texts;

  private:
    QTimer timer_;
};

inline LinkTiming Fast() {
    LinkTiming t;
    t.tickMs = 5;
    t.beforeTcpSendMs = 1;
    return t;
}

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tcp_ = std::make_unique<sim::TcpServer>(controller_, faults_, 0);
        std::string error;
        ASSERT_TRUE(tcp_->Start(error)) << error;
        areas_ = std::make_unique<MemoryAreas>();
        commandLine_.outputName.clear();  // no text output from these tests
        session_ =
            std::make_unique<WindowSession>(*areas_, commandLine_, StartupOutcome{}, log_, Fast());
        session_->FormShow();
        PointDialogAtSimulator();
    }
    // The dialog is set to the simulator as a user would set it.
    void PointDialogAtSimulator() {
        TFormConnect& c = session_->Connection();
        c.findChild<QRadioButton*>("TCP")->setChecked(true);
        c.findChild<QComboBox*>("_IP_addr")->setEditText("127.0.0.1");
        c.findChild<QComboBox*>("_IP_port")->setEditText(QString::number(tcp_->Port()));
        c.findChild<QSpinBox*>("_NetAddr")->setValue(1);
    }
    void TearDown() override { session_.reset(); }
    // A new session whose link waits `replyTicks` ticks of 5 ms for a reply: a slow reply (a
    // stall of the simulator, a loaded machine) is waited for rather than retried.
    void UsePatientLink(std::uint32_t replyTicks = 4000) {
        session_.reset();
        LinkTiming patient = Fast();
        patient.replyTicksCreated = static_cast<int>(replyTicks);
        session_ =
            std::make_unique<WindowSession>(*areas_, commandLine_, StartupOutcome{}, log_, patient);
        session_->FormShow();
        PointDialogAtSimulator();
    }

    // The `nth` reply from now stops in its middle for `ms`, once.
    void StallReply(int nth, int ms) {
        sim::FaultRule stall;
        stall.kind = sim::FaultKind::Stall;
        stall.every = nth;
        stall.stallMs = ms;
        stall.limit = 1;
        faults_.Set(stall);
    }

    // Runs the event loop until `done` holds (or a generous limit passes).
    template <typename F>
    bool WaitFor(F done, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }
    // Runs the event loop until the command cycle has finished.
    bool WaitIdle(int ms = 20000) {
        return WaitFor([this] { return !session_->Busy(); }, ms);
    }
    QString Caption() { return session_->Window().windowTitle(); }
    template <typename W>
    W* Control(const char* name) {
        return session_->Window().Pages()->findChild<W*>(name);
    }
    void SetPin(const char* pin) {
        session_->Connection().findChild<QLineEdit*>("PinCode")->setText(pin);
        session_->Connection().ShowFullClick();
    }

    test::SimController sim_{test::SimController::Serial500042(1)};
    sim::Controller& controller_ = sim_.controller;
    sim::FaultInjector& faults_ = sim_.faults;
    std::unique_ptr<std::uint8_t[]>& image_ = sim_.image;
    std::unique_ptr<std::uint8_t[]>& archive_ = sim_.archive;
    std::unique_ptr<sim::TcpServer> tcp_;
    std::unique_ptr<MemoryAreas> areas_;
    CommandLine commandLine_;
    RunLog log_;
    std::unique_ptr<WindowSession> session_;
};

}  // namespace vir05::test
