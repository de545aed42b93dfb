// Linux: "COMn" is /dev/ttyS(n-1) unless the settings map it; other texts name devices under /dev.
#include "model/ports.h"

namespace vir05 {

std::string ResolvePortDevice(const std::string& portText, const IniFile* settings) {
    if (portText.find('/') != std::string::npos) return portText;
    const int n = ComPortNumber(portText);
    if (n > 0) {
        const std::string key = "COM" + std::to_string(n);
        if (settings && settings->HasKey(kSettingsSection, key)) {
            const std::string mapped = settings->ReadString(kSettingsSection, key, "");
            // The mapped text follows the same rules, without a second mapping.
            if (!mapped.empty()) return ResolvePortDevice(mapped, nullptr);
        }
        return "/dev/ttyS" + std::to_string(n - 1);
    }
    if (portText.empty()) return portText;
    return "/dev/" + portText;
}

}  // namespace vir05
