#include "ingest/DeviceWatcher.h"

#include <dirent.h>
#include <plist/plist.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "platform/FileSystem.h"
#include "common/Path.h"
#include "common/PropertyList.h"
#include "common/UnicodeText.h"

namespace tessaly {
namespace DeviceWatcher {
namespace {


bool isListOfDictionaries(const Json& value) {
  return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& e) { return e.is_object(); });
}

std::optional<std::string> textValue(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0x05ac  (Apple Inc.)": the run of hex digits after the first "0x".
bool isAppleVendor(const std::string& vendor) {
  const auto at = vendor.find("0x");
  if (at == std::string::npos) return false;
  size_t i = at + 2;
  if (i >= vendor.size() || hexDigit(vendor[i]) < 0) return false;
  uint64_t value = 0;
  for (; i < vendor.size() && hexDigit(vendor[i]) >= 0; ++i) {
    if (value > (std::numeric_limits<uint64_t>::max() >> 4)) return false;  // does not read as an integer
    value = (value << 4) | static_cast<uint64_t>(hexDigit(vendor[i]));
  }
  return value == static_cast<uint64_t>(appleVendorID);
}

// A property-list tree as JSON; only the shapes the report walk reads matter
// (dictionaries, lists, texts), other scalars are kept where JSON can hold them.
Json plistToJson(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      Json obj = Json::object();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        if (key == nullptr) break;
        obj[key] = plistToJson(value);
        free(key);
      }
      free(it);
      return obj;
    }
    case PLIST_ARRAY: {
      Json arr = Json::array();
      const uint32_t n = plist_array_get_size(node);
      for (uint32_t i = 0; i < n; ++i) arr.push_back(plistToJson(plist_array_get_item(node, i)));
      return arr;
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      return s != nullptr ? Json(std::string(s, length)) : Json();
    }
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Json(b != 0);
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      return Json(v);
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return Json(v);
    }
    default: return Json();
  }
}

std::string readTrimmed(const std::string& path) {
  try {
    std::string text = FileSystem::readFile(path);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  } catch (...) {
    return "";
  }
}

}  // namespace

namespace {

// `depth` counts the lists of entries walked so far, the top one being 1.
// Deeper lists than a property-list report may hold are not walked: the
// walk recurses, and a hostile report would otherwise overflow the stack.
void collectFrom(const Json& entries, size_t depth, std::vector<ConnectedDevice>& into) {
  if (depth > PropertyList::maximumDepth) return;
  for (const Json& entry : entries) {
    const std::string name = textValue(entry, "_name").value_or("");
    const std::optional<std::string> vendor = textValue(entry, "vendor_id");
    if (vendor && isAppleVendor(*vendor)) {
      const std::string lower = UnicodeText::lowercased(name);
      if (lower.find("iphone") != std::string::npos || lower.find("ipad") != std::string::npos)
        into.push_back(ConnectedDevice{name, textValue(entry, "product_id"), textValue(entry, "serial_num")});
    }
    const auto items = entry.find("_items");
    if (items != entry.end() && isListOfDictionaries(*items)) collectFrom(*items, depth + 1, into);
  }
}

// Whether the JSON text nests deeper than a property-list report may (see
// PropertyList::maximumDepth), counted on the text before any tree is built.
bool nestsTooDeep(std::string_view bytes) {
  size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : bytes) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > PropertyList::maximumDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

void collectUSBDevices(const Json& entries, std::vector<ConnectedDevice>& into) { collectFrom(entries, 1, into); }

std::optional<std::vector<ConnectedDevice>> devicesFromJSONReport(std::string_view bytes) {
  // Refused as the property-list report is: a report nested that deep is no
  // report the tool writes.
  if (nestsTooDeep(bytes)) return std::nullopt;
  Json report;
  try {
    report = Json::parse(bytes);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  if (!report.is_object()) return std::nullopt;
  const auto it = report.find("SPUSBDataType");
  if (it == report.end() || !isListOfDictionaries(*it)) return std::nullopt;
  std::vector<ConnectedDevice> devices;
  collectUSBDevices(*it, devices);
  return devices;
}

std::vector<ConnectedDevice> devicesFromPlistReport(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return {};
  // Checked before libplist parses: a hostile report could otherwise crash
  // or abort it, or nest deeper than the walk below can recurse.
  const PropertyList::Node root = PropertyList::parse(bytes);
  if (!root) return {};
  const Json report = plistToJson(root.get());
  if (!isListOfDictionaries(report) || report.empty()) return {};
  const auto items = report.front().find("_items");
  if (items == report.front().end() || !isListOfDictionaries(*items)) return {};
  std::vector<ConnectedDevice> devices;
  collectUSBDevices(*items, devices);
  return devices;
}

Json usbReportFromSysfs(const std::string& devicesFolder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(devicesFolder.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (!name.empty() && name.front() != '.') names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  Json entries = Json::array();
  for (const std::string& name : names) {
    const std::string folder = Path::join(devicesFolder, name);
    // Interfaces ("1-1:1.0") have no idVendor; only devices do.
    const std::string vendor = readTrimmed(Path::join(folder, "idVendor"));
    if (vendor.empty()) continue;
    Json entry = Json::object();
    entry["vendor_id"] = "0x" + vendor;
    const std::string product = readTrimmed(Path::join(folder, "product"));
    if (!product.empty()) entry["_name"] = product;
    const std::string productID = readTrimmed(Path::join(folder, "idProduct"));
    if (!productID.empty()) entry["product_id"] = "0x" + productID;
    const std::string serial = readTrimmed(Path::join(folder, "serial"));
    if (!serial.empty()) entry["serial_num"] = serial;
    entries.push_back(std::move(entry));
  }
  Json report = Json::object();
  report["SPUSBDataType"] = std::move(entries);
  return report;
}

std::vector<ConnectedDevice> connectedDevices(double) {
  try {
    const Json report = usbReportFromSysfs();
    std::vector<ConnectedDevice> devices;
    collectUSBDevices(report["SPUSBDataType"], devices);
    return devices;
  } catch (...) {
    return {};
  }
}

}  // namespace DeviceWatcher

Json JsonCodec<DeviceWatcher::ConnectedDevice>::encode(const DeviceWatcher::ConnectedDevice& d, DateForm) {
  Json j = Json::object();
  j["name"] = d.name;
  JsonWrite::optional(j, "productID", d.productID);
  JsonWrite::optional(j, "serialNumber", d.serialNumber);
  return j;
}

DeviceWatcher::ConnectedDevice JsonCodec<DeviceWatcher::ConnectedDevice>::decode(const Json& j, DateForm) {
  JsonRead::object(j, "a connected device");
  return DeviceWatcher::ConnectedDevice{JsonRead::string(j, "name"), JsonRead::optionalString(j, "productID"),
                                        JsonRead::optionalString(j, "serialNumber")};
}

}  // namespace tessaly
