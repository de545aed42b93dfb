// The serial devices of a Windows machine: the device classes and their present devices from
// the device setup services, the driver's and service's details from the registry.
#include <windows.h>
// windows.h first: the setup API builds on its types.
#include <setupapi.h>

#include <string>
#include <vector>

#include "core/device_list.h"
#include "model/ports.h"
#include "model/wide_text_win.h"

namespace vir05 {

namespace {

// Text values are offered this much room, as the registry's own small values need; a value
// that does not fit counts as absent.
constexpr DWORD kTextRoom = 256;

std::string GuidText(const GUID& g) {
    wchar_t text[64] = {};
    const int n = StringFromGUID2(g, text, 64);
    return n > 1 ? Utf8FromWide(std::wstring_view(text, std::size_t(n - 1))) : std::string();
}

// A text property of a device; empty when it cannot be read.
std::string DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t text[kTextRoom] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                           reinterpret_cast<BYTE*>(text), sizeof text - 2, nullptr))
        return {};
    if (type != REG_SZ && type != REG_MULTI_SZ && type != REG_EXPAND_SZ) return {};
    return Utf8FromWide(text);
}

class RegistryKey {
  public:
    explicit RegistryKey(const std::wstring& path) {
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key_) !=
            ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~RegistryKey() {
        if (key_) RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    bool Open() const { return key_ != nullptr; }

    // A text value; false when it is absent, not text or longer than the room offered.
    bool Text(const wchar_t* name, std::string& value) const {
        wchar_t text[kTextRoom] = {};
        DWORD type = 0;
        DWORD size = sizeof text - 2;
        if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
                ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ))
            return false;
        value = Utf8FromWide(text);
        return true;
    }

  private:
    HKEY key_ = nullptr;
};

// The lines the registry gives about a device's driver (its class key) and its service.
std::vector<std::string> RegistryDetails(const std::string& driverKey, const std::string& service) {
    std::vector<std::string> lines;
    std::string value;
    const RegistryKey driver(L"SYSTEM\\CurrentControlSet\\Control\\Class\\" +
                             WideFromUtf8(driverKey));
    if (!driverKey.empty() && driver.Open()) {
        const struct {
            const wchar_t* name;
            const char* label;
        } values[] = {
            {L"ProviderName", "Изготовитель драйвера: "},
            {L"DriverVersion", "Версия драйвера: "},
            {L"DriverDate", "Дата драйвера: "},
            {L"InfPath", "Сведения для установки: "},
        };
        for (const auto& v : values)
            if (driver.Text(v.name, value)) lines.push_back(v.label + value);
    }
    if (service.empty()) return lines;
    const RegistryKey key(L"SYSTEM\\CurrentControlSet\\Services\\" + WideFromUtf8(service));
    if (!key.Open()) return lines;
    lines.push_back("");
    lines.push_back("Имя сервиса: " + service);
    if (key.Text(L"DisplayName", value) || key.Text(L"Description", value))
        lines.push_back("Описание: " + value);
    if (key.Text(L"ImagePath", value)) {
        lines.push_back("");
        lines.push_back("Файл драйвера: " + value);
    }
    return lines;
}

// The present devices of one class, in the order the system gives them.
void ReadClassDevices(const GUID& cls, const std::string& classDescription,
                      std::vector<DeviceRecord>& records) {
    HDEVINFO set = SetupDiGetClassDevsW(&cls, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        std::string name = DeviceProperty(set, device, SPDRP_FRIENDLYNAME);
        if (name.empty()) name = DeviceProperty(set, device, SPDRP_DEVICEDESC);
        if (name.empty()) continue;
        DeviceRecord rec;
        rec.classId = GuidText(cls);
        rec.classDescription = classDescription;
        rec.description = name;
        rec.portName = ExtractPortName(name);
        if (!rec.portName.empty()) rec.node = ResolvePortDevice(rec.portName, nullptr);
        rec.systemDetails = RegistryDetails(DeviceProperty(set, device, SPDRP_DRIVER),
                                            DeviceProperty(set, device, SPDRP_SERVICE));
        records.push_back(std::move(rec));
    }
    SetupDiDestroyDeviceInfoList(set);
}

}  // namespace

std::vector<std::string> DeviceDetails(const DeviceRecord& d) {
    std::vector<std::string> lines{"", "Устройство \"" + d.description + "\"", ""};
    lines.insert(lines.end(), d.systemDetails.begin(), d.systemDetails.end());
    return lines;
}

void NameDevice(DeviceRecord& rec, const IniFile* settings) {
    if (rec.portName.empty()) rec.portName = ComNameForNode(rec.node, settings);
    if (!rec.description.empty()) return;
    const std::string base = rec.model.empty() ? std::string("Последовательный порт") : rec.model;
    rec.description = rec.portName.empty() ? base : base + " (" + rec.portName + ")";
}

std::vector<DeviceRecord> ReadSerialDevices(const std::string&, const IniFile*) {
    std::vector<DeviceRecord> records;
    DWORD count = 0;
    std::vector<GUID> classes(1);
    if (!SetupDiBuildClassInfoList(DIBCI_NOINSTALLCLASS, classes.data(), 1, &count)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || count == 0) return records;
        classes.resize(count);
        if (!SetupDiBuildClassInfoList(DIBCI_NOINSTALLCLASS, classes.data(), count, &count))
            return records;
    }
    classes.resize(count);
    for (const GUID& cls : classes) {
        wchar_t text[kTextRoom] = {};
        if (!SetupDiGetClassDescriptionW(&cls, text, kTextRoom, nullptr)) continue;
        const std::string description = Utf8FromWide(text);
        if (description.find("COM") == std::string::npos) continue;
        ReadClassDevices(cls, description, records);
    }
    return records;
}

}  // namespace vir05
