// Linux: "COMn" is /dev/ttyS(n-1) unless the settings map it; a path is used as it is and a bare
// device name is looked up under /dev.
#include "model/ports.h"

namespace vir05 {

bool IsDevicePath(const std::string& portText) {
    return portText.find('/') != std::string::npos;
}

std::string ComPortDevice(int n) {
    return "/dev/ttyS" + std::to_string(n - 1);
}

std::string NamedDevice(const std::string& name) {
    return "/dev/" + name;
}

std::string ShownDevice(const std::string& device) {
    return device;
}

}  // namespace vir05
