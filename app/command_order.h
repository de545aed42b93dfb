// The order of the window's commands, in one place.
//
// One command runs at a time, and what it leads to belongs to it:
// - a command runs from its start until its take-over; a start while the link is busy only
//   stops the running command (it then ends as stopped and starts nothing);
// - a follow-up (the read after the clock or the serial number, the next read of the cycle)
//   is part of its command: until it starts, the tool buttons stay as during the command; a
//   command the user starts meanwhile takes its place, and the user's "Стоп" drops it;
// - a command the user superseded (a data file opened while it ran, the window closed) never
//   takes over the areas: it is stopped, waited for and dropped with what it read.
// The window's reactions (captions, panels, the presentation) are the session's hooks.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

#include "app/command_driver.h"
#include "core/protocol/commands.h"

namespace vir05 {

class CommandOrder : public QObject {
    Q_OBJECT

  public:
    struct Hooks {
        // Every tick while a command runs: the progress and the retry count.
        std::function<void()> tick;
        // Within the take-over (see CommandDriver::TakeOver).
        CycleReactions reactions;
        // After the take-over, before its follow-up is planned: captions, panels, settings.
        // `followUpPlanned` tells whether a follow-up will start after the pause.
        std::function<void(const Completion&, bool followUpPlanned)> ended;
        // A follow-up is due: start `command` as the program's own (not the user's) start.
        std::function<void(LinkCommand command)> startFollowUp;
        // Whether cyclic reading is on when a command ends.
        std::function<bool()> cycleMode;
    };

    CommandOrder(CommandDriver& driver, TRWClass& link, Hooks hooks, QObject* parent = nullptr);

    // Starts `command` over `line`. A pending follow-up is dropped: this command takes its place.
    // While the link is busy nothing starts and the running command is stopped; the cycle then
    // ends it as any stop. Returns whether the command started.
    bool Start(LinkCommand command, const ConnectionValues& line, int archiveSlots = 0);
    // The user's "Стоп": drops a pending follow-up and stops the running command. Returns
    // whether only a follow-up was pending (nothing ran, so no take-over restores the panels).
    bool Stop();
    // The user superseded the running command: stopped, waited for, dropped without a
    // take-over; a pending follow-up is dropped too. Returns whether a command ran.
    bool Supersede();

    // A command runs: from its start until its take-over.
    bool Running() const { return cycle_.isActive(); }
    bool FollowUpPending() const { return followUp_.isActive(); }

  signals:
    // A command started (true) or ended, taken over or dropped (false): while one runs the
    // areas are the command's, and nothing else may edit them.
    void runningChanged(bool running);

  private:
    void Tick();
    void DropFollowUp();

    CommandDriver& driver_;
    TRWClass& link_;
    Hooks hooks_;
    QTimer cycle_;     // the 10 ms command cycle
    QTimer followUp_;  // the pause before a follow-up
    LinkCommand followUpCommand_ = LinkCommand::None;
};

}  // namespace vir05
