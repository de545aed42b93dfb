// The pages, scripts and styles of the fleet's web view, built into the program (assets/ of this
// folder, embedded by embed_assets.cmake), so that the poller serves them without any file of
// its own to install.
#pragma once

#include <string_view>

namespace vir05::poll::web {

struct Asset {
    std::string_view name;  // the file's name in assets/
    std::string_view type;  // its Content-Type
    std::string_view body;
};

// The asset of that name; nullptr when there is none.
const Asset* FindAsset(std::string_view name);

}  // namespace vir05::poll::web
