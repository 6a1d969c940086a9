#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Json.h"

namespace tessaly {

// Lists the iPhones and iPads attached by USB. The report parsers are pure
// functions over the USB report's tree; on Linux the entries of that tree
// come from /sys/bus/usb/devices. Nothing here fails: every problem gives an
// empty list.
namespace DeviceWatcher {

inline constexpr int appleVendorID = 1452;  // 0x05AC

struct ConnectedDevice {
  std::string name;  // as written in the report
  std::optional<std::string> productID;
  std::optional<std::string> serialNumber;

  friend bool operator==(const ConnectedDevice&, const ConnectedDevice&) = default;
};

// The attached devices, depth first in report order. `timeout` bounds how
// long the report may take; reading the kernel's device list does not block,
// so on Linux it is not needed.
std::vector<ConnectedDevice> connectedDevices(double timeout);

// The JSON report ({"SPUSBDataType": [entries]}). Absent when the bytes do
// not have that shape or nest deeper than PropertyList::maximumDepth (as a
// property-list report may not), in which case the property-list report is
// asked for; an empty list of entries is a valid answer.
std::optional<std::vector<ConnectedDevice>> devicesFromJSONReport(std::string_view bytes);

// The property-list report (a list whose first dictionary's "_items" holds
// the entries); empty on any other shape.
std::vector<ConnectedDevice> devicesFromPlistReport(std::string_view bytes);

// Walks entries and everything below them ("_items") depth first and appends
// every Apple device whose name says iPhone or iPad. Lists of entries nested
// deeper than PropertyList::maximumDepth are not walked.
void collectUSBDevices(const Json& entries, std::vector<ConnectedDevice>& into);

// The same report built from the kernel's USB device folders (idVendor,
// idProduct, product, serial), one entry per device, in name order.
Json usbReportFromSysfs(const std::string& devicesFolder = "/sys/bus/usb/devices");

}  // namespace DeviceWatcher

template <>
struct JsonCodec<DeviceWatcher::ConnectedDevice> {
  static Json encode(const DeviceWatcher::ConnectedDevice& d, DateForm form);
  static DeviceWatcher::ConnectedDevice decode(const Json& j, DateForm form);
};

}  // namespace tessaly
