// Windows: "COMn" is the system's device \\.\COMn (the only spelling that reaches ports above
// COM9, and as good as "COMn" below). A text that already holds a device path is used as it is,
// and a bare device name gets the same prefix.
#include "model/ports.h"

namespace vir05 {

bool IsDevicePath(const std::string& portText) {
    return portText.find('\\') != std::string::npos;
}

std::string ComPortDevice(int n) {
    return "\\\\.\\COM" + std::to_string(n);
}

std::string NamedDevice(const std::string& name) {
    return "\\\\.\\" + name;
}

std::string ShownDevice(const std::string& device) {
    const std::string prefix = "\\\\.\\";
    return device.compare(0, prefix.size(), prefix) == 0 ? device.substr(prefix.size()) : device;
}

}  // namespace vir05
