#pragma once

#include <string>

namespace tessaly {

// This computer's own Messages folder, which a live source (liveChatDB) is
// registered with. Written once so the app, the tool and the probes look in
// the same place.
namespace LiveMessages {

// ~/Library/Messages under the given home folder.
std::string folder(const std::string& home);

// Its database and its attachments folder, by the live format's facts.
std::string database(const std::string& home);
std::string attachments(const std::string& home);

}  // namespace LiveMessages
}  // namespace tessaly
