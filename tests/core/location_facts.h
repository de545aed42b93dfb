// The facts the choice of the program's directories looks at, as a test gives them.
#pragma once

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

}  // namespace vir05
