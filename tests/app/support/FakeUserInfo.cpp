/*
 * Moves the given home folder and names into the fields the getters read.
 */
#include "app/support/FakeUserInfo.h"

#include <utility>

namespace penwold::test {

FakeUserInfo::FakeUserInfo(std::string home, std::string login, std::optional<std::string> full)
    : home(std::move(home)), login(std::move(login)), full(std::move(full)) {}

}  // namespace penwold::test
