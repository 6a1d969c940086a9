#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/Json.h"
#include "common/TimePoint.h"

namespace tessaly {

// This machine's stable id (machine.json in the settings folder), minted on
// first use. An existing machine.json that cannot be read is never replaced:
// a new id would make this machine look like a stranger to the household.
namespace MachineIdentity {

struct Record {
  std::string machineID;
  TimePoint createdAt;

  friend bool operator==(const Record&, const Record&) = default;
};

// configDir joined with "machine.json".
std::string path(const std::string& configDir);

// The stored id; when there is none (no file, or an empty id) calls `generate`
// once, writes the new record stamped `now` and returns the new id. An
// unreadable file throws VorpError (sqlite) naming the file and the reason,
// without calling `generate`; a failed write throws the write's error.
std::string resolve(const std::string& configDir, const std::function<std::string()>& generate, TimePoint now);

// The stored id, without minting one: none when there is no file, it is
// empty, or it cannot be read.
std::optional<std::string> stored(const std::string& configDir);

// The host name without surrounding white space, or "This Mac" when nothing
// remains.
std::string displayName(const std::string& host);

}  // namespace MachineIdentity

template <>
struct JsonCodec<MachineIdentity::Record> {
  static Json encode(const MachineIdentity::Record& record, DateForm form);
  static MachineIdentity::Record decode(const Json& j, DateForm form);
};

}  // namespace tessaly
