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

// Reverses the cell pointers of the leaf page of the message table of the
// archive at `path` (a file without a -wal beside it) that holds `rowID`: a
// scan still reads the page's rows, but a lookup by rowid misses all but
// one of them, as on a page whose cells a damage put out of order. The table
// should have more leaf pages after it, or its highest rowid reads wrong
// too. Returns how many rows the page holds. Throws std::runtime_error.
int reverseMessagePageHolding(const std::string& path, int64_t rowID);

}  // namespace tessaly::test
