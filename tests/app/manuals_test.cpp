// Every program's --help, manual pages and bash completion name the same options. The truth is
// the program itself: the forms and options its --help prints (and, for the simulator's faults
// and the poller's fleet file, the tables its readers parse with), so an option added to a
// program fails here until its manual pages and completion know it too.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../core/test_util.h"
#include "poll/fleet.h"
#include "sim/faults.h"

namespace vir05 {
namespace {

namespace fs = std::filesystem;
using Options = std::set<std::string>;
using Forms = std::map<std::string, Options>;  // subcommand ("" none) -> its options

const fs::path kPackaging = fs::path(VIR05_SOURCE_DIR) / "packaging";

// Standard output of a shell command run in the working directory.
std::string Output(const std::string& command) {
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::string Quote(const std::string& s) {
    return "'" + std::regex_replace(s, std::regex("'"), "'\\''") + "'";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Option words: one or two dashes and lower-case letters, at a word's start (so "pseudo-terminal"
// holds none); in "-oNAME" the option is "-o".
Options OptionsIn(const std::string& text) {
    static const std::regex option("(^|[\\s\\[|(,])(--?[a-z][a-z0-9-]*)");
    Options out;
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
        out.insert((*it)[2]);
    return out;
}

// The forms of a synopsis: a line that starts with the program's name starts a form, and a
// lower-case word after the name is its subcommand; other lines go on with the form before.
Forms FormsOf(const std::string& program, const std::vector<std::string>& lines) {
    Forms forms;
    std::string current;
    bool any = false;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string first, second;
        words >> first >> second;
        if (first == program) {
            any = true;
            current = std::regex_match(second, std::regex("[a-z]+")) ? second : "";
            for (const std::string& o : OptionsIn(line.substr(line.find(program) + program.size())))
                forms[current].insert(o);
        } else if (any) {
            for (const std::string& o : OptionsIn(line))
                forms[current].insert(o);
        }
    }
    return forms;
}

// The usage block of --help: its first line and the indented lines after it.
Forms HelpForms(const std::string& program, const std::string& help) {
    std::vector<std::string> block;
    for (const std::string& line : Lines(help)) {
        if (block.empty()) {
            for (const char* head : {"Usage:", "Использование:"})
                if (line.rfind(head, 0) == 0) block.push_back(line.substr(std::strlen(head)));
        } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            block.push_back(line);
        } else {
            break;
        }
    }
    return FormsOf(program, block);
}

// A line of scdoc without its markup: bold stars, escapes, and the underscores that underline
// (one inside a word, as in tcp_parallel, is a letter).
std::string Plain(const std::string& line) {
    auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '*' || c == '\\') continue;
        if (c == '_' && !(i > 0 && alnum(line[i - 1]) && i + 1 < line.size() && alnum(line[i + 1])))
            continue;
        out += c;
    }
    return out;
}

// A manual page's source (scdoc): its sections by title, markup taken out.
std::map<std::string, std::string> Sections(const fs::path& page) {
    std::map<std::string, std::string> sections;
    std::string title;
    for (std::string line : Lines(test::ReadFile(page.string()))) {
        if (line.rfind("# ", 0) == 0) {
            title = line.substr(2);
            continue;
        }
        sections[title] += Plain(line) + "\n";
    }
    return sections;
}

std::string Section(const std::map<std::string, std::string>& sections,
                    std::initializer_list<const char*> titles) {
    for (const char* t : titles)
        if (auto it = sections.find(t); it != sections.end()) return it->second;
    ADD_FAILURE() << "no section " << *titles.begin();
    return "";
}

// The options the manual page describes: the item lines of its options section.
Options ManItems(const std::map<std::string, std::string>& sections) {
    Options out;
    for (const std::string& line : Lines(Section(sections, {"OPTIONS", "ПАРАМЕТРЫ"})))
        if (line.rfind("-", 0) == 0)
            for (const std::string& o : OptionsIn(line))
                out.insert(o);
    return out;
}

// What the program's bash completion offers for the words after the program's name, the last
// one being completed, in `dir`.
Options Completion(const std::string& program, const std::vector<std::string>& words,
                   const fs::path& dir) {
    std::string command = "cd " + Quote(dir.string()) + " && bash -c " +
                          Quote(
                              "source \"$1\"; shift; COMP_WORDS=(\"$@\");"
                              " COMP_CWORD=$((${#COMP_WORDS[@]} - 1));"
                              " f=$(complete -p \"$1\" | sed -n 's/.*-F \\([^ ]*\\).*/\\1/p');"
                              " \"$f\"; printf '%s\\n' \"${COMPREPLY[@]}\"") +
                          " completion " + Quote((kPackaging / "completion" / program).string()) +
                          " " + program;
    for (const std::string& w : words)
        command += " " + Quote(w);
    Options out;
    for (const std::string& line : Lines(Output(command + " 2>/dev/null")))
        if (!line.empty()) out.insert(line);
    return out;
}

Options All(const Forms& forms) {
    Options out;
    for (const auto& [sub, options] : forms)
        out.insert(options.begin(), options.end());
    return out;
}

Options Subcommands(const Forms& forms) {
    Options out;
    for (const auto& [sub, options] : forms)
        if (!sub.empty()) out.insert(sub);
    return out;
}

TEST(Manuals, HelpManualPagesAndCompletionNameTheSameOptions) {
    const std::map<std::string, std::string> programs = {
        {"vir05win", VIR05WIN_PATH}, {"vir05sim", VIR05SIM_PATH}, {"vir05poll", VIR05POLL_PATH}};
    for (const auto& [program, path] : programs) {
        SCOPED_TRACE(program);
        test::ScopedTempDir dir;  // empty: no file to complete, and nothing --help may write
        const std::string help = Output(Quote(path) + " --help");
        const Forms forms = HelpForms(program, help);
        ASSERT_FALSE(forms.empty()) << help;
        EXPECT_TRUE(forms.at("").count("--help")) << "--help shows its own form";
        EXPECT_TRUE(fs::is_empty(dir.path())) << "--help touches no file";

        // Each manual page (English, and the translations there are): the same forms in its
        // synopsis, and an item for every option.
        std::vector<fs::path> pages{kPackaging / "man" / (program + ".1.scd")};
        for (const auto& e : fs::directory_iterator(kPackaging / "man"))
            if (e.is_directory() && fs::exists(e.path() / (program + ".1.scd")))
                pages.push_back(e.path() / (program + ".1.scd"));
        for (const fs::path& page : pages) {
            SCOPED_TRACE(page.string());
            const auto sections = Sections(page);
            EXPECT_EQ(FormsOf(program, Lines(Section(sections, {"SYNOPSIS", "СИНТАКСИС"}))), forms);
            EXPECT_EQ(ManItems(sections), All(forms));
        }

        // The completion: the subcommands as the first word, and after each form's start the
        // options of that form only.
        EXPECT_EQ(Completion(program, {""}, dir.path()), Subcommands(forms));
        for (const auto& [sub, options] : forms) {
            SCOPED_TRACE("form '" + sub + "'");
            std::vector<std::string> words;
            if (!sub.empty()) words.push_back(sub);
            words.push_back("-");
            EXPECT_EQ(Completion(program, words, dir.path()), options);
        }
    }
}

// The simulator's faults as its parser knows them, in the help, the manual and the completion.
TEST(Manuals, EveryFaultOfTheSimulatorIsNamedWhereItsOptionIs) {
    test::ScopedTempDir dir;
    const std::string help = Output(Quote(VIR05SIM_PATH) + " --help");
    const std::string page = Section(Sections(kPackaging / "man" / "vir05sim.1.scd"), {"OPTIONS"});
    const std::vector<std::string> kinds = sim::FaultKindNames();
    ASSERT_FALSE(kinds.empty());
    for (const std::string& kind : kinds) {
        const std::regex word("(^|[^a-z-])" + kind + "([^a-z-]|$)");
        EXPECT_TRUE(std::regex_search(help, word)) << kind << " in --help";
        EXPECT_TRUE(std::regex_search(page, word)) << kind << " in the manual page";
    }
    EXPECT_EQ(Completion("vir05sim", {"--tcp", "0", "--fault", ""}, dir.path()),
              Options(kinds.begin(), kinds.end()));
}

// Every key the fleet file's reader takes is documented with its table in the poller's manual.
TEST(Manuals, EveryKeyOfTheFleetFileIsInThePollersManual) {
    const std::string page =
        Section(Sections(kPackaging / "man" / "vir05poll.1.scd"), {"FLEET FILE"});
    ASSERT_FALSE(poll::FleetKeys().empty());
    for (const poll::FleetTableKeys& t : poll::FleetKeys()) {
        // The table's paragraph: from its heading to the next table's.
        const std::string table(t.table);
        const std::string heading =
            table == "line" || table == "controller" ? "[[" + table + "]]" : "[" + table + "]";
        const auto at = page.find("\n" + heading + "\n");
        ASSERT_NE(at, std::string::npos) << heading;
        const auto next = page.find("\n[", at + 1);
        const std::string paragraph = page.substr(at, next == std::string::npos ? next : next - at);
        for (std::string_view key : t.keys)
            EXPECT_TRUE(std::regex_search(
                paragraph, std::regex("(^|[^a-z_])" + std::string(key) + "([^a-z_]|$)")))
                << heading << " " << key;
    }
}

}  // namespace
}  // namespace vir05
