#include "poll/console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vir05::poll {

namespace {

// systemd names the journal's stream in JOURNAL_STREAM ("DEVICE:INODE"); standard error is that
// stream when it is the same file (a child's redirected standard error is not).
bool StandardErrorIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    if (!stream || std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat st {};
    return ::fstat(STDERR_FILENO, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

}  // namespace

std::string MessageLine(Level level, std::string_view message, bool journal) {
    std::string line;
    if (journal) line = "<" + std::to_string(static_cast<int>(level)) + ">";
    line += "vir05poll: ";
    bool blank = false;
    for (const char c : message) {
        const auto u = static_cast<unsigned char>(c);
        const bool control = u < 0x20 || u == 0x7F;
        if (control && blank) continue;  // "\n\t" of a server's message: one space
        line += control ? ' ' : c;
        blank = control || c == ' ';
    }
    return line;
}

void Say(Level level, std::string_view message) {
    static const bool journal = StandardErrorIsJournal();
    const std::string line = MessageLine(level, message, journal) + "\n";
    // One write: the lines of several threads never mix.
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
        // Standard error gone: nothing is left to say it on.
    }
}

}  // namespace vir05::poll
