#pragma once

#include <string>

namespace tessaly {

// Where an owner's health record lies on a shared destination.
namespace HostHealthNaming {

// "_health/" + the owner normalised as ArchiveIdentity::normalize does +
// ".json", behind the prefix (one trailing "/" dropped) and "/" when the
// prefix is not empty. Differently written forms of one owner meet at one
// key.
std::string healthKey(const std::string& owner, const std::string& prefix);

}  // namespace HostHealthNaming
}  // namespace tessaly
