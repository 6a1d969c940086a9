#include "platform/HostMachineId.h"

#include "platform/FileSystem.h"

namespace tessaly::HostMachineId {

std::optional<std::string> parse(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
  if (line.size() != 32) return std::nullopt;
  for (char& c : line) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  // All zeros is no id (systemd refuses it too).
  if (line.find_first_not_of('0') == std::string::npos) return std::nullopt;
  return line;
}

std::optional<std::string> read(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    try {
      if (!FileSystem::exists(file)) continue;
      if (std::optional<std::string> id = parse(FileSystem::readFile(file))) return id;
    } catch (const std::exception&) {
      // Unreadable: the next file may still name the host.
    }
  }
  return std::nullopt;
}

}  // namespace tessaly::HostMachineId
