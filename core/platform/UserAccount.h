#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// Who runs this process, from the password database (never from the
// environment): the names an owner is derived from when none is given.
namespace UserAccount {

// The login name of the process's real user; "" when the user has no entry.
std::string loginName();

// The user's full name: the first comma-separated field of the entry's
// comment (GECOS) field. Absent when the entry has none or it is blank.
std::optional<std::string> fullName();

// The full name a GECOS field carries, by the rule above.
std::optional<std::string> fullNameFromGecos(const std::string& gecos);

// The home folder of every account the password database lists, each once,
// in its order (empty ones left out): another account's Messages folder on
// this computer lies under one of them, whoever runs this process.
std::vector<std::string> homeFolders();

}  // namespace UserAccount
}  // namespace tessaly
