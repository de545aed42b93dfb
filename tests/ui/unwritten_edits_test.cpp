// Edits are never lost silently: a changed configuration field is marked until it is written or
// read over, a read or closing the window asks first and names the changes, and cyclic reading
// leaves the field being typed in alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "app/command_order.h"
#include "model/bytes.h"
#include "tests/core/test_util.h"
#include "tests/ui/session_fixture.h"
#include "ui/main/edit_marks.h"

namespace vir05 {
namespace {

using Answer = test::QuestionAnswers;

class UnwrittenEditsTest : public test::SessionTest {
  protected:
    QSpinBox* Tv() { return Control<QSpinBox>("Tv"); }
    bool Marked(const char* name) {
        return session_->findChild<EditMarks*>()->Marked(std::string(name));
    }
    int ControllerTv() { return controller_.Image()[CircuitField(0, rec::Tv)]; }
};

std::string Names(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names)
        out += n + " ";
    return out;
}

// A reading, an archive reading and a switch of circuit show what the controller holds: no
// field is marked.
TEST_F(UnwrittenEditsTest, NothingIsMarkedThatWasNotEdited) {
    auto* marks = session_->findChild<EditMarks*>();
    session_->ReadTekClick(true);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(marks->Marked().empty()) << Names(marks->Marked());
    session_->ReadArchClick();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(marks->Marked().empty()) << Names(marks->Marked());
    session_->SelectCircuit(1);
    EXPECT_TRUE(marks->Marked().empty()) << Names(marks->Marked());
    session_->SelectCircuit(0);
    EXPECT_TRUE(marks->Marked().empty()) << Names(marks->Marked());
}

TEST_F(UnwrittenEditsTest, AnEditIsMarkedUntilWrittenAndAReadAsksFirst) {
    session_->ReadTekClick(true);
    ASSERT_TRUE(WaitIdle());
    ASSERT_NE(Tv(), nullptr);
    const int was = Tv()->value();
    const int edited = was == 23 ? 24 : 23;
    EXPECT_FALSE(Marked("Tv"));
    const QString hint = Tv()->toolTip();
    Tv()->setValue(edited);
    EXPECT_TRUE(Marked("Tv"));
    // The mark says what the controller holds.
    EXPECT_TRUE(Tv()->toolTip().endsWith(QString("в приборе: %1").arg(was)))
        << Tv()->toolTip().toStdString();
    Tv()->setValue(was);  // back as the controller holds it: no edit
    EXPECT_FALSE(Marked("Tv"));
    EXPECT_EQ(Tv()->toolTip(), hint);
    Tv()->setValue(edited);

    // A read asks, naming the field; "Отмена" keeps the edit and reads nothing.
    controller_.ClearReceivedFrames();
    {
        Answer cancel(false);
        session_->ReadTekClick(true);
        ASSERT_EQ(cancel.texts.size(), 1);
        EXPECT_TRUE(cancel.texts[0].contains(QString("%1 → %2").arg(was).arg(edited)))
            << cancel.texts[0].toStdString();
    }
    EXPECT_FALSE(session_->Busy());
    EXPECT_TRUE(controller_.ReceivedFrames().empty());
    EXPECT_EQ(Tv()->value(), edited);
    {
        Answer cancel(false);
        session_->ReadArchClick();
        session_->ReadCycleClick();
        EXPECT_EQ(cancel.texts.size(), 2);
    }
    EXPECT_FALSE(session_->Busy());

    // Written, the field is no edit any more, and a read asks nothing.
    SetPin("2749");
    session_->WriteCfgClick(false, false);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ControllerTv(), edited);
    EXPECT_FALSE(Marked("Tv"));
    {
        Answer ok(true);
        session_->ReadTekClick(true);
        ASSERT_TRUE(WaitIdle());
        EXPECT_TRUE(ok.texts.isEmpty());
    }
}

TEST_F(UnwrittenEditsTest, ClosingTheWindowWithEditsAsksFirst) {
    session_->ReadTekClick(true);
    ASSERT_TRUE(WaitIdle());
    session_->Window().show();
    Tv()->setValue(Tv()->value() == 23 ? 24 : 23);
    {
        Answer cancel(false);
        session_->Window().close();
        EXPECT_EQ(cancel.texts.size(), 1);
    }
    EXPECT_TRUE(session_->Window().isVisible());
    {
        Answer ok(true);
        session_->Window().close();
    }
    EXPECT_FALSE(session_->Window().isVisible());
}

// Cyclic reading presents every reading, but not into the field the engineer is typing in.
TEST_F(UnwrittenEditsTest, CyclicReadingLeavesTheFieldBeingEditedAlone) {
    session_->Window().show();
    session_->Window().activateWindow();
    session_->ReadCycleClick();
    auto readings = [this] { return controller_.ReceivedFrames().size(); };
    auto waitReadings = [&](std::size_t n) {
        QElapsedTimer t;
        t.start();
        while (readings() < n && t.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        return readings() >= n;
    };
    ASSERT_TRUE(waitReadings(1));
    Tv()->setFocus();
    if (QApplication::focusWidget() == nullptr) {
        session_->StopButtonClick();
        GTEST_SKIP() << "no keyboard focus on this platform";
    }
    // Typed during the cycle, while readings keep coming and being presented.
    const int edited = Tv()->value() == 23 ? 24 : 23;
    Tv()->setValue(edited);
    ASSERT_TRUE(waitReadings(readings() + 2));
    QApplication::processEvents();
    EXPECT_EQ(Tv()->value(), edited);
    EXPECT_TRUE(Marked("Tv"));
    session_->StopButtonClick();
    ASSERT_TRUE(WaitIdle());
}

// A read the engineer let replace the edits replaces those there were; an edit made while it
// runs, or before a read the program makes by itself (the cycle's next ones, the read after
// the clock), stays, marked, also once the keyboard has left the field, until it is written
// or read over.
TEST_F(UnwrittenEditsTest, EditsMadeAfterTheReadWasAskedForStay) {
    enum class After { Cycle, Clock, ArchiveRead };
    const struct {
        const char* what;
        After after;
    } cases[] = {{"the cycle's next reads", After::Cycle},
                 {"the read after the clock", After::Clock},
                 {"the engineer's archive read, edited while it runs", After::ArchiveRead}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        session_->ReadTekClick(true);
        ASSERT_TRUE(WaitIdle());
        const int edited = Tv()->value() == 23 ? 24 : 23;
        // Commands ended (taken over) from here on.
        int ended = 0;
        const QMetaObject::Connection counting =
            QObject::connect(session_->findChild<CommandOrder*>(), &CommandOrder::runningChanged,
                             [&ended](bool running) { ended += running ? 0 : 1; });
        if (c.after == After::Cycle) {
            session_->ReadCycleClick();
            ASSERT_TRUE(WaitFor([&] { return ended >= 1; }));
            Tv()->setValue(edited);  // typed, and the keyboard went on to the next field
            const int after = ended;
            ASSERT_TRUE(WaitFor([&] { return ended >= after + 2; }));
            session_->StopButtonClick();
        } else if (c.after == After::Clock) {
            Tv()->setValue(edited);
            SetPin("2749");
            Answer ok(true);  // the clock's own question
            session_->Window().Pages()->findChild<QPushButton*>("SetTime")->click();
            ASSERT_TRUE(WaitFor([&] { return ended >= 2; }));  // the clock, its follow-up read
        } else {
            session_->ReadArchClick();  // nothing to ask: no edits yet
            ASSERT_TRUE(session_->Busy());
            Tv()->setValue(edited);  // the take-over comes with the next turn of the loop
            ASSERT_TRUE(WaitFor([&] { return ended >= 1; }));
        }
        QObject::disconnect(counting);
        ASSERT_TRUE(WaitFor([this] { return !session_->Busy() && !session_->FollowUpPending(); }));
        EXPECT_EQ(Tv()->value(), edited);
        EXPECT_TRUE(Marked("Tv"));
        EXPECT_NE(ControllerTv(), edited);

        // The engineer's read asks; let go, it shows the controller's value again.
        {
            Answer ok(true);
            session_->ReadTekClick(true);
            ASSERT_TRUE(WaitIdle());
            ASSERT_EQ(ok.texts.size(), 1);
            EXPECT_TRUE(ok.texts[0].contains(QString("→ %1").arg(edited)))
                << ok.texts[0].toStdString();
        }
        EXPECT_EQ(Tv()->value(), ControllerTv());
        EXPECT_FALSE(Marked("Tv"));
    }
}

// A data file opened over unwritten edits asks first, naming them; "Отмена" keeps the edits and
// opens nothing.
TEST_F(UnwrittenEditsTest, OpeningAFileOverEditsAsksFirst) {
    test::ScopedTempDir dir;
    const std::string name = dir.File("500077.vi5");
    ASSERT_NE(test::SaveGeneratedFile(name, 500077, 11), nullptr);
    session_->ReadTekClick(true);
    ASSERT_TRUE(WaitIdle());
    const int edited = Tv()->value() == 23 ? 24 : 23;
    Tv()->setValue(edited);
    {
        Answer cancel(false);
        session_->OpenDataFile(name);
        ASSERT_EQ(cancel.texts.size(), 1);
        EXPECT_TRUE(cancel.texts[0].contains("500077.vi5")) << cancel.texts[0].toStdString();
    }
    EXPECT_EQ(I32(areas_->DeviceImage(), addr::DevNumber), 500042);
    EXPECT_EQ(Tv()->value(), edited);
    EXPECT_TRUE(Marked("Tv"));
    EXPECT_NE(Caption().toStdString(), name);
    {
        Answer ok(true);
        session_->OpenDataFile(name);
    }
    EXPECT_EQ(I32(areas_->DeviceImage(), addr::DevNumber), 500077);
    EXPECT_EQ(Caption().toStdString(), name);
    EXPECT_FALSE(Marked("Tv"));
}

}  // namespace
}  // namespace vir05
