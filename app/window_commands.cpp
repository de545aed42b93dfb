// The window's commands: their starts from the tool buttons, the menu and the pages, and what
// the window does when one ends. Their order (one at a time, follow-ups, superseded commands)
// is CommandOrder's.
#include <QCoreApplication>
#include <algorithm>
#include <cstring>

#include "app/window_session.h"
#include "core/completion.h"
#include "core/format.h"
#include "model/settings.h"
#include "ui/main/archive_view.h"
#include "ui/main/binder.h"
#include "ui/main/edit_marks.h"
#include "ui/main/emulation.h"
#include "ui/main/service_actions.h"
#include "ui/main/status_line.h"

namespace vir05 {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// What the engineer can have changed in a control.
bool SameControl(const ControlValue& a, const ControlValue& b) {
    return a.number == b.number && a.text == b.text && a.index == b.index && a.checked == b.checked;
}

}  // namespace

CommandOrder::Hooks WindowSession::OrderHooks() {
    CommandOrder::Hooks hooks;
    hooks.tick = [this] { ShowProgress(); };
    hooks.cycleMode = [this] { return cycleMode_; };
    hooks.reactions.ended = [this](const Completion& c) {
        const CompletedCommand& done = c.done;
        // A serial-number write that did not go through leaves the serial number as it was.
        if (c.started == LinkCommand::WriteSerial)
            service_->SerialWriteEnded(done.status == LinkStatus::Success);
        if (done.status == LinkStatus::Success && done.command == LinkCommand::WriteConfig) {
            ApplyConfigWrite(controller_.data(), writeImage_.data(), writeSpans_);
            RefreshEditMarks();  // written: no longer edits
        }
        // A cycle that has ended leaves no mode behind.
        if (cycleMode_ && c.outcome.followUp == LinkCommand::None) SetCycleMode(false);
        const QString stopped = done.archiveStopped
                                    ? QString("прочитано %1 из %2 блоков, файл данных не сохранён")
                                          .arg(done.blocksRead)
                                          .arg(done.blocksPlanned)
                                    : QString();
        // The system's reason goes with the link's text, in the bar (the caption keeps the text).
        const std::string why = done.errorDetail.empty()
                                    ? done.errorText
                                    : done.errorText + " (" + done.errorDetail + ")";
        status_->Finished(done.status, done.durationDays * 86400.0, c.outcome.takeOverRead, Q(why),
                          link_->Request().ErrorCount.load(), stopped);
    };
    hooks.reactions.present = [this](const Completion&) {
        // The unwritten edits stay, marked, unless the engineer let this read replace them;
        // those made while it ran stay all the same.
        std::vector<std::string> keep = marks_->Marked();
        if (replacedEdits_) {
            const ControlState now = ReadControlState(window_->Pages(), keep);
            std::erase_if(keep, [&](const std::string& name) {
                const auto was = replacedEdits_->find(name);
                const auto is = now.find(name);
                return was != replacedEdits_->end() && is != now.end() &&
                       SameControl(was->second, is->second);
            });
        }
        const bool keepFocused = !replacedEdits_ || cycleMode_;
        replacedEdits_.reset();
        std::memcpy(controller_.data(), areas_.ConfigShadow(), kImageSize);
        controllerRead_ = true;
        openedFile_.clear();
        UpdateWriteEnabled();
        if (cycleMode_) archive_->AddCurrent(areas_);  // the chart collects each cyclic read
        Present(true, std::move(keep), keepFocused);
    };
    hooks.ended = [this](const Completion& c, bool followUpPlanned) {
        replacedEdits_.reset();  // what comes after this command asked nobody
        CommandEnded(c, followUpPlanned);
    };
    hooks.startFollowUp = [this](LinkCommand next) {
        if (next == LinkCommand::ReadArchive)
            ReadArchClick(false);
        else
            ReadTekClick(false);
    };
    return hooks;
}

void WindowSession::ShowProgress() {
    window_->SetProgressPanelVisible(true);
    // An archive read reads the image first, then its blocks: the bar gives the image a fifth
    // and the blocks the rest, never goes back, and says the phase.
    const LinkRequest& req = link_->Request();
    int percent = areas_.ProgressCell.load();
    QString phase;
    if (req.StartCommand == LinkCommand::ReadArchive) {
        const int planned = req.ArchiveBlocksPlanned.load();
        const int read = req.ArchiveBlocksRead.load();
        if (planned > 0) {
            percent = 20 + 80 * read / planned;
            phase = QString("блок %1 из %2").arg(std::min(read + 1, planned)).arg(planned);
        } else {
            percent = percent / 5;
            phase = QStringLiteral("память прибора");
        }
    }
    shownProgress_ = std::max(shownProgress_, percent);
    window_->SetProgress(shownProgress_, phase);
    window_->SetRetryCount(link_->Request().ErrorCount.load());
    status_->Tick();
}

void WindowSession::CommandEnded(const Completion& c, bool followUpPlanned) {
    const CommandOutcome& o = c.outcome;
    if (!o.keepCaption)
        window_->SetCaption(
            Q(o.caption + (IsTransmissionError(c.done.status) ? serialLineNote_ : std::string())));
    // A follow-up belongs to its command: the tool buttons come back once it has run.
    if (o.restorePanels && !followUpPlanned) RestorePanels();
    if (o.emulatorStep) emulation_->Complete(areas_.ReceiveArea.data());
    if (o.advanceSerial) AdvanceSerial();
    if (!c.DataFileSaved()) window_->SetCaption(Q(FileNotWrittenCaption(c.unsavedFile)));
    if (commandLine_.commandLineRun != 0) QCoreApplication::exit(c.ExitStatus());
}

void WindowSession::AdvanceSerial() {
    nextSerial_ = std::to_string(static_cast<long long>(ParseIntOr(nextSerial_, 0)) + 1);
    StoreSetting(locations_.settingsDir, "NextSerial", nextSerial_);
    // The button offers the next number at once, whatever the follow-up read brings.
    ControlState serial;
    serial["NextSerial"].text = nextSerial_;
    ApplyControlState(window_->Pages(), serial);
}

std::string WindowSession::PortCaption() const {
    const ConnectionTexts t = connect_->Texts();
    return "(" + t.port + ", Адр:" + t.netAddr + ")";
}

bool WindowSession::StartCommand(LinkCommand command, int archiveSlots) {
    return StartCommand(command, connect_->ConnectionValues(), archiveSlots);
}

bool WindowSession::StartCommand(LinkCommand command, const ConnectionValues& line,
                                 int archiveSlots) {
    serialLineNote_.clear();
    // A start while the link runs only stops the running command; the cycle then reports it.
    const bool started = order_->Start(command, line, archiveSlots);
    if (started) {
        status_->Started(command, line);
        shownProgress_ = 0;
    }
    return started;
}

void WindowSession::RestorePanels() {
    window_->SetProgressPanelVisible(false);
    window_->SetReadPanelVisible(true);
}

void WindowSession::SetCycleMode(bool on) {
    if (cycleMode_ == on) return;
    cycleMode_ = on;
    archive_->SetCycleMode(on);
}

namespace {
const QString kReadOverEdits =
    QStringLiteral("Прочитать прибор? Прочитанные значения заменят эти изменения.");
}  // namespace

void WindowSession::ReadTekClick(bool byUser) {
    if (byUser && !Busy() && !MayReplaceEdits(kReadOverEdits)) return;
    if (byUser) SetCycleMode(false);
    const bool replaces = byUser && !Busy();
    if (StartCommand(LinkCommand::ReadCurrent) && replaces) LetReadReplaceEdits();
    window_->SetCaption(Q("Чтение " + PortCaption()));
    window_->SetReadPanelVisible(false);
}

void WindowSession::ReadCycleClick() {
    if (!Busy() && !MayReplaceEdits(kReadOverEdits)) return;
    SetCycleMode(false);
    archive_->ClearChartTables();  // the chart's collected values start afresh
    SetCycleMode(true);
    const bool replaces = !Busy();
    ReadTekClick(false);
    // The first read replaces the edits; those made while the cycle runs are kept.
    if (replaces && Busy()) LetReadReplaceEdits();
}

void WindowSession::ReadArchClick(bool byUser) {
    if (byUser && !Busy() && !MayReplaceEdits(kReadOverEdits)) return;
    const bool replaces = byUser && !Busy();
    if (StartCommand(LinkCommand::ReadArchive, commandLine_.archiveSlots) && replaces)
        LetReadReplaceEdits();
    window_->SetCaption(Q("Чтение " + PortCaption()));
    window_->SetReadPanelVisible(false);
}

void WindowSession::LetReadReplaceEdits() {
    replacedEdits_ = ReadControlState(window_->Pages(), marks_->Marked());
}

void WindowSession::StopButtonClick() {
    SetCycleMode(false);
    // A stop during a follow-up's pause ends the command there: nothing else will.
    if (order_->Stop()) RestorePanels();
}

void WindowSession::ErrCountClick() {
    link_->Request().SkipWait = 1;
}

}  // namespace vir05
