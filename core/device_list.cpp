#include "core/device_list.h"

#include <algorithm>

#include "model/ports.h"

namespace vir05 {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string ExtractPortName(const std::string& name) {
    int best = 0;
    for (std::size_t at = name.find("COM"); at != std::string::npos;
         at = name.find("COM", at + 1)) {
        std::size_t i = at + 3;
        if (i >= name.size() || !IsDigit(name[i]) || name[i] == '0') continue;
        int n = 0;
        // The whole digit run is the number; a run too long for a port is no port.
        while (i < name.size() && IsDigit(name[i]) && n <= 255)
            n = n * 10 + (name[i++] - '0');
        if (i < name.size() && IsDigit(name[i])) continue;
        if (n <= 255) best = std::max(best, n);
    }
    return best > 0 ? "COM" + std::to_string(best) : std::string();
}

std::vector<DeviceTreeClass> BuildDeviceTree(const std::vector<DeviceRecord>& records) {
    std::vector<DeviceTreeClass> tree;
    for (const DeviceRecord& r : records) {
        if (r.classDescription.find("COM") == std::string::npos) continue;
        auto it = std::find_if(tree.begin(), tree.end(), [&](const DeviceTreeClass& c) {
            return c.classId == r.classId && c.description == r.classDescription;
        });
        if (it == tree.end()) {
            tree.push_back({r.classId, r.classDescription, {}});
            it = tree.end() - 1;
        }
        it->devices.push_back(r);
    }
    return tree;
}

std::vector<std::string> PortList(const std::vector<DeviceTreeClass>& tree) {
    std::vector<std::string> ports;
    for (const DeviceTreeClass& c : tree)
        for (const DeviceRecord& d : c.devices) {
            std::string name = ExtractPortName(d.description);
            if (name.empty()) name = d.node;
            if (!name.empty() && std::find(ports.begin(), ports.end(), name) == ports.end())
                ports.push_back(name);
        }
    return ports;
}

std::string PortListText(const std::vector<DeviceTreeClass>& tree) {
    std::string text;
    for (const std::string& p : PortList(tree))
        text += p + "\n";
    return text;
}

std::vector<std::string> RootDetails() {
    return {"", "Список устройств вашего компьютера"};
}

std::vector<std::string> ClassDetails(const DeviceTreeClass& cls) {
    return {"", "Класс \"" + cls.description + "\"", "", "#"};
}

std::string ComNameForNode(const std::string& node, const IniFile* settings) {
    if (node.empty()) return {};
    for (int n = 1; n <= 255; ++n) {
        const std::string name = "COM" + std::to_string(n);
        if (ResolvePortDevice(name, settings) == node) return name;
    }
    return {};
}

bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && IsDigit(a[ei]))
                ++ei;
            while (ej < b.size() && IsDigit(b[ej]))
                ++ej;
            std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

}  // namespace vir05
