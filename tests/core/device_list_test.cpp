// The serial device list: port names in device names, the tree of classes and devices and the
// port list (device_list_unix_test.cpp: the details and the reader of a sysfs-like tree).
#include "core/device_list.h"

#include <gtest/gtest.h>

namespace vir05 {
namespace {

struct PortCase {
    const char* name;
    const char* port;
};

TEST(DeviceList, PortNameInDeviceName) {
    const PortCase cases[] = {
        {"Последовательный порт (COM1)", "COM1"},
        {"USB Serial Port (COM12)", "COM12"},  // not COM1
        {"Порт COM255", "COM255"},
        {"COM3 и COM12", "COM12"},  // the highest number wins
        {"Порт (COM256)", ""},      // past the last port number, and not COM25
        {"Порт COM2555", ""},
        {"Порт (COM0)", ""},
        {"Порт (COM01)", ""},
        {"Порт (com3)", ""},  // case-sensitive
        {"Модем COM", ""},
        {"COMx COM7", "COM7"},
        {"", ""},
    };
    for (const PortCase& c : cases)
        EXPECT_EQ(ExtractPortName(c.name), c.port) << c.name;
}

DeviceRecord Dev(const std::string& cls, const std::string& name, const std::string& node = "") {
    DeviceRecord r;
    r.classId = cls;
    r.classDescription = cls == "ports" ? "Порты (COM и LPT)" : cls;
    r.description = name;
    r.node = node;
    return r;
}

TEST(DeviceList, TreeKeepsClassesWithComAndDevicesInOrder) {
    const std::vector<DeviceRecord> records{
        Dev("ports", "Порт (COM3)"),          Dev("Клавиатуры", "Клавиатура"),
        Dev("modem com", "Модем (COM5)"),      // "com" in lower case only: not listed
        Dev("ports", "Порт принтера (LPT1)"),  // no COM number: in the tree, not in the list
        Dev("ports", "Порт (COM1)"),          Dev("COM-модемы", "Модем (COM7)"),
    };
    const auto tree = BuildDeviceTree(records);
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0].description, "Порты (COM и LPT)");
    ASSERT_EQ(tree[0].devices.size(), 3u);
    EXPECT_EQ(tree[0].devices[0].description, "Порт (COM3)");
    EXPECT_EQ(tree[0].devices[1].description, "Порт принтера (LPT1)");
    EXPECT_EQ(tree[0].devices[2].description, "Порт (COM1)");
    EXPECT_EQ(tree[1].description, "COM-модемы");
    ASSERT_EQ(tree[1].devices.size(), 1u);

    // Enumeration order, one name per line, the ports of every listed class.
    EXPECT_EQ(PortListText(tree), "COM3\nCOM1\nCOM7\n");
    EXPECT_TRUE(BuildDeviceTree({}).empty());
    EXPECT_EQ(PortListText({}), "");
}

TEST(DeviceList, PortListFallsBackToNodeAndDropsRepeats) {
    const auto tree = BuildDeviceTree({
        Dev("ports", "Адаптер (/dev/ttyUSB0)", "/dev/ttyUSB0"),
        Dev("ports", "Порт (COM1)", "/dev/ttyS0"),
        Dev("ports", "Снова (COM1)", "/dev/ttyS0"),
        Dev("ports", "Без файла"),
    });
    EXPECT_EQ(PortList(tree), (std::vector<std::string>{"/dev/ttyUSB0", "COM1"}));
}

TEST(DeviceList, NaturalOrderOfNodes) {
    EXPECT_TRUE(NaturalLess("/dev/ttyS2", "/dev/ttyS10"));
    EXPECT_FALSE(NaturalLess("/dev/ttyS10", "/dev/ttyS2"));
    EXPECT_TRUE(NaturalLess("/dev/ttyS9", "/dev/ttyUSB0"));
    EXPECT_FALSE(NaturalLess("/dev/ttyS1", "/dev/ttyS1"));
    EXPECT_TRUE(NaturalLess("/dev/ttyS1", "/dev/ttyS1a"));
}

}  // namespace
}  // namespace vir05
