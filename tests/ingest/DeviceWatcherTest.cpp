// The USB report parsers (pure functions on report fixtures) and the Linux
// source of the report.
#include "ingest/DeviceWatcher.h"

#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using Device = DeviceWatcher::ConnectedDevice;

// Each entry tries one matching rule. A device counts when its name contains iPhone or iPad in
// either letter case and its vendor_id is a string starting with a lower-case 0x and holding the
// hex value 05ac, in either case. So the hub and keyboard fail on the name, and 1452 fails
// although it equals 0x05ac, because it is a number. The oversized value must be refused, not cut
// down to its last digits. The last parent has no name, yet its children are still visited.
const char* const kJsonReport = R"json({"SPUSBDataType": [
  {"_name": "USB31Bus", "_items": [
    {"_name": "USB3.1 Hub", "vendor_id": "0x05ac  (Apple Inc.)", "_items": [
      {"_name": "iPhone", "vendor_id": "0x05ac  (Apple Inc.)", "product_id": "0x12a8", "serial_num": "00008101abc"},
      {"_name": "Magic Keyboard", "vendor_id": "0x05ac  (Apple Inc.)", "product_id": "0x029c"}
    ]},
    {"_name": "my IPAD pro", "vendor_id": "0x05AC"},
    {"_name": "iPhone clone", "vendor_id": "0x1234"},
    {"_name": "iPhone no prefix", "vendor_id": "05ac"},
    {"_name": "iPhone upper X", "vendor_id": "0X05ac"},
    {"_name": "iPhone number vendor", "vendor_id": 1452},
    {"_name": "iPhone huge", "vendor_id": "0x1000000000000000005ac"},
    {"vendor_id": "0x05ac", "_items": [{"_name": "iPad", "vendor_id": "0x05ac", "serial_num": 7}]}
  ]}
]})json";

TEST(DeviceWatcherTest, JsonReportIsWalkedDepthFirst) {
  const auto devices = DeviceWatcher::devicesFromJSONReport(kJsonReport);
  ASSERT_TRUE(devices.has_value());
  // The iPhone sits two levels down but comes before the iPad pro, because the hub's children are
  // finished before the hub's next sibling. The last iPad's serial is the number 7, not a string,
  // so it reads as absent.
  EXPECT_EQ(*devices, (std::vector<Device>{{"iPhone", std::string("0x12a8"), std::string("00008101abc")},
                                           {"my IPAD pro", std::nullopt, std::nullopt},
                                           {"iPad", std::nullopt, std::nullopt}}));
}

TEST(DeviceWatcherTest, JsonShapesThatAskForThePropertyList) {
  // An empty list is a valid answer meaning no devices, whereas nullopt means the report was
  // unusable. The two must stay distinct.
  EXPECT_EQ(DeviceWatcher::devicesFromJSONReport(R"({"SPUSBDataType": []})"), std::vector<Device>{});
  EXPECT_EQ(DeviceWatcher::devicesFromJSONReport(R"({"Other": []})"), std::nullopt);
  EXPECT_EQ(DeviceWatcher::devicesFromJSONReport(R"({"SPUSBDataType": {}})"), std::nullopt);
  // One element that is not an object spoils the whole report; it is not skipped.
  EXPECT_EQ(DeviceWatcher::devicesFromJSONReport(R"({"SPUSBDataType": [1]})"), std::nullopt);
  EXPECT_EQ(DeviceWatcher::devicesFromJSONReport("[]"), std::nullopt);
  EXPECT_EQ(DeviceWatcher::devicesFromJSONReport("not json"), std::nullopt);
  EXPECT_EQ(DeviceWatcher::devicesFromJSONReport(""), std::nullopt);
}

TEST(DeviceWatcherTest, PropertyListReport) {
  const std::string xml = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><array><dict>
  <key>_dataType</key><string>SPUSBDataType</string>
  <key>_items</key><array>
    <dict><key>_name</key><string>Bus</string><key>_items</key><array>
      <dict><key>_name</key><string>iPhone</string><key>vendor_id</key><string>0x05ac (Apple Inc.)</string>
            <key>product_id</key><string>0x12a8</string></dict>
    </array></dict>
  </array>
</dict></array></plist>)xml";
  EXPECT_EQ(DeviceWatcher::devicesFromPlistReport(xml),
            (std::vector<Device>{{"iPhone", std::string("0x12a8"), std::nullopt}}));
  // This parser returns a plain vector, so a valid report without devices and unreadable input
  // give the same empty result.
  EXPECT_TRUE(DeviceWatcher::devicesFromPlistReport("<plist version=\"1.0\"><array/></plist>").empty());
  EXPECT_TRUE(DeviceWatcher::devicesFromPlistReport("<plist version=\"1.0\"><dict/></plist>").empty());
  EXPECT_TRUE(DeviceWatcher::devicesFromPlistReport("garbage").empty());
  EXPECT_TRUE(DeviceWatcher::devicesFromPlistReport("").empty());
}

TEST(DeviceWatcherTest, SysfsDevicesBecomeReportEntries) {
  test::TempDir dir;
  // An empty product name or serial writes no file, so the reader has to cope with a missing
  // attribute. Values end in a newline, which must not reach the report.
  auto device = [&](const std::string& name, const std::string& vendor, const std::string& product,
                    const std::string& productName, const std::string& serial) {
    test::writeFile(dir.file(name + "/idVendor"), vendor + "\n");
    test::writeFile(dir.file(name + "/idProduct"), product + "\n");
    if (!productName.empty()) test::writeFile(dir.file(name + "/product"), productName + "\n");
    if (!serial.empty()) test::writeFile(dir.file(name + "/serial"), serial + "\n");
  };
  device("1-2", "05ac", "12a8", "iPhone", "00008101000A1B2C3D4E5F60");
  device("1-1", "046d", "c52b", "USB Receiver", "");
  device("2-1", "05ac", "12ab", "iPad", "");
  device("usb1", "1d6b", "0002", "xHCI Host Controller", "0000:00:14.0");
  test::writeFile(dir.file("1-2:1.0/bInterfaceClass"), "06\n");  // an interface, not a device

  const Json report = DeviceWatcher::usbReportFromSysfs(dir.path());
  // Four devices, not five: the interface directory has no idVendor file.
  ASSERT_EQ(report["SPUSBDataType"].size(), 4u);
  // In name order (1-1, 1-2, 2-1, usb1) index 1 is the iPhone, although it was written first. The
  // 0x is added to the bare 05ac in the file because the walk below refuses an id without it.
  EXPECT_EQ(report["SPUSBDataType"][1]["vendor_id"], "0x05ac");
  std::vector<Device> devices;
  DeviceWatcher::collectUSBDevices(report["SPUSBDataType"], devices);
  EXPECT_EQ(devices, (std::vector<Device>{{"iPhone", std::string("0x12a8"), std::string("00008101000A1B2C3D4E5F60")},
                                          {"iPad", std::string("0x12ab"), std::nullopt}}));
  EXPECT_TRUE(DeviceWatcher::usbReportFromSysfs(dir.file("none"))["SPUSBDataType"].empty());
}

TEST(DeviceWatcherTest, JsonForm) {
  const Device full{"iPhone", std::string("0x12a8"), std::string("abc")};
  EXPECT_EQ(fromJson<Device>(toJson(full)), full);
  const Json bare = toJson(Device{"iPad", std::nullopt, std::nullopt});
  // Absent fields are left out of the object, not written as null.
  EXPECT_EQ(bare, Json::parse(R"({"name": "iPad"})"));
  // The name is required: decoding without it throws.
  EXPECT_THROW(fromJson<Device>(Json::parse(R"({"productID": "x"})")), JsonDecodeError);
}

TEST(DeviceWatcherTest, ConnectedDevicesNeverFails) {
  // The result is ignored because it depends on what is plugged into the machine running the test.
  EXPECT_NO_THROW(DeviceWatcher::connectedDevices(6));
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// A report whose dictionary key holds a NUL byte made libplist fail an
// assertion (and abort the process) as the walk read the key back.
TEST(DeviceWatcherHostileReports, AKeyHoldingANulIsRefusedNotAnAbort) {
  const std::string reproducer =
      FileSystem::readFile(std::string(TESSALY_SOURCE_DIR) + "/fuzz/corpus/backup_plist/key-with-nul-aborts-libplist.bplist");
  // Empty input also gives an empty device list, so without this check an empty fixture would let
  // the next line pass.
  ASSERT_FALSE(reproducer.empty());
  EXPECT_TRUE(DeviceWatcher::devicesFromPlistReport(reproducer).empty());
}


// "_items" nested 20,000 deep overflowed the stack in the walk. Such a report
// is refused as a property list that deep is (the property-list report is
// asked for), and the walk itself goes no deeper than that bound.
TEST(DeviceWatcherHostileReports, DeepNestingIsBoundedNotAStackOverflow) {
  const std::string deep =
      FileSystem::readFile(std::string(TESSALY_SOURCE_DIR) + "/fuzz/corpus/usb_report/items-nested-20000-deep.json");
  // One level of {"_items":[ and ]} takes 13 bytes, so 20,000 levels need at least 260,000. A
  // shortened fixture would not test the depth.
  ASSERT_GT(deep.size(), 20000u * 13);
  EXPECT_EQ(DeviceWatcher::devicesFromJSONReport(deep), std::nullopt);

  // Built without the parser: an iPhone at the bottom of 20,000 lists, and
  // one within the bound.
  const Json iPhone = {{"_name", "iPhone"}, {"vendor_id", "0x05ac"}};
  Json deepList = Json::array({iPhone});
  // Each round makes the previous list the _items of a new hub. Moving it avoids copying an ever
  // deeper tree.
  for (int i = 0; i < 20000; ++i) deepList = Json::array({Json{{"_name", "hub"}, {"_items", std::move(deepList)}}});
  std::vector<Device> devices;
  DeviceWatcher::collectUSBDevices(deepList, devices);
  EXPECT_TRUE(devices.empty());
  Json shallow = Json::array({iPhone});
  // Same shape with only ten hubs, which shows that the empty result above comes from the depth
  // and not from how the tree is built.
  for (int i = 0; i < 10; ++i) shallow = Json::array({Json{{"_name", "hub"}, {"_items", std::move(shallow)}}});
  // The vector is still empty here, so the one device expected next must come from this walk.
  DeviceWatcher::collectUSBDevices(shallow, devices);
  EXPECT_EQ(devices, (std::vector<Device>{{"iPhone", std::nullopt, std::nullopt}}));
  const std::string report = Json{{"SPUSBDataType", shallow}}.dump();
  // The same tree sent through text and the parser must give the same devices as the direct walk.
  EXPECT_EQ(DeviceWatcher::devicesFromJSONReport(report), devices);
}

}  // namespace
}  // namespace tessaly
