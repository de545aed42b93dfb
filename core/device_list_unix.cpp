// The serial devices of a Linux machine: sysfs, /dev/serial/by-id and the "COMn" mapping.
#include "core/device_list.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace vir05 {

namespace fs = std::filesystem;

namespace {

// The first line of a small attribute file, without trailing blanks; empty when unreadable.
std::string ReadAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

// The driver serving a tty's device. Serial-core puts its own port and controller devices,
// served by its "serial-base" drivers, between the tty and the hardware; the driver shown is the
// one of the hardware above them. Empty when the device has no driver.
std::string DriverOf(const fs::path& device) {
    std::string first;
    fs::path dir = device;
    for (int level = 0; level < 4 && !dir.empty() && dir != dir.root_path();
         ++level, dir = dir.parent_path()) {
        std::error_code ec;
        const fs::path driver = fs::canonical(dir / "driver", ec);
        if (ec) {
            if (level == 0) return {};
            break;
        }
        const std::string name = driver.filename().string();
        if (driver.parent_path().parent_path().filename() != "serial-base") return name;
        if (first.empty()) first = name;
    }
    return first;
}

}  // namespace

std::vector<std::string> DeviceDetails(const DeviceRecord& d) {
    std::vector<std::string> lines{"", "Устройство \"" + d.description + "\"", ""};
    auto add = [&](const char* label, const std::string& value) {
        if (!value.empty()) lines.push_back(label + value);
    };
    add("Изготовитель: ", d.manufacturer);
    add("Модель: ", d.model);
    add("Драйвер: ", d.driver);
    add("Файл устройства: ", d.node);
    add("Постоянное имя: ", d.persistentName);
    add("Имя порта: ", d.portName);
    return lines;
}

void NameDevice(DeviceRecord& rec, const IniFile* settings) {
    rec.portName = ComNameForNode(rec.node, settings);
    std::string base = rec.model;
    if (base.empty()) base = rec.persistentName;
    if (base.empty()) {
        if (rec.driver.rfind("serial8250", 0) == 0 || rec.driver == "serial")
            base = "Последовательный порт";
        else if (!rec.driver.empty())
            base = "Последовательный порт " + rec.driver;
        else
            base = "Последовательный порт";
    }
    const std::string where = rec.portName.empty() ? rec.node : rec.portName;
    rec.description = where.empty() ? base : base + " (" + where + ")";
}

std::vector<DeviceRecord> ReadSerialDevices(const std::string& root, const IniFile* settings) {
    std::vector<DeviceRecord> records;
    std::error_code ec;
    const fs::path base = root.empty() ? fs::path("/") : fs::path(root);
    const fs::path ttyDir = base / "sys/class/tty";

    // Stable names by the node they point at.
    std::map<std::string, std::string> byId;
    for (fs::directory_iterator it(base / "dev/serial/by-id", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code lec;
        const fs::path target = fs::read_symlink(it->path(), lec);
        if (lec) continue;
        const std::string node = target.filename().string();
        const std::string link = it->path().filename().string();
        auto found = byId.find(node);
        if (found == byId.end() || NaturalLess(link, found->second)) byId[node] = link;
    }

    ec.clear();
    for (fs::directory_iterator it(ttyDir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        const std::string name = entry.filename().string();
        std::error_code dec;
        const fs::path device = fs::canonical(entry / "device", dec);
        if (dec) continue;
        const std::string driver = DriverOf(device);
        if (driver.empty()) continue;
        // A serial-core port with type 0 is a slot the driver reserved with nothing behind it.
        if (fs::exists(entry / "type", dec) && ReadAttribute(entry / "type") == "0") continue;

        DeviceRecord rec;
        rec.classId = "tty";
        rec.classDescription = kSerialPortClass;
        rec.driver = driver;
        rec.node = "/dev/" + name;
        // The USB device that carries the port holds the vendor strings a few levels up; the
        // walk stops at the tree's root so a fake tree never reads the machine's files.
        const fs::path top = fs::canonical(base, dec);
        fs::path dir = device;
        for (int level = 0; level < 8 && !dir.empty() && dir != top && dir != dir.root_path();
             ++level, dir = dir.parent_path()) {
            if (fs::exists(dir / "product", dec) || fs::exists(dir / "manufacturer", dec)) {
                rec.manufacturer = ReadAttribute(dir / "manufacturer");
                rec.model = ReadAttribute(dir / "product");
                break;
            }
        }
        if (auto found = byId.find(name); found != byId.end()) rec.persistentName = found->second;
        NameDevice(rec, settings);
        records.push_back(std::move(rec));
    }
    std::sort(records.begin(), records.end(), [](const DeviceRecord& a, const DeviceRecord& b) {
        return NaturalLess(a.node, b.node);
    });
    return records;
}

}  // namespace vir05
