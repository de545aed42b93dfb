#include "app/command_order.h"

namespace vir05 {

CommandOrder::CommandOrder(CommandDriver& driver, TRWClass& link, Hooks hooks, QObject* parent)
    : QObject(parent), driver_(driver), link_(link), hooks_(std::move(hooks)) {
    cycle_.setInterval(10);
    connect(&cycle_, &QTimer::timeout, this, &CommandOrder::Tick);
    followUp_.setSingleShot(true);
    connect(&followUp_, &QTimer::timeout, this, [this] {
        const LinkCommand next = followUpCommand_;
        followUpCommand_ = LinkCommand::None;
        if (hooks_.startFollowUp) hooks_.startFollowUp(next);
    });
}

bool CommandOrder::Start(LinkCommand command, const ConnectionValues& line, int archiveSlots) {
    DropFollowUp();  // the new command takes the follow-up's place
    const bool started = driver_.Start(command, line, archiveSlots);
    // Also when nothing started: the cycle then watches the stopped command end.
    if (!cycle_.isActive()) {
        cycle_.start();
        emit runningChanged(true);
    }
    return started;
}

bool CommandOrder::Stop() {
    const bool onlyFollowUp = FollowUpPending() && !Running();
    DropFollowUp();
    link_.CancelCommand();
    return onlyFollowUp;
}

bool CommandOrder::Supersede() {
    DropFollowUp();
    if (!Running()) return false;
    link_.CancelCommand();
    link_.WaitParked();  // serves the link's caption steps meanwhile
    // Parked, perhaps with a reading of its own: dropped, never taken over.
    cycle_.stop();
    emit runningChanged(false);
    return true;
}

void CommandOrder::DropFollowUp() {
    followUp_.stop();
    followUpCommand_ = LinkCommand::None;
}

void CommandOrder::Tick() {
    if (hooks_.tick) hooks_.tick();
    if (!driver_.Poll()) return;
    cycle_.stop();
    const Completion c = driver_.TakeOver(hooks_.cycleMode && hooks_.cycleMode(), hooks_.reactions);
    const LinkCommand next = c.outcome.followUp;
    if (next != LinkCommand::None) {
        followUpCommand_ = next;
        followUp_.start(c.outcome.pauseMs);
    }
    emit runningChanged(false);
    if (hooks_.ended) hooks_.ended(c, next != LinkCommand::None);
}

}  // namespace vir05
