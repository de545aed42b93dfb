#include "poll/changes.h"

#include "poll/json.h"

namespace vir05::poll {

std::string ChangeLine(const std::string& controller, const ConfigChange& change) {
    std::string line = controller + ": ";
    if (change.circuit > 0) line += "контур " + std::to_string(change.circuit) + ", ";
    return line + change.field + ": " + change.oldText + " → " + change.newText;
}

std::string ChangesJson(const std::vector<ConfigChange>& changes) {
    std::string out = "[";
    for (const ConfigChange& c : changes) {
        if (out.size() > 1) out += ", ";
        out += "{\"circuit\": " + std::to_string(c.circuit) +
               ", \"field\": " + JsonString(c.field) +
               ", \"control\": " + (c.control.empty() ? "null" : JsonString(c.control)) +
               ", \"old\": " + JsonString(c.oldText) + ", \"new\": " + JsonString(c.newText) + "}";
    }
    return out + "]";
}

}  // namespace vir05::poll
