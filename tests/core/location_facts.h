// The facts the choice of the program's directories looks at, as a test gives them, and the
// check of a table of decisions.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>

#include "model/locations.h"

namespace vir05 {

inline LocationFacts Facts(std::string programDir, bool writable, bool tree,
                           std::map<std::string, std::string> env) {
    LocationFacts f;
    f.programDir = std::move(programDir);
    f.programDirWritable = writable;
    f.installedTree = tree;
    f.env = [env = std::move(env)](const char* name) {
        const auto it = env.find(name);
        return it == env.end() ? std::string() : it->second;
    };
    return f;
}

// One row of a decision table: the facts and the directories they must give.
struct LocationCase {
    const char* what;
    LocationFacts facts;
    FileLocations expected;
};

template <std::size_t N>
void CheckDecisions(const LocationCase (&cases)[N]) {
    for (const LocationCase& c : cases) {
        SCOPED_TRACE(c.what);
        const FileLocations got = DecideLocations(c.facts);
        EXPECT_EQ(got.installed, c.expected.installed);
        EXPECT_EQ(got.settingsDir, c.expected.settingsDir);
        EXPECT_EQ(got.dataDir, c.expected.dataDir);
        EXPECT_EQ(got.helpDir, c.expected.helpDir);
    }
}

}  // namespace vir05
