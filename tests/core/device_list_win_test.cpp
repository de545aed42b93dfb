// The serial device list and port names on Windows: COMn is the system's \\.\COMn, the details
// are the registry's, and the machine's list holds only port classes.
#include <gtest/gtest.h>

#include "core/device_list.h"
#include "model/ports.h"
#include "model/settings.h"

namespace vir05 {
namespace {

TEST(PortsWin, PortTextsToDevices) {
    IniFile ini;
    ini.Parse("[Setting]\r\nCOM3=COM17\r\nCOM4=\\\\.\\CNCA0\r\n");
    const struct {
        const char* text;
        const char* device;
    } cases[] = {
        {"COM1", "\\\\.\\COM1"},          {"com9", "\\\\.\\COM9"},   {"COM10", "\\\\.\\COM10"},
        {"COM255", "\\\\.\\COM255"},      {"COM3", "\\\\.\\COM17"},  {"COM4", "\\\\.\\CNCA0"},
        {"\\\\.\\COM12", "\\\\.\\COM12"}, {"CNCB0", "\\\\.\\CNCB0"}, {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ResolvePortDevice(c.text, &ini), c.device);
    }
    // No Linux device name on Windows, whatever the text.
    for (int n = 1; n <= 255; ++n)
        EXPECT_EQ(ResolvePortDevice("COM" + std::to_string(n), nullptr).find("/dev"),
                  std::string::npos);
    // The status line names the device as the engineer does: only a mapping shows.
    EXPECT_EQ(ShownDevice(ResolvePortDevice("COM12", &ini)), "COM12");
    EXPECT_EQ(ShownDevice(ResolvePortDevice("COM3", &ini)), "COM17");
    EXPECT_EQ(ShownDevice(ResolvePortDevice("COM4", &ini)), "CNCA0");
    EXPECT_EQ(ComNameForNode("\\\\.\\COM12", nullptr), "COM12");
    EXPECT_EQ(ComNameForNode("\\\\.\\COM17", &ini), "COM3");
}

TEST(DeviceListWin, DetailsAreTheRegistrysLines) {
    DeviceRecord d;
    d.description = "Последовательный порт (COM3)";
    d.node = "\\\\.\\COM3";
    d.portName = "COM3";
    d.systemDetails = {"Изготовитель драйвера: (Стандартные порты)", "", "Имя сервиса: Serial",
                       "Описание: Serial port driver"};
    EXPECT_EQ(DeviceDetails(d),
              (std::vector<std::string>{"", "Устройство \"Последовательный порт (COM3)\"", "",
                                        "Изготовитель драйвера: (Стандартные порты)", "",
                                        "Имя сервиса: Serial", "Описание: Serial port driver"}));
}

TEST(DeviceListWin, NamesFromTheSystemAreKept) {
    DeviceRecord named;
    named.description = "USB Serial Port (COM12)";
    named.node = "\\\\.\\COM12";
    NameDevice(named, nullptr);
    EXPECT_EQ(named.description, "USB Serial Port (COM12)");
    EXPECT_EQ(named.portName, "COM12");
    DeviceRecord bare;
    bare.node = "\\\\.\\COM5";
    bare.model = "Адаптер RS485";
    NameDevice(bare, nullptr);
    EXPECT_EQ(bare.description, "Адаптер RS485 (COM5)");
    EXPECT_EQ(bare.portName, "COM5");
}

TEST(DeviceListWin, TheMachinesListHoldsPortClassesOnly) {
    // What the machine has differs; what it gives must be consistent.
    const std::vector<DeviceRecord> records = ReadSerialDevices("", nullptr);
    for (const DeviceRecord& r : records) {
        SCOPED_TRACE(r.description);
        EXPECT_NE(r.classDescription.find("COM"), std::string::npos);
        EXPECT_FALSE(r.description.empty());
        EXPECT_EQ(r.portName, ExtractPortName(r.description));
        if (!r.portName.empty()) {
            EXPECT_EQ(r.node, "\\\\.\\" + r.portName);
        }
        EXPECT_EQ(r.classId.front(), '{');
    }
    const std::vector<DeviceTreeClass> tree = BuildDeviceTree(records);
    std::size_t listed = 0;
    for (const DeviceTreeClass& c : tree)
        listed += c.devices.size();
    EXPECT_EQ(listed, records.size());
    for (const std::string& port : PortList(tree))
        EXPECT_EQ(port.rfind("COM", 0), 0u) << port;
}

}  // namespace
}  // namespace vir05
