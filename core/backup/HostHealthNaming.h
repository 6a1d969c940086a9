#pragma once

#include <string>
#include <string_view>

namespace tessaly {

// Where an owner's health record lies on a shared destination: readable by
// every Mac of the household without any owner's key.
namespace HostHealthNaming {

// "_health/" + the normalised owner + ".json", behind the prefix (with one
// trailing "/" dropped) and "/" when the prefix is not empty. Never fails.
std::string healthKey(std::string_view owner, std::string_view prefix);

}  // namespace HostHealthNaming
}  // namespace tessaly
