/*
 * Finds a display name by trying sources in order. The machine-info text is read line by line, the
 * value after the matching key goes through unquoting, and a blank result or an exception falls
 * through to gethostname. The parsing works on text alone; localizedName does the file access.
 */
#include "platform/HostName.h"

#include <limits.h>
#include <unistd.h>

#include <sstream>

#include "platform/FileSystem.h"
#include "common/UnicodeText.h"

namespace tessaly::HostName {
namespace {

bool isBlankByte(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// One value in environment-file syntax, starting at the first character after
// "=" with leading blanks skipped.
std::string parseValue(const std::string& raw) {
  std::string out;
  size_t i = 0;
  while (i < raw.size() && isBlankByte(raw[i])) ++i;
  // Single quotes take no escapes: 'a\b' yields a\b. Text after the closing quote is dropped, and
  // without one the value runs to the end of the line.
  if (i < raw.size() && raw[i] == '\'') {
    const size_t end = raw.find('\'', i + 1);
    return raw.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
  }
  if (i < raw.size() && raw[i] == '"') {
    for (++i; i < raw.size() && raw[i] != '"'; ++i) {
      // A backslash gives way to the character after it, so \" does not end the value; one at the
      // very end is kept.
      if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
      out.push_back(raw[i]);
    }
    return out;
  }
  for (; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    out.push_back(raw[i]);
  }
  while (!out.empty() && isBlankByte(out.back())) out.pop_back();
  return out;
}

}  // namespace

std::string prettyHostName(const std::string& machineInfoText) {
  std::istringstream lines(machineInfoText);
  std::string line;
  std::string value;
  while (std::getline(lines, line)) {
    size_t start = 0;
    while (start < line.size() && isBlankByte(line[start])) ++start;
    if (start == line.size() || line[start] == '#' || line[start] == ';') continue;
    const size_t equals = line.find('=', start);
    if (equals == std::string::npos) continue;
    std::string key = line.substr(start, equals - start);
    while (!key.empty() && isBlankByte(key.back())) key.pop_back();
    // The last assignment wins, as when the file is sourced.
    if (key == "PRETTY_HOSTNAME") value = parseValue(line.substr(equals + 1));
  }
  return value;
}

std::string localizedName(const std::string& machineInfo) {
  try {
    if (FileSystem::exists(machineInfo)) {
      std::string pretty = prettyHostName(FileSystem::readFile(machineInfo));
      if (!UnicodeText::isBlank(pretty)) return pretty;
    }
  } catch (const std::exception&) {
    // An unreadable machine-info file leaves the kernel's host name.
  }
  char buf[HOST_NAME_MAX + 1] = {};
  // One byte less than the buffer is offered, so the last stays zero and even a cut-off name is
  // terminated.
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace tessaly::HostName
