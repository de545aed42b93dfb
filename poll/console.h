// What the poller says on its standard error: one line per message, after its name, with a
// level. Under systemd (standard error connected to the journal) each line starts with the
// level as "<N>", which journald takes as the message's priority; elsewhere the line is plain.
// A message never spans lines: line breaks and other control characters inside become spaces.
#pragma once

#include <string>
#include <string_view>

namespace vir05::poll {

enum class Level {
    Error = 3,    // the poller cannot do (part of) its job
    Warning = 4,  // something it worked around, or a server that went away
    Notice = 5,   // worth knowing: a server back, a line or controllers taken over
};

void Say(Level level, std::string_view message);

inline void Warn(std::string_view message) {
    Say(Level::Warning, message);
}
inline void Fail(std::string_view message) {
    Say(Level::Error, message);
}
inline void Note(std::string_view message) {
    Say(Level::Notice, message);
}

// The message line as Say writes it (without the line end), for `journal` or not.
std::string MessageLine(Level level, std::string_view message, bool journal);

}  // namespace vir05::poll
