#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/VorpAttachment.h"
#include "records/VorpMessage.h"

namespace tessaly::test {

// A message with the given identity; every other field absent, 0 or false.
VorpMessage message(std::string guid, std::string owner, std::vector<std::string> seenIn,
                    std::optional<std::string> text = std::nullopt, std::optional<double> date = std::nullopt);

// An attachment with the given identity; every other field absent or 0.
VorpAttachment attachment(std::string guid, std::string owner, std::vector<std::string> seenIn,
                          std::optional<std::string> messageGUID = std::nullopt);

}  // namespace tessaly::test
