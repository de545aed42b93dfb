// Windows: "COMn" is the system's device \\.\COMn (the only spelling that reaches ports above
// COM9, and as good as "COMn" below). A text that already holds a device path is used as it is,
// and the settings may map "COMn" to another port, as on Linux.
#include "model/ports.h"

namespace vir05 {

std::string ResolvePortDevice(const std::string& portText, const IniFile* settings) {
    if (portText.find('\\') != std::string::npos) return portText;
    const int n = ComPortNumber(portText);
    if (n > 0) {
        const std::string key = "COM" + std::to_string(n);
        if (settings && settings->HasKey(kSettingsSection, key)) {
            const std::string mapped = settings->ReadString(kSettingsSection, key, "");
            if (!mapped.empty()) return ResolvePortDevice(mapped, nullptr);
        }
        return "\\\\.\\COM" + std::to_string(n);
    }
    if (portText.empty()) return portText;
    return "\\\\.\\" + portText;
}

}  // namespace vir05
