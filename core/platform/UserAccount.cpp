#include "platform/UserAccount.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace tessaly::UserAccount {
namespace {

struct Entry {
  std::string name;
  std::string gecos;
};

std::optional<Entry> entry() {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) != 0 || result == nullptr) return std::nullopt;
  return Entry{result->pw_name != nullptr ? result->pw_name : "", result->pw_gecos != nullptr ? result->pw_gecos : ""};
}

}  // namespace

std::string loginName() {
  const auto e = entry();
  return e ? e->name : std::string();
}

std::optional<std::string> fullName() {
  const auto e = entry();
  if (!e) return std::nullopt;
  return fullNameFromGecos(e->gecos);
}

std::optional<std::string> fullNameFromGecos(const std::string& gecos) {
  std::string field = gecos.substr(0, gecos.find(','));
  if (field.find_first_not_of(" \t") == std::string::npos) return std::nullopt;
  return field;
}

}  // namespace tessaly::UserAccount
