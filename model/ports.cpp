#include "model/ports.h"

#include "model/text.h"

namespace vir05 {

int ComPortNumber(const std::string& t) {
    if (t.size() < 4) return 0;
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(t[0]) != 'C' || up(t[1]) != 'O' || up(t[2]) != 'M') return 0;
    const auto n = ParseInt(std::string_view(t).substr(3));
    return n && *n > 0 && t[3] != '+' && t[3] != '-' ? *n : 0;
}

}  // namespace vir05
