#include "analysis/FullDiskAccessProbe.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>

#include "PlatformPaths.h"
#include "common/Path.h"
#include "store/ReadOnlyDatabase.h"

namespace tessaly::FullDiskAccessProbe {
namespace {

// Something is at the path, or this process is refused a look at it.
bool databaseIsThere(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  return errno == EACCES || errno == EPERM;
}

// Opens, counts and closes; throws what the open or the statement threw.
std::optional<int64_t> countMessages(const std::string& path) {
  ReadOnlyDatabase database(path);
  return database.scalarInt(std::string(messageCountSQL));
}

}  // namespace

std::string liveMessagesDatabasePath() {
  return Path::join(PlatformPaths::homeFolder(), "Library/Messages/chat.db");
}

std::array<std::string, 2> grantPaths(const std::string& appBundlePath) {
  return {appBundlePath, Path::join(appBundlePath, "Contents/Frameworks/qxctl")};
}

std::optional<int64_t> appContextMessageCount(const std::string& path) {
  if (!databaseIsThere(path)) return std::nullopt;
  try {
    return countMessages(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

ProbeOutput probeOutput(const std::string& path) {
  ProbeOutput output;
  output.databaseExists = databaseIsThere(path);
  if (!output.databaseExists) return output;
  try {
    output.readableMessages = countMessages(path).value_or(0);
  } catch (const std::exception& e) {
    // VorpError's text: "source unreachable: <path>" when the file went (or
    // cannot be looked at), else "sqlite: " and the open's or the
    // statement's own message.
    output.readableMessages = 0;
    output.error = e.what();
  }
  return output;
}

}  // namespace tessaly::FullDiskAccessProbe

namespace tessaly {

Json JsonCodec<FullDiskAccessProbe::ProbeOutput>::encode(const FullDiskAccessProbe::ProbeOutput& output, DateForm) {
  Json j = Json::object();
  j["readableMessages"] = output.readableMessages;
  j["databaseExists"] = output.databaseExists;
  JsonWrite::optional(j, "error", output.error);
  return j;
}

FullDiskAccessProbe::ProbeOutput JsonCodec<FullDiskAccessProbe::ProbeOutput>::decode(const Json& j, DateForm) {
  JsonRead::object(j, "a probe output");
  FullDiskAccessProbe::ProbeOutput output;
  output.readableMessages = JsonRead::int64(j, "readableMessages");
  output.databaseExists = JsonRead::boolean(j, "databaseExists");
  output.error = JsonRead::optionalString(j, "error");
  return output;
}

}  // namespace tessaly
