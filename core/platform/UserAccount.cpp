/*
 * Reads accounts from the password database. The login and full name each come from a fresh lookup
 * of the real user through entry, while homeFolders walks the whole database under a lock.
 */
#include "platform/UserAccount.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <vector>

namespace tessaly::UserAccount {
namespace {

// Holds copies, because the passwd fields point into a buffer that is gone once entry returns.
struct Entry {
  std::string name;
  std::string gecos;
};

std::optional<Entry> entry() {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no size; 16384 bytes are used then.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  // A user without an entry can give a return of 0 with a null result, so both are tested.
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
  // "Ann Lee,Room 4" gives "Ann Lee"; with no comma, find returns npos and substr takes the whole
  // text.
  std::string field = gecos.substr(0, gecos.find(','));
  if (field.find_first_not_of(" \t") == std::string::npos) return std::nullopt;
  return field;
}

std::vector<std::string> homeFolders() {
  // The walk of the database has one position per process: one walk at a
  // time.
  static std::mutex walking;
  const std::lock_guard<std::mutex> hold(walking);
  std::vector<std::string> out;
  std::set<std::string> seen;
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  ::setpwent();
  for (;;) {
    struct passwd pw {};
    struct passwd* result = nullptr;
    const int failed = ::getpwent_r(&pw, buf.data(), buf.size(), &result);
    // The bound on doubling keeps a repeated ERANGE from looping forever.
    if (failed == ERANGE && buf.size() < (1u << 20)) {
      // An entry longer than the buffer is read again with a larger one.
      buf.resize(buf.size() * 2);
      continue;
    }
    if (failed != 0 || result == nullptr) break;
    // The set only detects repeats; the vector keeps the database's order.
    if (result->pw_dir != nullptr && result->pw_dir[0] != '\0' && seen.insert(result->pw_dir).second)
      out.emplace_back(result->pw_dir);
  }
  ::endpwent();
  return out;
}

}  // namespace tessaly::UserAccount
